#include "formats/ts/ts_parser.h"

#include <algorithm>
#include <cstring>

#include "codec/audio_headers.h"
#include "codec/debug_trace.h"
#include "codec/start_code.h"
#include "codec/video_analysis.h"
#include "core/byte_io.h"
#include "core/platform/platform.h"

namespace muxora {
namespace {

// Spare bytes behind every frame buffer, room for widened start codes.
constexpr uint32_t kWideningRoom = 256;
static_assert(kWideningRoom >= kTsMaxWidenedCodes, "a frame's widened codes fit its room");

struct AnalysedStreamType {
    uint8_t streamType;
    uint32_t videoCodec;
};

constexpr AnalysedStreamType kAnalysedStreamTypes[] = {
    {kStreamTypeMpeg2Video, VC_MPEG2},
    {kStreamTypeMpeg4Video, VC_MPEG4},
    {kStreamTypeH264, VC_H264},
    {kStreamTypeDeviceVideo, VC_DEVICE},
    {kStreamTypeMjpeg, VC_MJPEG},
};

bool AnalysisCodecFor(uint32_t streamType, uint32_t* videoCodec) {
    for (const AnalysedStreamType& entry : kAnalysedStreamTypes) {
        if (entry.streamType == streamType) {
            *videoCodec = entry.videoCodec;
            return true;
        }
    }
    return false;
}

uint32_t FrameTypeFor(uint32_t analysed, uint32_t previous) {
    switch (analysed) {
        case ANALYSIS_FRAME_I: return FRAME_I;
        case ANALYSIS_FRAME_P: return FRAME_P;
        case ANALYSIS_FRAME_B: return FRAME_B;
        default: return previous;
    }
}

// The code that ends a sequence, after which nothing of the frame follows:
// H.264 end of stream (ISO/IEC 14496-10, 7.4.1.2.3), MPEG-2
// sequence_end_code, MPEG-4 visual_object_sequence_end_code.
struct SequenceEnd {
    uint8_t streamType;
    uint8_t mask;  // of the byte after 00 00 01
    uint8_t code;
};

constexpr SequenceEnd kSequenceEnds[] = {
    {kStreamTypeH264, 0x1F, 11},  // nal_unit_type
    {kStreamTypeMpeg2Video, 0xFF, 0xB7},
    {kStreamTypeMpeg4Video, 0xFF, 0xB1},
};

bool EndsSequence(uint32_t streamType, const uint8_t* data, uint32_t length) {
    if (length < 4 || GetU24BE(data + length - 4) != 0x000001) return false;
    for (const SequenceEnd& end : kSequenceEnds) {
        if (end.streamType == streamType) return (data[length - 1] & end.mask) == end.code;
    }
    return false;
}

// Milliseconds of the output clock, kept modulo 2^32 like every count.
uint32_t MsOf(int64_t time45) { return static_cast<uint32_t>(static_cast<uint64_t>(time45 / 45)); }

bool WidensStartCode(uint32_t nalType) {
    return nalType == 1 || nalType == 5 || (nalType >= 6 && nalType <= 9);
}

bool IsSlice(uint32_t nalType) { return nalType == 1 || nalType == 5; }

// Takes the zero bytes put in at `at` (front to back) out again, in one pass.
uint32_t RemoveWidening(uint8_t* data, uint32_t length, const uint32_t* at, uint32_t count) {
    if (count == 0) return length;
    uint32_t out = at[0];
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t from = at[k] + 1;
        const uint32_t to = k + 1 < count ? at[k + 1] : length;
        MemMove(data + out, data + from, to - from);
        out += to - from;
    }
    return out;
}

}  // namespace

TsParser::TsParser() { MemZero(&frameInfo_, sizeof frameInfo_); }

TsParser::~TsParser() { Release(); }

uint32_t TsParser::Init() {
    Release();
    if (!input_.Allocate(kTsInputBufferSize)) return MUXORA_E_RESOURCE;
    held_ = 0;
    return MUXORA_OK;
}

