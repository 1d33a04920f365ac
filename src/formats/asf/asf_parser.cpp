/*
 * Turns an ASF file into timed frames for the attached packer. OpenSourceFile loads the header,
 * which yields the packet layout, the time base and the usable streams, then starts a cursor per
 * stream and the reader, which drives ReadStep. Each step tops up a lookahead of two objects per
 * stream in Fill, and HandOn converts the chosen object's bytes where needed, completes the shared
 * frameInfo_ and passes the frame on. Stream number 0 marks an absent stream throughout.
 * DescribeFile uses the loading half alone, without a packer or a running reader.
 */
#include "formats/asf/asf_parser.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "codec/avc_config.h"
#include "codec/debug_trace.h"
#include "codec/start_code.h"
#include "core/media_header.h"

namespace muxora {

using namespace asf;

namespace {

constexpr float kDefaultIntervalMs = 40.0f;

// True when a start code 00 00 01 is followed by a code byte with
// (byte & mask) == value.
bool HasStartCodeOf(const uint8_t* data, size_t length, uint8_t mask, uint8_t value) {
    for (size_t pos = 0; pos < length;) {
        ptrdiff_t p = FindStartCode3(data + pos, length - pos);
        if (p < 0) return false;
        size_t at = pos + static_cast<size_t>(p);
        if ((data[at + 3] & mask) == value) return true;
        // Resumes behind the three start code bytes, so pos grows with each turn and the loop
        // ends.
        pos = at + 3;
    }
    return false;
}

// The configuration a key frame of the coding must carry: an H.264
// sequence parameter set (NAL type 7) or an MPEG-4 video object layer
// (00 00 01 20 to 2F).
bool HasConfiguration(uint32_t videoCodec, const uint8_t* data, size_t length) {
    // The low five bits of the byte behind the start code are the NAL type: 0x67 & 0x1F gives 7.
    // The MPEG-4 test keeps the high four bits instead, so 0x25 & 0xF0 gives 0x20.
    if (videoCodec == VC_H264) return HasStartCodeOf(data, length, 0x1F, 7);
    return HasStartCodeOf(data, length, 0xF0, 0x20);
}

// For other codings FillVideoInfo skips the analysis, and the frame type rests on the container's
// key frame flag alone.
bool Analysable(uint32_t videoCodec) {
    return videoCodec == VC_H264 || videoCodec == VC_MPEG4 || videoCodec == VC_MJPEG;
}

}  // namespace

// The reader was given a reference to this object, so it is stopped before the streams and buffers
// its steps use are destroyed.
AsfParser::~AsfParser() { Stop(); }

uint32_t AsfParser::Init() { return MUXORA_OK; }

uint32_t AsfParser::Release() { return MUXORA_OK; }

// Pushed data is accepted and ignored, because this parser fetches its bytes from the source file.
uint32_t AsfParser::InputData(uint32_t, const uint8_t*, uint32_t) { return MUXORA_OK; }

uint32_t AsfParser::OpenSourceFile(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    // The previous run ends here even if this call then fails for want of a packer; only a null
    // path leaves it untouched.
    Stop();
    if (packer_ == nullptr) return MUXORA_E_HANDLE;
    uint32_t rc = Load(path);
    if (rc != MUXORA_OK) {
        // Load may fail with the file open and the header half taken, so everything goes back to
        // the empty state.
        Stop();
        return rc;
    }
    // The cursors depend on the layout that Load has just filled. An absent stream is started with
    // number 0, and Fill never advances it.
    video_.cursor.Start(layout_, video_.number);
    audio_.cursor.Start(layout_, audio_.number);
    // Running before the reader looks at the state.
    rc = reader_.Start(state_, *this);
    if (rc != MUXORA_OK) Stop();
    return rc;
}

uint32_t AsfParser::Load(const char* path) {
    if (reader_.Open(path) != MUXORA_OK || !reader_.sizeKnown()) return MUXORA_E_FILE;
    fileSize_ = reader_.size();
    return ReadHeader();
}

// Reads twice from offset 0: first the fixed head, to learn the header's size, then the whole
// header together with the Data Object header behind it.
uint32_t AsfParser::ReadHeader() {
    uint8_t head[kHeaderObjectSize];
    if (!reader_.ReadAt(0, sizeof head, head)) return MUXORA_E_FILE;
    ByteReader in(head, sizeof head);
    uint64_t headerSize = 0;
    // The upper limit is tested before the sum, so a huge stated size cannot wrap the addition,
    // and it also bounds the allocation below.
    if (!ReadHeaderObjectHead(in, &headerSize) || headerSize > kMaxHeaderObjectSize ||
        headerSize + kDataObjectHeaderSize > fileSize_) {
        return MUXORA_E_FILE;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(headerSize) + kDataObjectHeaderSize);
    } catch (const std::bad_alloc&) {
        return MUXORA_E_RESOURCE;
    }
    if (!reader_.ReadAt(0, static_cast<uint32_t>(bytes.size()), bytes.data())) return MUXORA_E_FILE;
    ByteReader all(bytes.data(), bytes.size());
    all.Skip(kHeaderObjectSize);
    // The order matters: the Data Object header is read from the same reader, from where the
    // header objects end.
    if (!ReadHeaderObjects(all.Sub(static_cast<size_t>(headerSize) - kHeaderObjectSize), &asfHeader_) ||
        !ReadDataObjectHeader(all, &asfHeader_.data)) {
        return MUXORA_E_FILE;
    }
    const FileProperties& p = asfHeader_.file;
    uint32_t packetSize = p.maxPacketSize;
    // The packet size divides the data length below, so zero has to be refused here.
    if (packetSize == 0 || packetSize > kMaxPacketSize) return MUXORA_E_FILE;
    layout_.file = &reader_;
    layout_.packetSize = packetSize;
    layout_.firstPacket = headerSize + kDataObjectHeaderSize;
    // A stream as it was sent has no sizes: its packets run to the end.
    uint64_t dataEnd = fileSize_;
    if (asfHeader_.data.size != 0) {
        // A size below the object's own header would put the end of the data before the first
        // packet.
        if (asfHeader_.data.size < kDataObjectHeaderSize) return MUXORA_E_FILE;
        dataEnd = std::min(dataEnd, headerSize + asfHeader_.data.size);
    }
    uint64_t held = (dataEnd - layout_.firstPacket) / packetSize;
    uint64_t count = held;
    // The stated packet count is used only if it is set and the file is not flagged as broadcast;
    // otherwise the bytes present decide.
    if (asfHeader_.data.totalPackets != 0 && (p.flags & kFlagBroadcast) == 0) {
        count = std::min(held, asfHeader_.data.totalPackets);
        if (held < asfHeader_.data.totalPackets) {
            DebugTrace("Muxora: asf file holds %llu of %llu packets\n",
                       static_cast<unsigned long long>(held),
                       static_cast<unsigned long long>(asfHeader_.data.totalPackets));
        }
    }
    layout_.packetCount = count;
    layout_.lastPacketSize = 0;
    // A file cut inside a packet keeps what that packet's bytes hold.
    const uint64_t tail = (dataEnd - layout_.firstPacket) % packetSize;
    // With packets of 4096 bytes and 10000 bytes of data up to the file's end, two packets are
    // whole and 1808 bytes remain, so the count becomes 3 and lastPacketSize 1808. Bytes behind a
    // smaller stated count or behind the data's stated end are not taken for a packet.
    if (tail != 0 && dataEnd == fileSize_ && count == held) {
        layout_.packetCount = count + 1;
        layout_.lastPacketSize = static_cast<uint32_t>(tail);
    }
    timeBaseMs_ = p.prerollMs;
    uint64_t playMs = p.playDuration / kTicksPerMs;
    // The play duration includes the preroll: 13000 ms of play with 3000 ms of preroll leaves
    // 10000 ms. A duration no longer than the preroll counts as unknown, 0.
    durationMs_ = playMs > p.prerollMs ? playMs - p.prerollMs : 0;
    // Streams whose codings no packer takes are left out.
    if (asfHeader_.hasVideo) {
        videoCodec_ = VideoCodecOfFourcc(asfHeader_.video.compression, TAG_ASF);
        if (videoCodec_ != VC_NONE) {
            video_.number = asfHeader_.video.streamNumber;
        } else {
            DebugTrace("Muxora: asf video coding %08X left out\n", asfHeader_.video.compression);
        }
    }
    if (asfHeader_.hasAudio) {
        if (AudioCodecOfFormatTag(asfHeader_.audio.wave.formatTag, TAG_ASF) != AC_NONE) {
            audio_.number = asfHeader_.audio.streamNumber;
        } else {
            DebugTrace("Muxora: asf audio format %u left out\n", asfHeader_.audio.wave.formatTag);
        }
    }
    // Has to run while the local header bytes exist, since codecData points into them and is
    // copied here.
    if (video_.number != 0) TakeCodecData();
    asfHeader_.video.codecData = nullptr;  // the bytes read go now
    asfHeader_.video.codecDataLength = 0;
    return video_.number != 0 || audio_.number != 0 ? MUXORA_OK : MUXORA_E_SUPPORT;
}

