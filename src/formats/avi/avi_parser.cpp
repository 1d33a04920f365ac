/*
 * Reads an AVI file front to back and hands on its video and audio frames, with times worked out
 * from the stream headers and not from the idx1 index. OpenSourceFile starts the reader, whose
 * steps run Walk over a bounded number of chunks; DescribeFile runs the same Walk in header-only
 * mode on a parser of its own. Walk gets its bytes through Window, fills list_ from the header
 * list, then passes chunks to TakeVideo or TakeAudio, which fill the shared info_ and end in
 * HandOn. A pointer from Window holds only until the next Window call. Init must come before
 * OpenSourceFile.
 */
#include "formats/avi/avi_parser.h"

#include <cmath>
#include <cstring>
#include <new>

#include "codec/avc_config.h"
#include "codec/debug_trace.h"
#include "codec/h264_analysis.h"
#include "codec/start_code.h"
#include "core/media_header.h"

namespace muxora {
namespace {

constexpr double kDefaultIntervalMs = 40.0;

// Chunks stepped over by their size.
constexpr uint32_t kSkippedCodes[] = {
    RiffCode("idx1"), RiffCode("JUNK"), RiffCode("JUNQ"), RiffCode("indx"), RiffCode("vprp"),
    RiffCode("dmlh"), RiffCode("strd"), RiffCode("strn"), RiffCode("ISFT"),
};

bool IsHexDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that passed IsHexDigit. Digits sort below letters in ASCII, and setting bit
// 0x20 folds upper case into lower: 'A' (0x41) becomes 'a' (0x61) and gives 10.
uint32_t HexValue(uint8_t c) {
    if (c <= '9') return c - '0';
    return (c | 0x20u) - 'a' + 10;
}

// "ix00", "00ix": OpenDML field and standard indexes.
bool IsSkipped(uint32_t code) {
    for (uint32_t c : kSkippedCodes) {
        if (c == code) return true;
    }
    // Codes are read little-endian, so the low byte is the first character in the file: "ix00"
    // gives b[0] = 'i' and b[3] = '0'.
    uint8_t b[4] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                    static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 24)};
    return (b[0] == 'i' && b[1] == 'x' && IsHexDigit(b[2]) && IsHexDigit(b[3])) ||
           (IsHexDigit(b[0]) && IsHexDigit(b[1]) && b[2] == 'i' && b[3] == 'x');
}

bool IsList(uint32_t code) { return code == RiffCode("LIST") || code == RiffCode("RIFF"); }

// Turns a time into whole milliseconds without an out-of-range cast: the negated test sends NaN to
// 0 along with zero and negative times, and times too large for 32 bits stop at the maximum.
uint32_t Rounded(double ms) {
    if (!(ms > 0.0)) return 0;
    if (ms >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(std::llround(ms));
}

// The range also takes in SPS and PPS, which H.264 numbers between SEI (6) and AUD (9).
bool IsKeptBeforeSlice(uint32_t nalType) { return nalType >= H264_NAL_SEI && nalType <= H264_NAL_AUD; }
bool IsSlice(uint32_t nalType) { return nalType == H264_NAL_SLICE || nalType == H264_NAL_IDR; }

}  // namespace

AviParser::~AviParser() {
    // The reader is stopped before the buffers are freed, since its steps read into buffer_ and
    // build frames in frame_.
    Stop();
    Release();
}

uint32_t AviParser::Init() {
    Release();
    buffer_ = new (std::nothrow) uint8_t[kBufferSize];
    frame_ = new (std::nothrow) uint8_t[kBufferSize];
    // One allocation may have succeeded alone; Release copes with that, as delete[] on a null
    // pointer does nothing.
    if (buffer_ == nullptr || frame_ == nullptr) {
        Release();
        return MUXORA_E_RESOURCE;
    }
    return MUXORA_OK;
}

uint32_t AviParser::Release() {
    delete[] buffer_;
    delete[] frame_;
    buffer_ = frame_ = nullptr;
    return MUXORA_OK;
}