void TsParser::FreeFrame(FrameAssembly& frame) {
    AlignedFree(frame.data);
    frame.data = nullptr;
    frame.capacity = 0;
    frame.length = 0;
    frame.pending = false;
}

uint32_t TsParser::Release() {
    FreeFrame(video_);
    FreeFrame(audio_);
    input_.Free();
    held_ = 0;
    return MUXORA_OK;
}

uint32_t TsParser::GetPercent(uint32_t*) { return MUXORA_E_SUPPORT; }

// The stream has ended: the frames still being gathered (whole packets) go
// out first, in the order they began.
uint32_t TsParser::Stop() {
    callResult_ = MUXORA_OK;
    FrameAssembly* first = video_.order <= audio_.order ? &video_ : &audio_;
    FrameAssembly* second = first == &video_ ? &audio_ : &video_;
    if (first->pending) FinishPending(*first, first == &video_);
    if (second->pending) FinishPending(*second, second == &video_);
    state_ = STAGE_STOPPED;
    iFrameSeen_ = false;
    timeBaseArmed_ = true;
    foreignFrameCount_ = 0;
    held_ = 0;
    Drop(video_);
    Drop(audio_);
    BreakAudioFrames();
    video_.continuity = audio_.continuity = -1;
    clock_.Reset();
    MemZero(&frameInfo_, sizeof frameInfo_);
    const uint32_t rc = callResult_;
    callResult_ = MUXORA_OK;
    return rc;
}

uint32_t TsParser::InputData(uint32_t, const uint8_t* data, uint32_t length) {
    if (data == nullptr) return MUXORA_E_PARA;
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    if (!input_.allocated()) return MUXORA_E_PRECONDITION;
    if (length > kTsInputBufferSize - held_) {
        DebugTrace("Muxora: ps overflow now ! lPos = %d,RPos = %d\n", static_cast<int>(held_), 0);
        return MUXORA_E_OVERFLOW;
    }
    if (!input_.Reserve(held_ + length, held_)) return MUXORA_E_RESOURCE;
    uint8_t* const input = input_.data();
    MemCopy(input + held_, data, length);
    held_ += length;
    callResult_ = MUXORA_OK;
    uint32_t result = MUXORA_OK;
    uint32_t pos = 0;
    while (held_ - pos >= kTsPacketSize) {
        if (state_ == STAGE_STOPPED) {
            result = MUXORA_E_STOP;
            break;
        }
        const PacketResult r = ParsePacket(input + pos);
        if (r == PacketResult::kDone) {
            pos += kTsPacketSize;
            continue;
        }
        // Frames being gathered stay: a packet of theirs lost in the damage
        // shows in the continuity counter of the next one.
        Resync(&pos);
    }
    // Payload has been copied out: only a partial packet stays.
    if (pos > 0) {
        MemMove(input, input + pos, held_ - pos);
        held_ -= pos;
        DebugTrace("Muxora: ts residual size is %d \r\n", static_cast<int>(held_));
    }
    return result != MUXORA_OK ? result : callResult_;
}

// Scanning resumes at the next sync byte after the failing position.
void TsParser::Resync(uint32_t* position) {
    const uint32_t from = *position + 1;
    const uint8_t* input = input_.data();
    const void* sync = from < held_ ? std::memchr(input + from, kTsSyncByte, held_ - from) : nullptr;
    *position = sync ? static_cast<uint32_t>(static_cast<const uint8_t*>(sync) - input) : held_;
}

