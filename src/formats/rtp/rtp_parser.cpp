#include "formats/rtp/rtp_parser.h"

#include <cstring>

#include "codec/h264_analysis.h"
#include "codec/mpeg4_analysis.h"
#include "codec/start_code.h"
#include "core/platform/platform.h"

namespace muxora {

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr uint32_t kNalStapA = 24;
constexpr uint32_t kNalFuA = 28;
constexpr uint32_t kExtensionProfileDevice = 0x4000;
constexpr uint32_t kMinExtensionForValue = 6;

// How the payload of each audio codec is handed on.
enum AudioClock : uint8_t {
    CLOCK_8K,         // RTP time stamp / 8
    CLOCK_16K,        // / 16
    CLOCK_90K,        // / 90
    CLOCK_SAMPLE,     // x 1000 / audioSampleRate
    CLOCK_RAW,        // the RTP time stamp itself
};
struct AudioRule {
    uint16_t audioCodec;
    uint8_t skip;  // bytes in front of the frame
    AudioClock clock;
};
constexpr AudioRule kAudioRules[] = {
    {AC_G711U, 0, CLOCK_8K},   {AC_G711A, 0, CLOCK_8K},  {0x3000, 1, CLOCK_8K},
    {AC_G722, 0, CLOCK_16K},   {0x1011, 0, CLOCK_16K},   {0x1012, 0, CLOCK_16K},
    {0x1013, 0, CLOCK_16K},    {AC_MPEG, 4, CLOCK_90K},  {AC_AAC, 4, CLOCK_SAMPLE},
    {0x7260, 0, CLOCK_RAW},    {0x7261, 0, CLOCK_RAW},   {0x7262, 0, CLOCK_RAW},
};

const AudioRule* FindAudioRule(uint32_t audioCodec) {
    for (const AudioRule& r : kAudioRules) {
        if (r.audioCodec == audioCodec) return &r;
    }
    return nullptr;
}

enum PayloadClass { PAYLOAD_UNKNOWN, PAYLOAD_AUDIO, PAYLOAD_VIDEO, PAYLOAD_PRIVATE };
struct PayloadKind {
    uint8_t payloadType;
    PayloadClass kind;
};
constexpr PayloadKind kPayloadKinds[] = {
    {0, PAYLOAD_AUDIO},   {8, PAYLOAD_AUDIO},   {14, PAYLOAD_AUDIO},  {98, PAYLOAD_AUDIO},
    {102, PAYLOAD_AUDIO}, {103, PAYLOAD_AUDIO}, {104, PAYLOAD_AUDIO}, {26, PAYLOAD_VIDEO},
    {32, PAYLOAD_VIDEO},  {35, PAYLOAD_VIDEO},  {96, PAYLOAD_VIDEO},  {99, PAYLOAD_VIDEO},
    {105, PAYLOAD_VIDEO}, {113, PAYLOAD_VIDEO}, {112, PAYLOAD_PRIVATE},
};

PayloadClass ClassifyPayload(uint32_t payloadType) {
    for (const PayloadKind& k : kPayloadKinds) {
        if (k.payloadType == payloadType) return k.kind;
    }
    return PAYLOAD_UNKNOWN;
}

uint32_t KindOfNalHeader(uint8_t header) {
    return (header & 0x1F) == H264_NAL_IDR ? 3u : 2u;
}

// Offset of the first 00 00 01 20 (a video object layer), or -1.
ptrdiff_t FindMpeg4Vol(const uint8_t* data, uint32_t n) {
    size_t pos = 0;
    while (pos < n) {
        ptrdiff_t at = FindStartCode3(data + pos, n - pos);
        if (at < 0) return -1;
        size_t code = pos + static_cast<size_t>(at);
        if (data[code + 3] == MPEG4_VOL_FIRST) return static_cast<ptrdiff_t>(code);
        pos = code + 3;
    }
    return -1;
}

}  // namespace

RtpParser::RtpParser() = default;

RtpParser::~RtpParser() {
    Stop();
    Release();
}

uint32_t RtpParser::Init() {
    Release();
    allocation_ = static_cast<uint8_t*>(AlignedAlloc(kConfigCapacity + kFrameCapacity + 2, 64));
    if (allocation_ == nullptr || private_.Init() != MUXORA_OK) {
        Release();
        return MUXORA_E_RESOURCE;
    }
    frame_ = allocation_ + kConfigCapacity;
    return MUXORA_OK;
}