uint32_t AviParser::OpenSourceFile(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    Stop();
    uint32_t rc = buffer_ == nullptr ? MUXORA_E_PRECONDITION : reader_.Open(path);
    // Walk and Window measure against the file size to find the end and to judge chunk sizes, so a
    // source of unknown size is refused.
    if (rc == MUXORA_OK && !reader_.sizeKnown()) rc = MUXORA_E_FILE;
    if (rc == MUXORA_OK) {
        // Set before Start, because the first step already needs it.
        fileSize_ = reader_.size();
        // The stage is running before the thread starts.
        rc = reader_.Start(state_, *this);
    }
    if (rc != MUXORA_OK) Stop();
    return rc;
}

uint32_t AviParser::ReadStep(FileModeReader::Next* next) {
    bool done = false;
    uint32_t rc = Walk(false, kChunksPerStep, &done);
    if (rc != MUXORA_OK) return rc;
    // at_ can end one past the file, when the last chunk has odd data and its pad byte is missing,
    // so progress is held at the file size.
    reader_.SetProgress(at_ < fileSize_ ? at_ : fileSize_, fileSize_);
    if (!done) return MUXORA_OK;
    *next = FileModeReader::Next::kFinished;
    // The walk reached the end without a header list, so no chunk could be matched to a stream.
    // Otherwise the answer is laterError_, kept back until now so that one chunk left out did not
    // stop the frames after it.
    if (!haveHeaderList_) return MUXORA_E_FILE;
    return laterError_;
}

uint32_t AviParser::DescribeFile(const char* path, MediaInfoHeader* header) {
    if (path == nullptr || header == nullptr) return MUXORA_E_PARA;
    AviParser parser;
    uint32_t rc = parser.Init();
    if (rc == MUXORA_OK) rc = parser.reader_.Open(path);
    if (rc == MUXORA_OK && !parser.reader_.sizeKnown()) rc = MUXORA_E_FILE;
    parser.fileSize_ = parser.reader_.size();
    // Usually ends at the header list. Without one, the walk goes on to the end of the file, and
    // the check below turns that into an error.
    for (bool done = false; rc == MUXORA_OK && !done;) rc = parser.Walk(true, kChunksPerStep, &done);
    if (rc == MUXORA_OK && !parser.haveHeaderList_) rc = MUXORA_E_FILE;
    if (rc != MUXORA_OK) return rc;
    *header = NewMediaInfoHeader();
    header->systemFormat = SF_AVI;
    header->videoCodec = static_cast<uint16_t>(parser.videoCodec_);
    if (parser.list_.audio >= 0) {
        const WaveFormat& wave = parser.list_.streams[parser.list_.audio].wave;
        header->audioCodec = static_cast<uint16_t>(AudioCodecOfFormatTag(wave.formatTag, TAG_AVI));
        // With a format tag that maps to no known codec, the audio fields keep the values of the
        // new header.
        if (header->audioCodec != AC_NONE) {
            header->audioChannels = static_cast<uint8_t>(wave.channels);
            header->audioBitsPerSample = static_cast<uint8_t>(wave.bitsPerSample);
            header->audioSampleRate = wave.samplesPerSec;
            header->audioBitRate = wave.avgBytesPerSec * 8;
        }
    }
    return MUXORA_OK;
}

// The bytes [at, at + n) in the read window as far as the file holds them;
// returns how many are there. A file that ends before the size it had at
// open, or a failed read, sets readError_.
uint32_t AviParser::Window(uint64_t at, uint32_t n, const uint8_t** p) {
    // The window is the file range [windowStart_, windowStart_ + windowFill_) held in buffer_.
    // Callers keep n within kBufferSize; a larger request would come back short once the buffer is
    // full.
    uint64_t end = windowStart_ + windowFill_;
    if (at < windowStart_ || at + n > end) {
        if (at >= windowStart_ && at < end) {
            uint32_t keep = static_cast<uint32_t>(end - at);
            // The wanted bytes begin inside the window, so its tail moves to the front and reading
            // continues where the reader stands, with no seek. With bytes 0 to 99 held and [90,
            // 110) wanted, 10 bytes move and the next read starts at 100. The two ranges may
            // overlap, hence memmove.
            std::memmove(buffer_, buffer_ + (at - windowStart_), keep);
            windowFill_ = keep;
        } else {
            if (!reader_.Seek(at)) {
                readError_ = MUXORA_E_FILE;
                return 0;
            }
            windowFill_ = 0;
        }
        windowStart_ = at;
        while (windowFill_ < n) {
            uint64_t next = windowStart_ + windowFill_;
            uint64_t left = fileSize_ > next ? fileSize_ - next : 0;
            // Asks for as much as the buffer can still take, not just n, so that the small header
            // reads that follow are mostly answered from memory.
            uint32_t want = kBufferSize - windowFill_;
            if (left < want) want = static_cast<uint32_t>(left);
            // The end of the file is no error: the caller sees a count below n. Only a read that
            // gives nothing while bytes should remain sets readError_.
            if (want == 0) break;
            uint32_t got = reader_.Read(buffer_ + windowFill_, want);
            if (got == 0) {
                readError_ = MUXORA_E_FILE;
                break;
            }
            windowFill_ += got;
        }
    }
    *p = buffer_ + (at - windowStart_);
    uint64_t present = windowStart_ + windowFill_ - at;
    return present < n ? static_cast<uint32_t>(present) : n;
}