// Fills either avcRecord_ or codecData_, never both, so for a given file at most one of
// WithStartCodes and WithConfiguration changes frames. If memory runs out, the stream goes on
// without the configuration.
void AsfParser::TakeCodecData() {
    const StreamProperties& v = asfHeader_.video;
    // Length-prefixed H.264 (as copied from MP4) comes with its avcC.
    if (videoCodec_ == VC_H264 && v.codecData != nullptr) {
        AvcConfig config;
        if (ReadAvcConfig(ByteReader(v.codecData, v.codecDataLength), &config) == ReadResult::kOk) {
            try {
                avcRecord_.assign(v.codecData, v.codecData + v.codecDataLength);
            } catch (const std::bad_alloc&) {
                avcRecord_.clear();
                return;
            }
            // Parsed a second time from the member copy, so that avc_ does not depend on header
            // bytes that are gone once ReadHeader returns.
            avcTaken_ = ReadAvcConfig(ByteReader(avcRecord_.data(), avcRecord_.size()), &avc_) == ReadResult::kOk;
            return;
        }
    }
    // Four bytes are the least that hold a start code and its code byte. The coding is tested
    // first because HasConfiguration treats whatever is not H.264 as MPEG-4.
    bool usable = (videoCodec_ == VC_H264 || videoCodec_ == VC_MPEG4) && v.codecDataLength >= 4 &&
                  HasConfiguration(videoCodec_, v.codecData, v.codecDataLength);
    if (!usable) return;  // none, or another form (avcC) than the frames'
    try {
        codecData_.assign(v.codecData, v.codecData + v.codecDataLength);
    } catch (const std::bad_alloc&) {
        codecData_.clear();
    }
}