uint32_t RtpParser::Release() {
    AlignedFree(allocation_);
    private_.Release();
    allocation_ = frame_ = nullptr;
    frameFill_ = 0;
    return MUXORA_OK;
}

uint32_t RtpParser::SetTargetPacker(TargetPacker* packer) {
    packer_ = packer;
    return MUXORA_OK;
}

uint32_t RtpParser::SetMediaInfo(const void* header, uint32_t targetType) {
    if (header == nullptr) return MUXORA_E_PARA;
    std::memcpy(&header_, header, MUXORA_HEADER_SIZE);
    targetType_ = targetType;
    return MUXORA_OK;
}

uint32_t RtpParser::OpenSourceFile(const char*) { return MUXORA_E_SUPPORT; }

uint32_t RtpParser::Start(uint32_t state) {
    state_ = state;
    return MUXORA_OK;
}

uint32_t RtpParser::GetPercent(uint32_t* percent) {
    if (percent == nullptr) return MUXORA_E_PARA;
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    *percent = 0xFFFFFFFF;
    return MUXORA_E_SUPPORT;
}

// The descriptors seen so far and the video descriptor's values survive.
uint32_t RtpParser::Stop() {
    state_ = STAGE_STOPPED;
    ClearFrame();
    private_.Stop();
    expectedSequence_ = 0xFFFF;
    sequenceSeen_ = false;
    frameTimeStamp_ = 0;
    discarding_ = false;
    record_ = RtpFrameRecord{};
    iFrameSeen_ = false;
    info_ = FrameInfo{};
    return MUXORA_OK;
}

void RtpParser::ClearFrame() {
    frameFill_ = 0;
    nalKind_ = KIND_NONE;
}

uint32_t RtpParser::Append(const uint8_t* data, uint32_t n) {
    if (frame_ == nullptr) return MUXORA_E_PRECONDITION;
    if (n > kFrameCapacity - frameFill_) {
        // A frame that cannot be held whole is not handed on in part.
        ClearFrame();
        discarding_ = true;
        return MUXORA_E_OVERFLOW;
    }
    std::memcpy(frame_ + frameFill_, data, n);
    frameFill_ += n;
    return MUXORA_OK;
}

// ---- Packets ---------------------------------------------------------------

uint32_t RtpParser::InputData(uint32_t, const uint8_t* packet, uint32_t length) {
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    if (packet == nullptr || length < kRtpHeaderSize || length > kFrameCapacity) {
        return MUXORA_E_PARA;
    }
    RtpPacketView view;
    ReadResult status = ReadRtpHeader(packet, length, &view);
    extensionValue_ = 0;
    if (status != ReadResult::kOk) {
        ClearFrame();
        return MUXORA_OK;
    }
    if (view.extensionData != nullptr && view.extensionProfile == kExtensionProfileDevice &&
        view.extensionSize >= kMinExtensionForValue && view.extensionData[0] == 0x80) {
        extensionValue_ = view.extensionData[5] >> 4;
    }
    if (view.payloadType == kRtpPayloadPrivate && !view.extension) return MUXORA_E_PRECONDITION;
    if (view.payloadType > kRtpPayloadDeviceVideo) return MUXORA_E_SUPPORT;

    const uint8_t* payload = packet + view.payloadStart;
    uint32_t n = view.payloadEnd - view.payloadStart;
    switch (ClassifyPayload(view.payloadType)) {
        case PAYLOAD_AUDIO: return InputAudio(view, payload, n);
        case PAYLOAD_VIDEO: return InputVideo(view, packet);
        case PAYLOAD_PRIVATE: return InputPrivate(view, payload, n);
        default: return MUXORA_E_SUPPORT;
    }
}