// The RIFF "AVI " form within the first read window.
uint32_t AviParser::FindForm() {
    const uint8_t* p = nullptr;
    uint32_t n = Window(0, kBufferSize, &p);
    // The form need not start at byte 0; bytes in front of it are passed over.
    for (uint32_t i = 0; i + 12 <= n; ++i) {
        if (GetU32LE(p + i) == RiffCode("RIFF") && GetU32LE(p + i + 8) == RiffCode("AVI ")) {
            // Behind "RIFF", its size and "AVI ", so a form at offset 0 starts the walk at 12. The
            // size stated by the form is not used; the file size bounds the walk.
            at_ = i + uint64_t{kListHeaderSize};
            formFound_ = true;
            return MUXORA_OK;
        }
    }
    return readError_ != MUXORA_OK ? readError_ : MUXORA_E_FILE;
}

AviParser::ChunkKind AviParser::KindOf(uint32_t code) const {
    uint8_t b[4] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                    static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 24)};
    if (!IsHexDigit(b[0]) || !IsHexDigit(b[1])) return CHUNK_NONE;
    // The two digits are the stream number in hexadecimal: "01wb" is stream 1 and "1Adc" is stream
    // 26.
    int32_t stream = static_cast<int32_t>(HexValue(b[0]) * 16 + HexValue(b[1]));
    bool video = b[2] == 'd' && (b[3] == 'c' || b[3] == 'b');
    bool audio = b[2] == 'w' && b[3] == 'b';
    bool other = (b[2] == 'p' && b[3] == 'c') || (b[2] == 't' && b[3] == 'x');
    if (!video && !audio && !other) return CHUNK_NONE;
    // When TakeHeaderList has set list_.video to -1, no stream number equals it, and the video
    // chunks fall through to CHUNK_OTHER_STREAM, which Walk steps over.
    if (video && stream == list_.video) return CHUNK_VIDEO;
    if (audio && stream == list_.audio) return CHUNK_AUDIO;
    return CHUNK_OTHER_STREAM;
}

// Where the chunk after one of `size` bytes starts: behind its pad byte,
// unless the writer left the pad byte out.
uint64_t AviParser::NextChunk(uint64_t at, uint32_t size) {
    uint64_t next = at + kChunkHeaderSize + size;
    if ((size & 1u) == 0) return next;
    const uint8_t* p = nullptr;
    // Five bytes hold both candidate codes, one byte apart. So close to the end of the file they
    // cannot be compared, and the pad byte is taken as present.
    if (Window(next, 5, &p) < 5) return next + 1;
    uint32_t unpadded = GetU32LE(p);
    uint32_t padded = GetU32LE(p + 1);
    bool unpaddedKnown = IsList(unpadded) || IsSkipped(unpadded) || KindOf(unpadded) != CHUNK_NONE;
    bool paddedKnown = IsList(padded) || IsSkipped(padded) || KindOf(padded) != CHUNK_NONE;
    // The pad byte counts as missing only if a known code stands right behind the data and none
    // stands one byte later. For a chunk at 100 with 5 data bytes, that is "00dc" at 113 and
    // nothing known at 114; in every other case the answer is 114.
    return unpaddedKnown && !paddedKnown ? next : next + 1;
}