TsParser::PacketResult TsParser::ParsePacket(const uint8_t* p) {
    if (p[0] != kTsSyncByte) return PacketResult::kResync;
    const TsPacketHeader h = ReadTsPacketHeader(p);
    if (h.adaptationControl == 0 || h.adaptationControl == 2) return PacketResult::kDone;
    uint32_t start = 4;
    TsAdaptationInfo adaptation;
    if (h.adaptationControl == 3) {
        const uint32_t fieldLength = p[4];
        if (fieldLength > kTsPacketSize - 5) return PacketResult::kResync;
        adaptation = ReadAdaptationField(p + 5, fieldLength);
        start = 5 + fieldLength;
    }
    const uint8_t* payload = p + start;
    const uint32_t length = kTsPacketSize - start;
    if (h.pid == kTsPatPid || (pat_.complete && h.pid == pat_.pmtPid)) {
        return ReadPsi(h, payload, length);
    }
    if (!program_.complete) return PacketResult::kDone;
    if (program_.hasVideo && h.pid == program_.videoPid) {
        return ReadPes(video_, true, h, adaptation, payload, length);
    }
    if (program_.hasAudio && h.pid == program_.audioPid) {
        return ReadPes(audio_, false, h, adaptation, payload, length);
    }
    return PacketResult::kDone;
}

// Sections are taken from the packet that starts them; one that continues
// in later packets is not gathered.
TsParser::PacketResult TsParser::ReadPsi(const TsPacketHeader& h, const uint8_t* payload,
                                         uint32_t length) {
    if (!h.unitStart || length == 0) return PacketResult::kDone;
    const uint32_t pointer = payload[0];
    if (pointer + 1 > length) return PacketResult::kResync;
    ByteReader section(payload + 1 + pointer, length - 1 - pointer);
    if (section.remaining() == 0) return PacketResult::kDone;
    const uint8_t tableId = *section.cursor();
    if (h.pid == kTsPatPid) {
        if (tableId != 0x00) return PacketResult::kDone;
        TsPatInfo pat = pat_;
        if (!ReadPatSection(section, &pat)) return PacketResult::kResync;
        pat_ = pat;
        return PacketResult::kDone;
    }
    if (tableId != 0x02) return PacketResult::kDone;
    TsPmtInfo pmt;
    if (!ReadPmtSection(section, pat_.programNumber, program_.own, &pmt)) {
        return PacketResult::kResync;
    }
    if (!pmt.matched) return PacketResult::kDone;
    const bool own = program_.own || pmt.own;
    const bool complete = program_.complete || pmt.complete;
    if (pmt.hasDeviceTime) current_.time = pmt.deviceTime;
    if (pmt.hasVideoDescriptor) current_.video = pmt.video;
    program_ = pmt;
    program_.own = own;
    program_.complete = complete;
    return PacketResult::kDone;
}

// A counter that breaks (ISO/IEC 13818-1, 2.4.3.3; a repeated counter is no
// break) is a reason to check the frame, not to drop it: a declared PES
// length shows whether bytes went missing, a frame without one goes on
// and is traced. Streams joined end to end break here too.
void TsParser::FollowContinuity(FrameAssembly& frame, const TsPacketHeader& h,
                                const TsAdaptationInfo& adaptation) {
    const int32_t cc = static_cast<int32_t>(h.continuity);
    const int32_t last = frame.continuity;
    frame.continuity = cc;
    if (last < 0 || adaptation.discontinuity || cc == last || cc == ((last + 1) & 0x0F)) return;
    DebugTrace("Muxora: ts continuity %d after %d on pid %d\n", static_cast<int>(cc), static_cast<int>(last),
               static_cast<int>(h.pid));
    if (frame.pending && !frame.pesDeclared) frame.suspect = true;
}