uint32_t RtpParser::InputVideo(const RtpPacketView& view, const uint8_t* packet) {
    if (view.payloadType == kRtpPayloadDeviceVideo) {
        header_.videoCodec = VC_DEVICE;
    } else if (header_.videoCodec == VC_DEVICE) {
        header_.videoCodec = VC_H264;
    }
    ++expectedSequence_;
    if (expectedSequence_ != view.sequence) {
        ClearFrame();
        expectedSequence_ = view.sequence;
        discarding_ = sequenceSeen_;  // the first packet of a run breaks no frame
    }
    sequenceSeen_ = true;
    uint32_t timeStamp = view.timeStamp / 90;
    uint32_t finished = MUXORA_OK;
    if (timeStamp != frameTimeStamp_) {
        discarding_ = false;  // a new frame begins
        if (frameFill_ > 0) {
            bool noPicture = false;
            finished = FinishCodedFrame(&noPicture);
            if (!(noPicture && header_.videoCodec == VC_H264)) ClearFrame();
            if (noPicture) finished = MUXORA_OK;
        }
        frameTimeStamp_ = timeStamp;
    }
    if (discarding_) {
        if (view.marker) discarding_ = false;  // the broken frame ends here
        return finished;
    }

    const uint8_t* payload = packet + view.payloadStart;
    uint32_t n = view.payloadEnd - view.payloadStart;
    uint32_t rc;
    switch (header_.videoCodec) {
        case VC_H264: rc = InputH264(view, packet); break;
        case VC_MPEG4: rc = InputMpeg4(view, payload, n); break;
        case VC_MJPEG: rc = InputJpeg(view, payload, n); break;
        case VC_MPEG2: rc = InputMpeg2(view, payload, n); break;
        case VC_DEVICE: rc = InputDeviceVideo(view, payload, n); break;
        default: rc = MUXORA_E_SUPPORT; break;
    }
    return finished != MUXORA_OK ? finished : rc;
}

uint32_t RtpParser::InputH264(const RtpPacketView& view, const uint8_t* packet) {
    const uint8_t* payload = packet + view.payloadStart;
    uint32_t n = view.payloadEnd - view.payloadStart;
    if (n < 1) {
        ClearFrame();
        return MUXORA_E_PRECONDITION;
    }
    if (view.paddingCount > 9) record_.ReadPaddingDeviceTime(packet + view.payloadEnd, frameTimeStamp_);

    uint32_t rc = MUXORA_OK;
    uint32_t type = payload[0] & 0x1F;
    if (type == kNalStapA) {
        rc = StoreAggregate(payload, n);
    } else if (type == kNalFuA) {
        if (n < 2) {
            ClearFrame();
            return MUXORA_OK;
        }
        uint8_t indicator = payload[0], fu = payload[1];
        bool start = (fu & 0x80) != 0, end = (fu & 0x40) != 0;
        if (start && !end) {
            uint8_t header = static_cast<uint8_t>((indicator & 0xE0) | (fu & 0x1F));
            rc = Append(kStartCode, sizeof kStartCode);
            if (rc == MUXORA_OK && extensionValue_ == 0) rc = Append(&header, 1);
            if (extensionValue_ != 0) nalKind_ = KindOfNalHeader(header);
        }
        if (rc == MUXORA_OK) rc = Append(payload + 2, n - 2);
    } else {
        rc = StoreNalUnit(payload, n);
    }
    if (rc != MUXORA_OK) return rc;

    if (view.marker && frameFill_ > 0) {
        bool noPicture = false;
        rc = FinishCodedFrame(&noPicture);
        if (noPicture) return MUXORA_OK;  // parameter sets wait for their picture
        ClearFrame();
    }
    return rc;
}

// A NAL unit without its start code; SEI and access unit delimiters are left out.
uint32_t RtpParser::StoreNalUnit(const uint8_t* nal, uint32_t n) {
    uint32_t type = nal[0] & 0x1F;
    if (type == H264_NAL_SEI || type == H264_NAL_AUD) return MUXORA_OK;
    uint32_t rc = Append(kStartCode, sizeof kStartCode);
    if (extensionValue_ != 0) {
        nalKind_ = KindOfNalHeader(nal[0]);
        ++nal;
        --n;
    }
    return rc == MUXORA_OK ? Append(nal, n) : rc;
}

// STAP-A (RFC 6184, 5.7.1): 16-bit sizes, each followed by one NAL unit.
uint32_t RtpParser::StoreAggregate(const uint8_t* payload, uint32_t n) {
    ByteReader r(payload + 1, n - 1);
    while (r.remaining() > 0) {
        uint32_t size = r.U16BE();
        const uint8_t* nal = r.Take(size);
        if (!r.ok() || size == 0) {
            ClearFrame();
            return MUXORA_OK;
        }
        uint32_t rc = StoreNalUnit(nal, size);
        if (rc != MUXORA_OK) return rc;
    }
    return MUXORA_OK;
}