const std::vector<uint8_t>* AsfParser::WithStartCodes(const AsfMediaObject& o) {
    if (!avcTaken_) return nullptr;
    // Each unit's length becomes a 4-byte start code; the parameter sets
    // go in front of an IDR picture.
    const size_t bound = avc_.spsBytes + avc_.ppsBytes + 2 * size_t{avc_.spsCount + avc_.ppsCount} +
                         o.length + size_t{o.length / avc_.lengthSize + 1} * 4;
    try {
        // The buffer only grows here and is reused from frame to frame, so its size says nothing
        // about the frame; annexBLength_ carries the real length.
        if (keyFrame_.size() < bound) keyFrame_.resize(bound);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    size_t written = 0;
    if (!AvcFrameToAnnexB(avc_, o.bytes.data(), o.length, keyFrame_.data(), keyFrame_.size(), &written)) {
        return nullptr;
    }
    annexBLength_ = static_cast<uint32_t>(written);
    return &keyFrame_;
}

const std::vector<uint8_t>* AsfParser::WithConfiguration(const AsfMediaObject& o) {
    // Frames between key frames are left alone, and a key frame that already has its configuration
    // does not get a second one.
    if (codecData_.empty() || !o.keyFrame || HasConfiguration(videoCodec_, o.bytes.data(), o.length)) {
        return nullptr;
    }
    try {
        keyFrame_.assign(codecData_.begin(), codecData_.end());
        keyFrame_.insert(keyFrame_.end(), o.bytes.begin(), o.bytes.begin() + o.length);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &keyFrame_;
}

uint32_t AsfParser::DescribeFile(const char* path, MediaInfoHeader* header) {
    if (path == nullptr || header == nullptr) return MUXORA_E_PARA;
    AsfParser parser;
    uint32_t rc = parser.Load(path);
    if (rc != MUXORA_OK) return rc;
    *header = NewMediaInfoHeader();
    header->systemFormat = SF_ASF;
    if (parser.video_.number != 0) header->videoCodec = static_cast<uint16_t>(parser.videoCodec_);
    if (parser.audio_.number != 0) {
        const WaveFormat& w = parser.asfHeader_.audio.wave;
        header->audioCodec = static_cast<uint16_t>(AudioCodecOfFormatTag(w.formatTag, TAG_ASF));
        header->audioChannels = static_cast<uint8_t>(w.channels);
        header->audioBitsPerSample = static_cast<uint8_t>(w.bitsPerSample);
        header->audioSampleRate = w.samplesPerSec;
        // Multiplied in 64 bits and capped: 600000000 bytes a second would be 4800000000 bits,
        // more than the 32-bit field holds.
        header->audioBitRate = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{w.avgBytesPerSec} * 8, UINT32_MAX));
    }
    return MUXORA_OK;
}