TsParser::PacketResult TsParser::ReadPes(FrameAssembly& frame, bool video, const TsPacketHeader& h,
                                         const TsAdaptationInfo& adaptation,
                                         const uint8_t* payload, uint32_t length) {
    FollowContinuity(frame, h, adaptation);
    const ProgramClock::Stream stream = video ? ProgramClock::kVideo : ProgramClock::kAudio;
    if (adaptation.discontinuity) clock_.FlagDiscontinuity(stream);
    // After a PES that declared its length and is complete only a new PES
    // comes: bytes without one belong to a PES whose head was lost.
    if (!h.unitStart && frame.pending && frame.pesDeclared && frame.pesLeft == 0) {
        if (!frame.complete) frame.cut = true;
        return PacketResult::kDone;
    }
    if (h.unitStart) {
        // The PES before came short of its declared length.
        if (frame.pending && frame.pesLeft > 0) frame.cut = true;
        frame.pesLeft = 0;
        TsPesInfo pes;
        if (!ReadPesHeader(payload, length, &pes)) {
            Drop(frame);
            if (!video) BreakAudioFrames();
            return PacketResult::kResyncPid;
        }
        if (pes.hasPts) {
            if (frame.pending && video) FinishPending(frame, true);
            if (frame.pending && !video) FinishAudioInOrder(frame, true);
            frame.pending = true;
            frame.overflowed = false;
            frame.cut = false;
            frame.suspect = false;
            frame.length = 0;
            frame.pts45 = pes.pts45;
            const uint32_t interval90k = current_.video.frameInterval != 0 ? current_.video.frameInterval
                                                                           : kDefaultFrameInterval90k;
            frame.time45 = clock_.Next(stream, pes.pts45, video ? interval90k / 2 : 0);
            if (adaptation.hasPrivateNumber) frame.frameNumber = adaptation.privateNumber;
            frame.randomAccess = adaptation.randomAccess;
            frame.order = nextOrder_++;
            frame.values = current_;
            frame.widening = video && program_.videoStreamType == kStreamTypeH264;
            frame.sliceSeen = false;
            frame.widenedCount = 0;
        }
        frame.lastPes = IsLastPesOfFrame(video, payload, pes.headerLength);
        frame.complete = false;
        payload += pes.headerLength;
        length -= pes.headerLength;
        // A declared length shorter than the header itself is no length.
        frame.pesDeclared = pes.packetLength + 6 > pes.headerLength;
        if (frame.pesDeclared) frame.pesLeft = 6 + pes.packetLength - pes.headerLength;
    }
    frame.pesLeft = length < frame.pesLeft ? frame.pesLeft - length : 0;
    // Payload before the first PES with a PTS belongs to no frame.
    if (!frame.pending) return PacketResult::kDone;
    Append(frame, payload, length);
    // Another writer's video frame may go on in PES without a PTS, unless
    // it ends its sequence.
    frame.complete = frame.pesDeclared && frame.pesLeft == 0 &&
                     (frame.lastPes || (video && !program_.own &&
                                        EndsSequence(program_.videoStreamType, frame.data, frame.length)));
    // A frame goes on as soon as its last PES is complete, not when the
    // next one begins.
    if (frame.complete) {
        if (video) {
            FinishVideoInOrder();
        } else {
            FinishAudioInOrder(frame, false);
        }
    }
    return PacketResult::kDone;
}

// Frames go on in stream order: a video frame begun before the audio frame
// goes first when it is whole; one still being gathered holds a whole
// audio frame until the next audio PES with a PTS begins (`ending`).
void TsParser::FinishAudioInOrder(FrameAssembly& audio, bool ending) {
    const bool videoFirst = video_.pending && video_.order < audio.order;
    if (videoFirst && video_.complete) {
        FinishPending(video_, true);  // hands on a whole audio frame after it
    } else if (videoFirst && !ending) {
        return;
    }
    if (audio.pending) FinishPending(audio, false);
    // A whole video frame begun after it was waiting for it.
    if (video_.pending && video_.complete) FinishPending(video_, true);
}

// A whole video frame waits for an audio frame begun before it.
void TsParser::FinishVideoInOrder() {
    if (audio_.pending && audio_.order < video_.order) return;
    FinishPending(video_, true);
}

// Our own streams mark in the last stuffing byte whether more PES of the
// frame follow; in other streams an audio PES is taken as whole frames,
// while a video frame may go on in PES without a PTS.
bool TsParser::IsLastPesOfFrame(bool video, const uint8_t* pes, uint32_t headerLength) const {
    return program_.own ? (pes[headerLength - 1] & 0x01) == 0 : !video;
}