uint32_t RtpParser::InputMpeg4(const RtpPacketView& view, const uint8_t* payload, uint32_t n) {
    uint32_t rc = Append(payload, n);
    if (rc != MUXORA_OK || !view.marker || frameFill_ == 0) return rc;
    bool noPicture = false;
    rc = FinishCodedFrame(&noPicture);
    ClearFrame();
    return rc;
}

// ---- Finishing frames ------------------------------------------------------

uint32_t RtpParser::FinishCodedFrame(bool* noPicture) {
    *noPicture = false;
    VideoFrameAnalysis analysis{};
    uint32_t kind = nalKind_;
    if (extensionValue_ == 0) {
        uint32_t rc = AnalyzeVideoFrame(header_.videoCodec, frame_, frameFill_, &analysis);
        if (rc != MUXORA_OK) {
            *noPicture = rc == MUXORA_E_SUPPORT;
            return rc;
        }
        kind = analysis.frameType;
    } else if (kind == KIND_NONE) {
        *noPicture = true;
        return MUXORA_E_SUPPORT;
    }

    uint8_t* data = frame_;
    uint32_t n = frameFill_;
    if (kind == KIND_B || kind == KIND_P) {
        if (!iFrameSeen_) return MUXORA_E_PRECONDITION;
    } else if (kind == KIND_I) {
        bool withConfig = false;
        const uint32_t configSize = private_.configurationSize();
        if (configSize > 0 && frameFill_ >= 5) {
            uint32_t first = GetU32BE(frame_);
            withConfig = header_.videoCodec == VC_MPEG4
                             ? first == 0x1B6 || first == 0x1B3
                             : first == 1 && (frame_[4] & 0x1F) == H264_NAL_IDR;
        }
        if (withConfig) {
            data = frame_ - configSize;
            n += configSize;
            std::memcpy(data, private_.configuration(), configSize);
        }
        TakeIFrameProperties(data, n, withConfig, analysis);
        iFrameSeen_ = true;
    } else {
        return MUXORA_E_SUPPORT;
    }
    record_.Begin(kind, frameTimeStamp_);
    if (private_.videoDescriptorSeen()) record_.interlaced = private_.video().interlaced;
    uint32_t rc = FillFrameInfo();
    if (rc != MUXORA_OK) return rc;
    return DeliverVideo(data, n);
}

// Size, interlace and interval of an I frame: from the VOL (MPEG-4) or from
// the SPS in the configuration bytes put in front (H.264), else from the
// frame analysis.
void RtpParser::TakeIFrameProperties(const uint8_t* data, uint32_t n, bool withConfig,
                                     const VideoFrameAnalysis& a) {
    if (header_.videoCodec == VC_MPEG4) {
        ptrdiff_t vol = FindMpeg4Vol(data, n);
        Mpeg4VolInfo v{};
        if (vol >= 0 && ParseMpeg4Vol(data + vol, n - vol, &v)) {
            record_.width = v.width;
            record_.height = v.height;
            record_.interlaced = v.interlaced;
            record_.bFrameCount = 0;
            float rate = v.frameIntervalMs > 0.0f ? 1000.0f / v.frameIntervalMs : 0.0f;
            if (rate > 0.0f && rate < 100.0f) record_.intervalMs = 1000.0f / rate;
            return;
        }
    } else if (withConfig) {
        H264SpsInfo sps{};
        if (ParseH264Sps(data, n, &sps)) {
            record_.width = sps.width;
            record_.height = sps.height;
            record_.interlaced = sps.interlaced;
            record_.bFrameCount = 0;
            if (sps.frameRate > 0.05f && sps.frameRate < 70.0f) {
                record_.intervalMs = 1000.0f / sps.frameRate;
            }
            return;
        }
    }
    if (a.width != 0 && a.height != 0) {
        record_.width = a.width;
        record_.height = a.height;
        record_.interlaced = a.interlaced;
    }
    if (a.frameRate > 0.05f && a.frameRate < 70.0f) record_.intervalMs = 1000.0f / a.frameRate;
}

uint32_t RtpParser::FillFrameInfo() {
    return record_.Fill(&info_, private_.video(), extensionValue_);
}