uint32_t AviParser::TakeHeaderList(uint64_t at, uint32_t size) {
    // The list must lie in the read window in one piece. The test also keeps kChunkHeaderSize +
    // size from wrapping in the lines below.
    if (size > kBufferSize - kChunkHeaderSize) return MUXORA_E_OVERFLOW;
    const uint8_t* p = nullptr;
    if (Window(at, kChunkHeaderSize + size, &p) < kChunkHeaderSize + size) {
        return readError_ != MUXORA_OK ? readError_ : MUXORA_E_FILE;
    }
    if (!ReadHeaderList(ByteReader(p + kListHeaderSize, size - 4), &list_)) {
        DebugTrace("Muxora: AVI header list refused\n");
        return MUXORA_E_FILE;
    }
    haveHeaderList_ = true;
    if (list_.video >= 0) {
        const AviStreamRecord& video = list_.streams[list_.video];
        videoCodec_ = VideoCodecOfFourcc(video.header.handler, TAG_AVI);
        // Some files name the codec only in the stream format, so biCompression is tried when the
        // handler is not known.
        if (videoCodec_ == VC_NONE) videoCodec_ = VideoCodecOfFourcc(video.bitmap.compression, TAG_AVI);
        if (videoCodec_ == VC_NONE) {
            DebugTrace("trctest: unsupported video ecode type !\n");
            list_.video = -1;  // its chunks are left out
        }
        TakeAvcConfig(video.formatExtra);
        const AviStreamHeader& h = video.header;
        // One frame lasts scale / rate seconds: 1 and 25 give 40 ms, 1001 and 30000 give about
        // 33.37 ms. A zero in either field would make the quotient useless, so the default takes
        // over.
        videoIntervalMs_ = h.rate != 0 && h.scale != 0 ? h.scale * 1000.0 / h.rate : kDefaultIntervalMs;
    }
    return MUXORA_OK;
}

// Length-prefixed H.264 (as copied from MP4) comes with its avcC behind
// the BITMAPINFOHEADER.
void AviParser::TakeAvcConfig(ByteReader extra) {
    // This first reading only tests the bytes. They lie in the read window, which later Window
    // calls overwrite, so a good record is copied to avcRecord_ and avc_ is read from that copy.
    AvcConfig config;
    if (videoCodec_ != VC_H264 || extra.remaining() == 0 ||
        ReadAvcConfig(extra, &config) != ReadResult::kOk) {
        return;
    }
    try {
        avcRecord_.assign(extra.cursor(), extra.cursor() + extra.remaining());
    } catch (const std::bad_alloc&) {
        // Without memory for the copy avcTaken_ stays false, and TakeVideo goes on to
        // NormalizeH264Frame.
        avcRecord_.clear();
        return;
    }
    avcTaken_ = ReadAvcConfig(ByteReader(avcRecord_.data(), avcRecord_.size()), &avc_) == ReadResult::kOk;
}