void TsParser::Append(FrameAssembly& frame, const uint8_t* bytes, uint32_t length) {
    if (frame.overflowed || length == 0) return;
    // The limit counts the bytes that came, not the zeros put in.
    if (length > kTsFrameLimit - (frame.length - frame.widenedCount)) {
        frame.overflowed = true;
        DebugTrace("Muxora: ts frame over %d bytes dropped\n", static_cast<int>(kTsFrameLimit));
        Keep(MUXORA_E_OVERFLOW);
        return;
    }
    const uint32_t need = frame.length + length;
    constexpr uint32_t kMostCapacity = kTsFrameLimit + kWideningRoom;
    if (need + kWideningRoom > frame.capacity && frame.capacity < kMostCapacity) {
        uint32_t grown = frame.capacity + kTsFrameGrowStep;
        if (grown < need + kWideningRoom) grown = need + kWideningRoom;
        if (grown > kMostCapacity) grown = kMostCapacity;
        auto* data = static_cast<uint8_t*>(AlignedAlloc(grown, 64));
        if (data == nullptr) {
            frame.overflowed = true;
            Keep(MUXORA_E_RESOURCE);
            return;
        }
        if (frame.length > 0) MemCopy(data, frame.data, frame.length);
        AlignedFree(frame.data);
        frame.data = data;
        frame.capacity = grown;
    }
    if (frame.widening) {
        CopyWidening(frame, bytes, length);
    } else {
        MemCopy(frame.data + frame.length, bytes, length);
        frame.length = need;
    }
}

// Whether the unit whose start code lies at `at` in the frame gets a zero
// byte there: SEI, parameter sets, delimiters and the first slice get
// four-byte start codes, which readers that walk 00 00 00 01 need. The
// first slice ends the widening; so does a full record, the frame then
// having no slice in time.
bool TsParser::WidenAt(FrameAssembly& frame, uint32_t at, uint32_t nalType, bool fourBytes) {
    // The record bounds the widening even where the stop below is missed.
    const bool widen =
        WidensStartCode(nalType) && !fourBytes && frame.widenedCount < kTsMaxWidenedCodes;
    if (widen) frame.widenedAt[frame.widenedCount++] = at;
    if (IsSlice(nalType)) {
        frame.sliceSeen = true;
        frame.widening = false;
    } else if (frame.widenedCount == kTsMaxWidenedCodes) {
        frame.widening = false;
    }
    return widen;
}

// Copies payload behind the frame, a zero byte in front of each 00 00 01
// that WidenAt picks. A code may have begun in the frame's last bytes.
void TsParser::CopyWidening(FrameAssembly& frame, const uint8_t* bytes, uint32_t length) {
    uint8_t* out = frame.data;
    uint32_t end = frame.length;
    // The frame's last three bytes and the payload's first three: a code
    // that begins in the frame has its type byte in the payload.
    uint8_t seam[6];
    const uint32_t back = end < 3 ? end : 3;
    const uint32_t ahead = length < 3 ? length : 3;
    MemCopy(seam, out + end - back, back);
    MemCopy(seam + back, bytes, ahead);
    for (uint32_t i = 0; i < back && i + 4 <= back + ahead; ++i) {
        if (GetU24BE(seam + i) != 0x000001) continue;
        const uint32_t code = end - back + i;
        const bool fourBytes = code > 0 && out[code - 1] == 0x00;
        if (WidenAt(frame, code, seam[i + 3] & 0x1F, fourBytes)) {
            MemMove(out + code + 1, out + code, end - code);
            out[code] = 0x00;
            ++end;
        }
        break;  // codes do not overlap
    }
    uint32_t copied = 0;
    for (uint32_t from = 0; frame.widening;) {
        const ptrdiff_t found = FindStartCode3From(bytes, length, from);
        if (found < 0) break;
        const auto code = static_cast<uint32_t>(found);
        const bool fourBytes = code > 0 ? bytes[code - 1] == 0x00 : end > 0 && out[end - 1] == 0x00;
        if (WidenAt(frame, end + code - copied, bytes[code + 3] & 0x1F, fourBytes)) {
            MemCopy(out + end, bytes + copied, code - copied);
            end += code - copied;
            out[end++] = 0x00;
            copied = code;
        }
        from = code + 3;
    }
    MemCopy(out + end, bytes + copied, length - copied);
    frame.length = end + length - copied;
}