uint32_t AsfParser::Stop() {
    state_ = STAGE_STOPPED;
    // The reader stops before the fields below are cleared, because its steps work on them.
    uint32_t rc = reader_.Stop();
    fileSize_ = 0;
    frameInfo_ = FrameInfo{};
    asfHeader_ = HeaderBlock{};
    codecData_.clear();
    avcRecord_.clear();
    avc_ = AvcConfig{};
    avcTaken_ = false;
    layout_ = AsfDataLayout{};
    timeBaseMs_ = durationMs_ = 0;
    videoCodec_ = VC_NONE;
    analysis_ = VideoFrameAnalysis{};
    presentation_.Reset();
    for (Stream* s : {&video_, &audio_}) {
        s->number = 0;
        s->haveCurrent = s->haveNext = s->cursorEnded = false;
        s->frames = 0;
        s->step = 0;
        s->timesGoBack = false;
    }
    return rc;
}

uint32_t AsfParser::GetPercent(uint32_t* percent) { return reader_.GetPercent(state_, percent); }

// Keeps the object to hand on and the one behind it. After a successful call, a stream that has
// not ended has its current object, which ReadStep relies on.
uint32_t AsfParser::Fill(Stream* s) {
    if (s->number == 0) return MUXORA_OK;
    if (!s->haveCurrent && s->haveNext) {
        // Swapping moves the lookahead forward without copying the payload and leaves the old
        // buffer for the next object.
        std::swap(s->current, s->next);
        s->haveCurrent = true;
        s->haveNext = false;
    }
    // Current is filled before next, so the objects keep the cursor's order. Once the cursor has
    // ended it is not asked again, while an object already held is still handed on.
    for (AsfMediaObject* object : {&s->current, &s->next}) {
        bool& have = object == &s->current ? s->haveCurrent : s->haveNext;
        if (have || s->cursorEnded) continue;
        uint32_t rc = s->cursor.Next(object);
        if (rc == AsfStreamCursor::END) {
            s->cursorEnded = true;
        } else if (rc != AsfStreamCursor::OBJECT) {
            return rc;
        } else {
            have = true;
        }
    }
    if (s->haveCurrent && s->haveNext && s->next.presentationMs < s->current.presentationMs) {
        s->timesGoBack = true;
    }
    // Only forward steps count: times 3000, 3120, 3040, 3080 give 120 and then 40, so step ends at
    // 40. Seeing the same pair again on a later call changes nothing.
    if (s->haveCurrent && s->haveNext && s->next.presentationMs > s->current.presentationMs) {
        uint32_t d = s->next.presentationMs - s->current.presentationMs;
        if (s->step == 0 || d < s->step) s->step = d;
    }
    return MUXORA_OK;
}

// One frame a step: the earlier presentation time of the two streams first.
uint32_t AsfParser::ReadStep(FileModeReader::Next* next) {
    if (uint32_t rc = Fill(&video_)) return rc;
    if (uint32_t rc = Fill(&audio_)) return rc;
    bool videoEnded = Ended(video_);
    if (videoEnded && Ended(audio_)) {
        *next = FileModeReader::Next::kFinished;
        // Objects too large to take are told at the end, the rest went on.
        return video_.cursor.oversized() + audio_.cursor.oversized() > 0 ? MUXORA_E_OVERFLOW
                                                                         : MUXORA_OK;
    }
    // Video on a tie.
    bool video = !videoEnded && (!Ready(audio_) ||
                                 video_.current.presentationMs <= audio_.current.presentationMs);
    uint32_t rc = HandOn(video ? &video_ : &audio_, video);
    UpdateProgress();
    return rc;
}

// The share of the data packets read by the streams still going.
void AsfParser::UpdateProgress() {
    uint64_t count = layout_.packetCount;
    // Starts at the full count and takes the lower position of the streams still going: 120 and
    // 118 packets read give 118. An absent stream counts as ended, so its idle cursor cannot hold
    // the progress at 0.
    uint64_t read = count;
    for (const Stream* s : {&video_, &audio_}) {
        if (!Ended(*s)) read = std::min(read, s->cursor.packetsRead());
    }
    // 100 is kept for the end of both streams.
    reader_.SetProgress(std::min(read, count > 0 ? count - 1 : 0), count);
}

// The interval of a frame with nothing after it: up to the end of the
// stream's duration, else the usual 40 ms.
float AsfParser::RestOfStreamMs(uint32_t timeStamp) const {
    return durationMs_ > timeStamp ? static_cast<float>(durationMs_ - timeStamp) : kDefaultIntervalMs;
}

uint32_t AsfParser::TimeStampOf(uint32_t presentationMs) const {
    // With a base of 3000, a time of 3040 becomes 40; times at or below the base become 0 instead
    // of wrapping.
    return presentationMs > timeBaseMs_ ? static_cast<uint32_t>(presentationMs - timeBaseMs_) : 0;
}