uint32_t RtpParser::DeliverVideo(const uint8_t* data, uint32_t n) {
    if (packer_ == nullptr) return MUXORA_E_PRECONDITION;
    return packer_->InputFrame(data, n, &info_);
}

// Audio and private frames keep the video fields of the last frame.
uint32_t RtpParser::Deliver(const uint8_t* data, uint32_t n, uint32_t frameType,
                            uint32_t timeStamp) {
    if (packer_ == nullptr) return MUXORA_E_PRECONDITION;
    info_.frameType = frameType;
    info_.frameNumber = 0xFFFFFFFF;
    info_.frameInterval = 40.0f;
    info_.timeStamp = timeStamp;
    info_.scrambling = extensionValue_;
    return packer_->InputFrame(data, n, &info_);
}

// ---- Motion JPEG, MPEG-2 and device video ------------------------------------

uint32_t RtpParser::InputJpeg(const RtpPacketView& view, const uint8_t* payload, uint32_t n) {
    // RFC 2435 main header: type-specific, fragment offset (24 bits), type,
    // Q, width / 8, height / 8.
    if (n < 8) return MUXORA_E_PRECONDITION;
    uint32_t offset = GetU24BE(payload + 1);
    uint32_t q = payload[5];
    uint32_t width = payload[6] * 8u, height = payload[7] * 8u;
    if (width != 0 && height != 0) {
        jpegWidth_ = width;
        jpegHeight_ = height;
    } else if (jpegWidth_ == 0 || jpegHeight_ == 0) {
        return MUXORA_E_PRECONDITION;
    }
    const uint8_t* data = payload + 8;
    uint32_t left = n - 8;
    if (offset == 0) {
        uint8_t luma[kJpegTableSize], chroma[kJpegTableSize];
        if (q >= 128) {
            uint32_t rc = ReadJpegTables(data, left);
            if (rc != MUXORA_OK) {
                ClearFrame();
                return rc;
            }
            std::memcpy(luma, jpegLuma_, sizeof luma);
            std::memcpy(chroma, jpegChroma_, sizeof chroma);
        } else {
            ScaleJpegQuantTables(q, luma, chroma);
        }
        WriteJpegHeader(frame_, jpegWidth_, jpegHeight_, luma, chroma);
        frameFill_ = kJpegHeaderSize;
    } else if (frameFill_ == 0) {
        return MUXORA_OK;  // a fragment whose frame start is missing
    }
    uint32_t rc = Append(data, left);
    if (rc != MUXORA_OK || !view.marker) return rc;

    if (frameFill_ < 2 || GetU16BE(frame_ + frameFill_ - 2) != 0xFFD9) {
        PutU16BE(frame_ + frameFill_, 0xFFD9);  // EOI; the buffer keeps room for it
        frameFill_ += 2;
    }
    record_.Begin(KIND_I, frameTimeStamp_);
    record_.width = jpegWidth_;
    record_.height = jpegHeight_;
    rc = FillFrameInfo();
    iFrameSeen_ = true;
    if (rc == MUXORA_OK) rc = DeliverVideo(frame_, frameFill_);
    ClearFrame();
    return rc;
}

// RFC 2435, 3.1.8: quantization table header of Q 128 to 255 at offset 0;
// a table length of 0 reuses the tables of an earlier frame.
uint32_t RtpParser::ReadJpegTables(const uint8_t*& data, uint32_t& n) {
    ByteReader r(data, n);
    r.Skip(1);  // MBZ
    uint32_t precision = r.U8();
    uint32_t length = r.U16BE();
    const uint8_t* tables = r.Take(length);
    if (!r.ok()) return MUXORA_E_PRECONDITION;
    if (length == 0) {
        if (!jpegTablesHeld_) return MUXORA_E_PRECONDITION;
    } else {
        // 8-bit tables only: one for luminance, the next (or the same) for chrominance.
        if ((precision & 3) != 0 || length < kJpegTableSize) return MUXORA_E_PRECONDITION;
        std::memcpy(jpegLuma_, tables, kJpegTableSize);
        const uint8_t* second = length >= 2 * kJpegTableSize ? tables + kJpegTableSize : tables;
        std::memcpy(jpegChroma_, second, kJpegTableSize);
        jpegTablesHeld_ = true;
    }
    data = r.cursor();
    n = static_cast<uint32_t>(r.remaining());
    return MUXORA_OK;
}