void TsParser::Drop(FrameAssembly& frame) {
    frame.pending = false;
    frame.complete = false;
    frame.overflowed = false;
    frame.cut = false;
    frame.pesLeft = 0;
    frame.length = 0;
    frame.widening = false;
    frame.widenedCount = 0;
}

// A frame whose PES came short of its declared length was cut off.
void TsParser::FinishPending(FrameAssembly& frame, bool video) {
    if (frame.pesLeft > 0) frame.cut = true;
    if (frame.suspect && !frame.cut) DebugTrace("Muxora: ts frame after a counter break goes on\n");
    if (frame.overflowed || frame.cut) {
        if (video && !program_.own) ++foreignFrameCount_;
        if (!video) BreakAudioFrames();
    } else if (video) {
        if (FinishVideoFrame(frame)) {
            if (iFrameSeen_) {
                Deliver(frame);
            } else {
                DropBeforeKey(frameInfo_.frameType);
            }
        }
        Drop(frame);
        if (audio_.pending && audio_.complete) FinishPending(audio_, false);
        return;
    } else {
        FinishAudioFrame(frame);
        // Audio waits for the first I frame; one begun before it counts.
        const bool keyBefore = video_.pending && video_.order < frame.order && video_.randomAccess;
        DeliverAudio(frame, iFrameSeen_ || keyBefore || !program_.hasVideo);
    }
    Drop(frame);
}

// AAC (ADTS) and MPEG audio go on a frame at a time, several to a PES in
// other writers' streams, a frame's bytes possibly in two: the first frame
// that begins in a PES has its PTS, the ones behind it follow by their
// sample counts. AAC goes on raw, without its ADTS header. Our own streams
// carry one MPEG audio frame a PES, as it was handed in. Before the first I
// frame the frames are counted as left out.
void TsParser::DeliverAudio(FrameAssembly& frame, bool handOn) {
    const uint32_t codec = AudioCodecForStreamType(program_.audioStreamType);
    if (codec != AC_AAC && (codec != AC_MPEG || program_.own)) {
        if (handOn) {
            Deliver(frame);
        } else {
            DropBeforeKey(FRAME_AUDIO);
        }
        return;
    }
    if (splitterCodec_ != codec) splitter_.Reset(codec);
    splitterCodec_ = codec;
    // The splitter counts modulo 2^32, from the low bits of the output clock.
    const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(frame.time45));
    uint32_t at = 0;
    do {
        at += splitter_.Push(frame.data + at, frame.length - at, at == 0, low);
        AudioFrameSplitter::Frame f;
        while (splitter_.Next(&f)) {
            frameInfo_.timeStamp = MsOf(frame.time45 + static_cast<int32_t>(f.time45k - low));
            if (handOn) {
                Keep(RunFailureOf(HandOnFrame(f.data, f.length, &frameInfo_)));
            } else {
                DropBeforeKey(FRAME_AUDIO);
            }
        }
    } while (at < frame.length);
}