// Expects frameInfo_.timeStamp to be set by HandOn, and data in the form the packer gets, with
// start codes or configuration already added.
void AsfParser::FillVideoInfo(Stream* s, const uint8_t* data, uint32_t length) {
    const AsfMediaObject& o = s->current;
    FrameInfo& f = frameInfo_;
    uint32_t frameType = o.keyFrame ? FRAME_I : FRAME_P;
    if (Analysable(videoCodec_)) {
        // Cleared for each frame so that a failed analysis cannot pass on the previous frame's
        // type or rate. Size and interlacing are not cleared here, as a later frame may not state
        // them.
        analysis_.frameType = 0;
        analysis_.frameRate = 0;
        if (AnalyzeVideoFrame(videoCodec_, data, length, &analysis_) == MUXORA_OK &&
            analysis_.frameType == ANALYSIS_FRAME_B && !o.keyFrame) {
            frameType = FRAME_B;
        }
    }
    f.frameType = frameType;
    f.frameNumber = ++s->frames;
    f.width = asfHeader_.video.width != 0 ? asfHeader_.video.width : analysis_.width;
    f.height = asfHeader_.video.height != 0 ? asfHeader_.video.height : analysis_.height;
    f.interlaced = analysis_.interlaced;
    // The rate found in the stream comes first (25 frames a second give 40 ms), then the smallest
    // step seen between times, then the rest of the duration.
    if (analysis_.frameRate > 0) {
        f.frameInterval = 1000.0f / analysis_.frameRate;
    } else if (s->step != 0) {
        f.frameInterval = static_cast<float>(s->step);
    } else {
        f.frameInterval = RestOfStreamMs(f.timeStamp);
    }
    // Payload times that never go back are decode times (most writers time
    // B-frame streams so, we too): the picture order tells when each shows.
    if (!s->timesGoBack) {
        const double interval = s->step != 0 ? static_cast<double>(s->step) : static_cast<double>(f.frameInterval);
        const double shown = presentation_.Next(videoCodec_ == VC_H264, videoCodec_ == VC_MPEG4, f.timeStamp,
                                                interval, data, length);
        // Capped before the cast, because converting a double outside the 32-bit range is
        // undefined; zero and negative times become 0.
        f.timeStamp = shown > 0 ? static_cast<uint32_t>(std::min(std::round(shown), 4294967295.0)) : 0;
    }
}

void AsfParser::FillAudioInfo(Stream* s) {
    const AsfMediaObject& o = s->current;
    FrameInfo& f = frameInfo_;
    f.frameType = FRAME_AUDIO;
    f.frameNumber = ++s->frames;
    uint32_t bytesPerSecond = asfHeader_.audio.wave.avgBytesPerSec;
    // The gap to the next object is preferred. For the last object, or one whose successor has no
    // later time, the byte rate decides: 4000 bytes at 16000 a second last 250 ms.
    if (s->haveNext && s->next.presentationMs > o.presentationMs) {
        f.frameInterval = static_cast<float>(s->next.presentationMs - o.presentationMs);
    } else if (bytesPerSecond != 0) {
        f.frameInterval = static_cast<float>(o.length * 1000.0 / bytesPerSecond);
    } else {
        f.frameInterval = RestOfStreamMs(f.timeStamp);
    }
}

uint32_t AsfParser::HandOn(Stream* s, bool video) {
    const AsfMediaObject& o = s->current;
    // A file whose first times lie below its preroll starts from them.
    if (o.presentationMs >= 1 && o.presentationMs < timeBaseMs_) timeBaseMs_ = o.presentationMs;
    frameInfo_.timeStamp = TimeStampOf(o.presentationMs);
    const uint8_t* data = o.bytes.data();
    uint32_t length = o.length;
    if (video) {
        if (const std::vector<uint8_t>* units = WithStartCodes(o)) {
            data = units->data();
            length = annexBLength_;
        } else if (const std::vector<uint8_t>* whole = WithConfiguration(o)) {
            data = whole->data();
            length = static_cast<uint32_t>(whole->size());
        }
        FillVideoInfo(s, data, length);
    } else {
        FillAudioInfo(s);
    }
    // Only the flag is dropped: the bytes stay in current until the next Fill swaps or refills it,
    // so data remains valid for the call below.
    s->haveCurrent = false;
    // A frame the target cannot hold (a B frame its groups have no place
    // for) is left out; a target that cannot be written ends the run.
    return RunFailureOf(HandOnFrame(data, length, &frameInfo_));
}

}  // namespace muxora