// The flat walk over the file: lists that hold chunks ("movi", "rec ",
// the OpenDML "AVIX" forms) are stepped into, other chunks stepped over by
// their size. Bytes that start no chunk are passed one by one until one
// starts again.
uint32_t AviParser::Walk(bool headerOnly, uint32_t chunks, bool* done) {
    *done = false;
    // The form is searched for once; later calls resume at at_, which outlives the call.
    uint32_t rc = formFound_ ? MUXORA_OK : FindForm();
    if (rc != MUXORA_OK) return rc;
    uint64_t& at = at_;
    // Each turn counts against the budget, whether it takes a whole chunk or passes a single byte,
    // so a long damaged stretch is spread over several steps.
    for (uint32_t seen = 0; seen < chunks; ++seen) {
        const uint8_t* p = nullptr;
        uint32_t n = Window(at, kListHeaderSize, &p);
        if (readError_ != MUXORA_OK) return readError_;
        if (n < kChunkHeaderSize) {
            *done = true;
            return MUXORA_OK;
        }
        ChunkHeader h = ReadChunkHeader(p);
        uint64_t extent = ChunkExtent(h.size);
        // A list needs 12 bytes, as its type follows the size; with only 8 to 11 left it is
        // treated like any other code.
        if (IsList(h.code) && n == kListHeaderSize) {
            uint32_t type = GetU32LE(p + 8);
            if ((h.code == RiffCode("RIFF") && type == RiffCode("AVIX")) ||
                (h.code == RiffCode("LIST") && (type == RiffCode("movi") || type == RiffCode("rec ")))) {
                // The header list is known and the frames begin here, so there is nothing more to
                // describe. Without a header list the walk steps in and keeps looking.
                if (headerOnly && haveHeaderList_) {
                    *done = true;
                    return MUXORA_OK;
                }
                at += kListHeaderSize;
                continue;
            }
            if (h.code == RiffCode("LIST") && type == RiffCode("hdrl") && !haveHeaderList_) {
                rc = TakeHeaderList(at, h.size);
                if (rc != MUXORA_OK) return rc;
                if (headerOnly) {
                    *done = true;
                    return MUXORA_OK;
                }
            }
            // The one byte of tolerance is for a pad byte missing at the end of the file: a list
            // at 100 with 51 data bytes has an extent of 60 and ends at 160, which is accepted in
            // a file of 159 bytes.
            at += at + extent <= fileSize_ + 1 ? extent : 1;  // a size past the end starts no list
            continue;
        }
        ChunkKind kind = KindOf(h.code);
        // Until the header list is taken, stream numbers mean nothing, so frame chunks found
        // earlier are stepped over further down.
        if (kind != CHUNK_NONE && haveHeaderList_) {
            if (at + kChunkHeaderSize + h.size > fileSize_) {
                // Cut short by the end of the file, or a damaged size: what
                // follows is searched for whole chunks.
                ++at;
                continue;
            }
            if (kind == CHUNK_OTHER_STREAM) {
                at = NextChunk(at, h.size);
                continue;
            }
            // A frame is handed on from the read window in one piece, so a chunk that does not fit
            // is left out. The first such case is kept in laterError_, which ReadStep returns at
            // the end.
            if (h.size > kBufferSize - kChunkHeaderSize) {
                DebugTrace("Muxora: AVI chunk of %u bytes left out\n", h.size);
                if (laterError_ == MUXORA_OK) laterError_ = MUXORA_E_OVERFLOW;
                at = NextChunk(at, h.size);
                continue;
            }
            if (Window(at, kChunkHeaderSize + h.size, &p) < kChunkHeaderSize + h.size) {
                return readError_ != MUXORA_OK ? readError_ : MUXORA_E_FILE;
            }
            rc = kind == CHUNK_VIDEO ? TakeVideo(p + kChunkHeaderSize, h.size)
                                     : TakeAudio(p + kChunkHeaderSize, h.size);
            if (rc != MUXORA_OK) return rc;
            // Has to follow the hand-on: NextChunk may call Window, which moves the bytes p points
            // to.
            at = NextChunk(at, h.size);
            continue;
        }
        if ((kind != CHUNK_NONE || IsSkipped(h.code)) && at + extent <= fileSize_ + 1) {
            at += extent;
            continue;
        }
        if (h.code == RiffCode("idx1") && haveHeaderList_) {
            // The index of a file cut short within it: its entries are no
            // chunks, and nothing follows it.
            *done = true;
            return MUXORA_OK;
        }
        ++at;  // no chunk starts here
    }
    return MUXORA_OK;
}

// Rewrites an Annex B frame so that its parameter, SEI, delimiter and first slice units each get a
// 4-byte start code. What precedes the first of these is dropped. For units 67 aa, 68 bb and 65 cc
// behind 3-byte codes, 15 bytes become 18. Returns false when no slice is found or the output is
// too small; out may then be partly written, but *outLength is left alone.
bool AviParser::NormalizeH264Frame(const uint8_t* data, uint32_t length, uint8_t* out,
                                   uint32_t capacity, uint32_t* outLength) {
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    uint32_t written = 0;
    bool started = false;
    size_t copyFrom = 0;
    auto put = [&](const uint8_t* bytes, size_t n) {
        // written never exceeds capacity, so the subtraction cannot wrap.
        if (n > capacity - written) return false;
        std::memcpy(out + written, bytes, n);
        written += static_cast<uint32_t>(n);
        return true;
    };
    for (size_t pos = 0; pos < length;) {
        ptrdiff_t found = FindStartCode3(data + pos, length - pos);
        if (found < 0) break;
        size_t prefix = pos + static_cast<size_t>(found);
        uint32_t type = data[prefix + 3] & 0x1Fu;
        pos = prefix + 3;
        if (!IsKeptBeforeSlice(type) && !IsSlice(type)) continue;
        // A zero in front of the 3-byte code belongs to a 4-byte start code and must not be copied
        // as the tail of the previous unit.
        size_t codeStart = prefix > 0 && data[prefix - 1] == 0 ? prefix - 1 : prefix;
        // Writes out the unit before this one, whose end is known only now that the next start
        // code is found.
        if (started && codeStart > copyFrom && !put(data + copyFrom, codeStart - copyFrom)) return false;
        started = true;
        if (!put(kStartCode, 4)) return false;
        copyFrom = prefix + 3;
        if (IsSlice(type)) {
            // From the first slice on, everything is copied as it stands, so further slices keep
            // the start codes they came with.
            if (!put(data + copyFrom, length - copyFrom)) return false;
            *outLength = written;
            return true;
        }
    }
    return false;
}