bool TsParser::FinishVideoFrame(FrameAssembly& frame) {
    const bool own = program_.own;
    if (!own) ++foreignFrameCount_;
    uint32_t codec = 0;
    if (!AnalysisCodecFor(program_.videoStreamType, &codec) || frame.length == 0) return false;
    if (!frame.sliceSeen) {
        frame.length = RemoveWidening(frame.data, frame.length, frame.widenedAt, frame.widenedCount);
        frame.widenedCount = 0;
    }
    VideoFrameAnalysis analysis;
    std::memset(&analysis, 0, sizeof analysis);
    if (AnalyzeVideoFrame(codec, frame.data, frame.length, &analysis) != MUXORA_OK) return false;

    StreamValues& v = frame.values;
    if (codec == VC_MPEG4 || codec == VC_H264) {
        const double ticks = analysis.frameRate > 0.0f ? 90000.0 / analysis.frameRate : 0.0;
        if (ticks >= 1.0 && ticks <= 1440000.0) {
            v.video.frameInterval = static_cast<uint32_t>(ticks);
            current_.video.frameInterval = v.video.frameInterval;
        }
        if (!own) v.video.bFrameCount = 0;
    }
    if (analysis.width != 0 && analysis.height != 0) {
        v.video.width = analysis.width;
        v.video.height = analysis.height;
        v.video.interlaced = analysis.interlaced;
        current_.video.width = analysis.width;
        current_.video.height = analysis.height;
        current_.video.interlaced = analysis.interlaced;
    }
    if (analysis.frameType == ANALYSIS_FRAME_I) iFrameSeen_ = true;

    FrameInfo& fi = frameInfo_;
    fi.frameType = FrameTypeFor(analysis.frameType, fi.frameType);
    fi.frameNumber = own ? frame.frameNumber : foreignFrameCount_;
    fi.timeStamp = MsOf(frame.time45);
    fi.width = v.video.width;
    fi.height = v.video.height;
    fi.interlaced = v.video.interlaced;
    fi.bFrameCount = v.video.bFrameCount;
    PutDeviceTime(v.time, &fi);  // a foreign stream's date follows below
    fi.videoAttribute = v.time.descriptorVersion >= 2 ? v.video.attribute : 1;
    const uint32_t interval = v.video.frameInterval != 0 ? v.video.frameInterval
                                                         : kDefaultFrameInterval90k;
    fi.frameInterval = static_cast<float>(interval) / 90.0f;
    if (timeBaseArmed_) {
        timeBaseArmed_ = false;
        firstFrameNumber_ = fi.frameNumber;
        previousTimeStamp_ = fi.timeStamp;
    }
    if (!own) SetForeignTime(fi.timeStamp);
    return true;
}

// A stream without device time counts its time from the first frame: the
// frames since then at the frame interval, plus the time stamp step since
// the last frame divided by 45.
void TsParser::SetForeignTime(uint32_t timeStamp) {
    FrameInfo& fi = frameInfo_;
    const uint32_t frames = fi.frameNumber - firstFrameNumber_;
    int64_t ms = static_cast<int64_t>(static_cast<double>(frames) * fi.frameInterval);
    ms += static_cast<int32_t>(timeStamp - previousTimeStamp_) / 45;
    previousTimeStamp_ = timeStamp;
    if (ms < 0) ms = 0;
    const int64_t seconds = ms / 1000;
    const int64_t minutes = seconds / 60;
    const int64_t hours = minutes / 60;
    fi.year = 0;
    fi.month = 0;
    fi.millisecond = static_cast<uint32_t>(ms % 1000);
    fi.second = static_cast<uint32_t>(seconds % 60);
    fi.minute = static_cast<uint32_t>(minutes % 60);
    fi.hour = static_cast<uint32_t>(hours % 24);
    fi.day = static_cast<uint32_t>(hours / 24);
}

void TsParser::FinishAudioFrame(FrameAssembly& frame) {
    FrameInfo& fi = frameInfo_;
    fi.frameType = FRAME_AUDIO;
    fi.frameNumber = 0xFFFFFFFFu;
    fi.width = 0xFFFFFFFFu;
    fi.height = 0xFFFFFFFFu;
    fi.interlaced = 0xFFFFFFFFu;
    fi.bFrameCount = 0;
    fi.frameInterval = -1.0f;
    fi.year = fi.month = fi.day = fi.hour = fi.minute = fi.second = fi.millisecond = 0xFFFFFFFFu;
    // Audio carries its own presentation time.
    fi.timeStamp = MsOf(frame.time45);
}

void TsParser::Deliver(FrameAssembly& frame) {
    Keep(RunFailureOf(HandOnFrame(frame.data, frame.length, &frameInfo_)));
}

}  // namespace muxora