uint32_t RtpParser::InputMpeg2(const RtpPacketView& view, const uint8_t* payload, uint32_t n) {
    // RFC 2250 video-specific header: the picture type in the low bits of byte 2.
    if (n < 4) return MUXORA_E_PRECONDITION;
    uint32_t pictureType = payload[2] & 7;
    uint32_t rc = Append(payload + 4, n - 4);
    if (rc != MUXORA_OK || !view.marker || frameFill_ == 0) return rc;
    uint32_t kind = pictureType == 1 ? KIND_I : pictureType == 2 ? KIND_P : record_.kind;
    return FinishSignalledFrame(kind);
}

uint32_t RtpParser::InputDeviceVideo(const RtpPacketView& view, const uint8_t* payload,
                                     uint32_t n) {
    if (n < 4) return MUXORA_E_PRECONDITION;
    uint32_t rc = Append(payload, n);
    if (rc != MUXORA_OK || !view.marker || frameFill_ == 0) return rc;
    uint32_t kind = record_.kind;
    switch (DeviceFrameKindOf(frame_, frameFill_)) {
        case DeviceFrameKind::kI: kind = KIND_I; break;
        case DeviceFrameKind::kP: kind = KIND_P; break;
        case DeviceFrameKind::kB: kind = KIND_B; break;
        case DeviceFrameKind::kNone: break;
    }
    return FinishSignalledFrame(kind);
}

// MPEG-2 and device frames go on only once both descriptors and an I frame
// have been seen; a frame that may not go on is dropped, not joined to the
// next one.
uint32_t RtpParser::FinishSignalledFrame(uint32_t kind) {
    if (kind == KIND_I) iFrameSeen_ = true;
    record_.Begin(kind, frameTimeStamp_);
    uint32_t rc = FillFrameInfo();
    if (rc == MUXORA_OK) {
        rc = private_.timeDescriptorSeen() && private_.videoDescriptorSeen() && iFrameSeen_
                 ? DeliverVideo(frame_, frameFill_)
                 : MUXORA_E_PRECONDITION;
    }
    ClearFrame();
    return rc;
}

// ---- Audio -------------------------------------------------------------------

uint32_t RtpParser::InputAudio(const RtpPacketView& view, const uint8_t* payload, uint32_t n) {
    const AudioRule* rule = FindAudioRule(header_.audioCodec);
    if (rule == nullptr) return MUXORA_OK;
    if (n < rule->skip) return MUXORA_E_PRECONDITION;
    if (header_.audioCodec == AC_AAC) {
        // One AU header of 16 bits (RFC 3640): 13-bit size, 3-bit index.
        if (GetU16BE(payload) != 16 || (GetU16BE(payload + 2) >> 3) != n - 4) {
            return MUXORA_E_PRECONDITION;
        }
    }
    uint32_t timeStamp = view.timeStamp;
    switch (rule->clock) {
        case CLOCK_8K: timeStamp /= 8; break;
        case CLOCK_16K: timeStamp /= 16; break;
        case CLOCK_90K: timeStamp /= 90; break;
        case CLOCK_SAMPLE:
            if (header_.audioSampleRate == 0) return MUXORA_E_PARA;
            timeStamp = static_cast<uint32_t>(uint64_t{view.timeStamp} * 1000 /
                                              header_.audioSampleRate);
            break;
        case CLOCK_RAW: break;
    }
    if (!iFrameSeen_) return MUXORA_E_PRECONDITION;
    record_.bAllowance = 0;  // no B frame after an audio frame
    return Deliver(payload + rule->skip, n - rule->skip, FRAME_AUDIO, timeStamp);
}

// ---- Private packets -----------------------------------------------------------

uint32_t RtpParser::InputPrivate(const RtpPacketView& view, const uint8_t* payload, uint32_t n) {
    const RtpPrivatePackets::Result r = private_.Input(view, payload, n);
    if (r.deviceTimeRead) record_.TakeDeviceTime(private_.deviceTime());
    if (r.videoRead) record_.bFrameCount = private_.video().bFrameCount;
    if (r.frame != nullptr) return Deliver(r.frame, r.frameLength, FRAME_PRIVATE, view.timeStamp / 90);
    return r.rc;
}

}  // namespace muxora