uint32_t AviParser::TakeVideo(const uint8_t* data, uint32_t length) {
    // Empty chunks use up a slot too: at 40 ms a frame, the third chunk is decoded at 80 ms even
    // if the second held no data.
    uint64_t slot = videoSlots_++;
    double decodeMs = static_cast<double>(slot) * videoIntervalMs_;
    if (length == 0) return MUXORA_OK;  // a frame not coded: time goes on
    const uint8_t* frame = data;
    uint32_t frameLength = length;
    size_t converted = 0;
    // The avcC conversion goes first, because length prefixes are no start codes. If there is no
    // avcC or the conversion fails, the start-code route is tried, and failing that the chunk goes
    // out unchanged.
    if (avcTaken_ && AvcFrameToAnnexB(avc_, data, length, frame_, kBufferSize, &converted)) {
        frame = frame_;
        frameLength = static_cast<uint32_t>(converted);
    } else if (videoCodec_ == VC_H264 &&
               NormalizeH264Frame(data, length, frame_, kBufferSize, &frameLength)) {
        frame = frame_;
    } else {
        frameLength = length;
    }
    // Cleared so that a frame whose analysis fails does not inherit the type of the one before.
    // Such a frame is still handed on, as a predicted frame.
    analysis_.frameType = 0;
    if (videoCodec_ == VC_MJPEG) {
        analysis_.width = static_cast<uint16_t>(list_.main.width);
        analysis_.height = static_cast<uint16_t>(list_.main.height);
    }
    uint32_t rc = AnalyzeVideoFrame(videoCodec_, frame, frameLength, &analysis_);
    if (rc != MUXORA_OK) DebugTrace("trctest: GetVideoFramePara error, be careful !\n");
    switch (analysis_.frameType) {
        case ANALYSIS_FRAME_I: info_.frameType = FRAME_I; break;
        case ANALYSIS_FRAME_B: info_.frameType = FRAME_B; break;
        default: info_.frameType = FRAME_P; break;  // P, or not told: a predicted frame
    }
    const BitmapInfoHeader& bitmap = list_.streams[list_.video].bitmap;
    // The size comes from the stream format first, then from the analysed frame, then from the
    // main header. BITMAPINFOHEADER marks top-down pictures with a negative height, so -480 is
    // taken as 480.
    uint32_t width = bitmap.width > 0 ? static_cast<uint32_t>(bitmap.width) : 0;
    uint32_t height = bitmap.height != 0 ? static_cast<uint32_t>(std::abs(bitmap.height)) : 0;
    if (width == 0) width = analysis_.width != 0 ? analysis_.width : list_.main.width;
    if (height == 0) height = analysis_.height != 0 ? analysis_.height : list_.main.height;
    info_.width = width;
    info_.height = height;
    info_.interlaced = analysis_.interlaced;
    // Counts only video chunks with data. TakeAudio does not touch this field, the size or the
    // calendar time, so audio goes to HandOn with the values of the last video frame.
    ++info_.frameNumber;
    info_.timeStamp = PresentationMs(decodeMs, frame, frameLength);
    info_.frameInterval = static_cast<float>(videoIntervalMs_);
    AdvanceClock(decodeMs);
    return HandOn(frame, frameLength);
}

uint32_t AviParser::PresentationMs(double decodeMs, const uint8_t* frame, uint32_t length) {
    return Rounded(presentation_.Next(videoCodec_ == VC_H264, videoCodec_ == VC_MPEG4, decodeMs,
                                      videoIntervalMs_, frame, length));
}

// The frame's calendar time: the local clock at the first frame, then its
// decode time after that.
void AviParser::AdvanceClock(double decodeMs) {
    if (!haveCalendar_) {
        // If the clock cannot be read, the calendar fields stay as they are and the next frame
        // tries again.
        if (!LocalCalendarNow(&calendarStart_)) return;
        haveCalendar_ = true;
    }
    // Worked out from the start each time and not from the previous frame, so rounding does not
    // add up: at 33.37 ms a frame, the fourth lands on 100 ms, not on 99.
    CalendarTime now = calendarStart_;
    AddMilliseconds(now, std::llround(decodeMs));
    PutCalendar(info_, now);
}

uint32_t AviParser::TakeAudio(const uint8_t* data, uint32_t length) {
    const AviStreamRecord& audio = list_.streams[list_.audio];
    const AviStreamHeader& h = audio.header;
    double duration = kDefaultIntervalMs;
    if (h.sampleSize != 0 && audio.wave.avgBytesPerSec != 0) {
        // For example, 320 bytes at 8000 bytes a second last 40 ms.
        duration = length * 1000.0 / audio.wave.avgBytesPerSec;  // timed by its bytes
    } else if (h.rate != 0 && h.scale != 0) {
        // For AAC with scale 1024 and rate 48000 that is about 21.33 ms for every chunk, whatever
        // its length.
        duration = h.scale * 1000.0 / h.rate;  // a frame a chunk
    }
    info_.frameType = FRAME_AUDIO;
    info_.timeStamp = Rounded(audioMs_);
    // The stamp is the sum of the durations before this chunk, kept as a double so that fractions
    // are not lost. It advances before the ADTS check, so a chunk dropped there still takes up its
    // time.
    audioMs_ += duration;
    // ADTS headers in front of AAC frames are taken off.
    if (header_.audioCodec == AC_AAC && length >= 7 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0) {
        // A set protection_absent bit means the header has no CRC and takes 7 bytes; with the CRC
        // it takes 9. The mask above ignores this bit and the MPEG version bit, so 0xF1 and 0xF9
        // both pass.
        uint32_t headerLength = (data[1] & 1u) ? 7 : 9;
        if (length < headerLength) return MUXORA_OK;
        data += headerLength;
        length -= headerLength;
    }
    return HandOn(data, length);
}

uint32_t AviParser::HandOn(const uint8_t* data, uint32_t length) {
    uint32_t rc = HandOnFrame(data, length, &info_);
    // A target that cannot be written ends the run; other answers do not.
    return rc == MUXORA_E_FILE || rc == MUXORA_E_RESOURCE ? rc : MUXORA_OK;
}

void AviParser::ResetParse() {
    windowStart_ = 0;
    // An empty window forces a seek on the next Window call, so no bytes of an earlier file are
    // taken for the new one.
    windowFill_ = 0;
    fileSize_ = 0;
    at_ = 0;
    formFound_ = false;
    readError_ = laterError_ = MUXORA_OK;
    haveHeaderList_ = false;
    list_ = AviHeaderList{};
    videoCodec_ = VC_NONE;
    avcRecord_.clear();
    avc_ = AvcConfig{};
    avcTaken_ = false;
    videoIntervalMs_ = kDefaultIntervalMs;
    videoSlots_ = 0;
    audioMs_ = 0.0;
    analysis_ = VideoFrameAnalysis{};
    presentation_.Reset();
    haveCalendar_ = false;
    info_ = FrameInfo{};
}

uint32_t AviParser::Stop() {
    // Frames are handed on as they are found: none is held back. The answer
    // is the failure that ended the run, if one did.
    const uint32_t rc = reader_.Stop();
    // Comes after the reader has stopped, since its steps work on these same fields.
    ResetParse();
    return rc;
}

uint32_t AviParser::InputData(uint32_t /*dataType*/, const uint8_t* /*data*/, uint32_t /*length*/) {
    return MUXORA_OK;  // file mode only
}

// Answers from the progress that ReadStep reports to the reader after each walk.
uint32_t AviParser::GetPercent(uint32_t* percent) { return reader_.GetPercent(state_, percent); }

}  // namespace muxora
