#include "formats/rtp/rtp_parser.h"

#include <cstring>

#include "codec/h264_analysis.h"
#include "codec/mpeg4_analysis.h"
#include "codec/start_code.h"
#include "formats/rtp/rtp_h264_payload.h"

namespace muxora {

namespace {

constexpr uint32_t kExtensionProfileDevice = 0x4000;
constexpr uint32_t kMinExtensionForValue = 6;

// How the payload of each audio codec is handed on.
enum AudioClock : uint8_t {
    CLOCK_8K,      // RTP time stamp / 8
    CLOCK_16K,     // / 16
    CLOCK_90K,     // / 90
    CLOCK_SAMPLE,  // the payload's clock: RtpAudioClockRate
    CLOCK_RAW,     // the RTP time stamp itself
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

// Nothing goes on from here: the packer may be gone already.
RtpParser::~RtpParser() { Release(); }

uint32_t RtpParser::Init() {
    Release();
    if (frame_.Init() != MUXORA_OK || private_.Init() != MUXORA_OK) {
        Release();
        return MUXORA_E_RESOURCE;
    }
    return MUXORA_OK;
}

uint32_t RtpParser::Release() {
    frame_.Release();
    private_.Release();
    heldAudio_.Release();
    return MUXORA_OK;
}

uint32_t RtpParser::OpenSourceFile(const char*) { return MUXORA_E_SUPPORT; }

// The descriptors seen so far and the video descriptor's values survive.
// A failed write of the last frame is the answer.
uint32_t RtpParser::Stop() {
    uint32_t rc = FinishHeldFrame();
    // No picture came: the audio that waited for one goes on.
    const uint32_t audio = packer_ != nullptr ? DeliverHeldAudio() : MUXORA_OK;
    heldAudio_.Clear();
    if (rc == MUXORA_OK) rc = audio;
    state_ = STAGE_STOPPED;
    frame_.Clear();
    private_.Stop();
    expectedSequence_ = 0xFFFF;
    sequenceSeen_ = false;
    frameTimeStamp_ = 0;
    frame_.discarding = false;
    record_ = RtpFrameRecord{};
    iFrameSeen_ = false;
    info_ = FrameInfo{};
    frameExtension_ = 0;
    mpeg2PictureType_ = 0;
    return RunFailureOf(rc);
}

// The stream ends before the marker of the frame being gathered: its whole
// units go on as that marker would have sent them, a unit cut short does
// not. JPEG and device frames are whole only with their last packet.
uint32_t RtpParser::FinishHeldFrame() {
    if (frame_.size() == 0 || frame_.discarding || !frame_.TrimToWhole()) return MUXORA_OK;
    extensionValue_ = frameExtension_;
    bool noPicture = false;
    switch (header_.videoCodec) {
        case VC_H264:
        case VC_MPEG4: return FinishCodedFrame(&noPicture);
        case VC_MPEG2: return FinishSignalledFrame(Mpeg2FrameKind(mpeg2PictureType_));
        default: return MUXORA_OK;
    }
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
        frame_.Clear();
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
    const bool gap = sequenceSeen_ && expectedSequence_ != view.sequence;
    if (expectedSequence_ != view.sequence) {
        frame_.Clear();
        expectedSequence_ = view.sequence;
        frame_.discarding = sequenceSeen_;  // the first packet of a run breaks no frame
    }
    sequenceSeen_ = true;
    uint32_t timeStamp = view.timeStamp / 90;
    uint32_t finished = MUXORA_OK;
    if (timeStamp != frameTimeStamp_) {
        frame_.discarding = false;  // a new frame begins
        if (frame_.size() > 0) {
            bool noPicture = false;
            finished = FinishCodedFrame(&noPicture);
            if (!(noPicture && header_.videoCodec == VC_H264)) frame_.Clear();
            if (noPicture) finished = MUXORA_OK;
        }
        frameTimeStamp_ = timeStamp;
    }
    if (frame_.discarding) {
        if (view.marker) frame_.discarding = false;  // the broken frame ends here
        return finished;
    }
    if (gap) frame_.Break();  // the packets lost may have begun this frame
    frameExtension_ = extensionValue_;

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
        frame_.Clear();
        return MUXORA_E_PRECONDITION;
    }
    if (view.paddingCount > 9) {
        record_.ReadPaddingDeviceTime(packet + view.payloadEnd, frameTimeStamp_);
    }

    uint32_t rc = TakeH264Payload(payload, n, extensionValue_ != 0, &frame_);
    if (rc != MUXORA_OK) return rc;

    if (view.marker && frame_.size() > 0) {
        bool noPicture = false;
        rc = FinishCodedFrame(&noPicture);
        if (noPicture) return MUXORA_OK;  // parameter sets wait for their picture
        frame_.Clear();
    }
    return rc;
}

// A packet that begins with a start code is taken to carry whole units; one
// that continues a unit from the packet before leaves the frame whole only
// with its marker.
uint32_t RtpParser::InputMpeg4(const RtpPacketView& view, const uint8_t* payload, uint32_t n) {
    uint32_t rc = frame_.AppendPacket(payload, n, FindStartCode3(payload, n) == 0);
    if (rc != MUXORA_OK || !view.marker || frame_.size() == 0) return rc;
    bool noPicture = false;
    rc = FinishCodedFrame(&noPicture);
    frame_.Clear();
    return rc;
}

// ---- Finishing frames ------------------------------------------------------

uint32_t RtpParser::FinishCodedFrame(bool* noPicture) {
    *noPicture = false;
    VideoFrameAnalysis analysis{};
    uint32_t kind = frame_.nalKind;
    if (extensionValue_ == 0) {
        uint32_t rc = AnalyzeVideoFrame(header_.videoCodec, frame_.data(), frame_.size(), &analysis);
        if (rc != MUXORA_OK) {
            *noPicture = rc == MUXORA_E_SUPPORT;
            return rc;
        }
        kind = analysis.frameType;
    } else if (kind == KIND_NONE) {
        *noPicture = true;
        return MUXORA_E_SUPPORT;
    }

    uint8_t* data = frame_.data();
    uint32_t n = frame_.size();
    if (kind == KIND_B || kind == KIND_P) {
        if (!iFrameSeen_) {
            DropBeforeKey(kind == KIND_B ? FRAME_B : FRAME_P);
            return MUXORA_E_PRECONDITION;
        }
    } else if (kind == KIND_I) {
        bool withConfig = false;
        const uint32_t configSize = private_.configurationSize();
        if (configSize > 0 && frame_.size() >= 5) {
            uint32_t first = GetU32BE(frame_.data());
            withConfig = header_.videoCodec == VC_MPEG4
                             ? first == 0x1B6 || first == 0x1B3
                             : first == 1 && (frame_.data()[4] & 0x1F) == H264_NAL_IDR;
        }
        if (withConfig) {
            data = frame_.Front(configSize);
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
            record_.bFrameCount = AnnouncedBFrameCount();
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
            record_.bFrameCount = AnnouncedBFrameCount();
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

// The count the video descriptor announced; 0 without one.
uint32_t RtpParser::AnnouncedBFrameCount() const {
    return private_.videoDescriptorSeen() ? private_.video().bFrameCount : 0;
}

uint32_t RtpParser::FillFrameInfo() {
    return record_.Fill(&info_, private_.video(), extensionValue_);
}

uint32_t RtpParser::DeliverVideo(const uint8_t* data, uint32_t n) {
    if (packer_ == nullptr) return MUXORA_E_PRECONDITION;
    if (heldAudio_.count() != 0) {
        const FrameInfo picture = info_;
        uint32_t rc = DeliverHeldAudio();
        info_ = picture;
        if (rc != MUXORA_OK) return rc;
    }
    return HandOnFrame(data, n, &info_);
}

// In arrival order, each with its packet's extension value.
uint32_t RtpParser::DeliverHeldAudio() {
    uint32_t failure = MUXORA_OK;
    const uint32_t extension = extensionValue_;
    for (uint32_t i = 0; i < heldAudio_.count(); ++i) {
        const RtpHeldAudio::Frame f = heldAudio_.At(i);
        extensionValue_ = f.extension;
        const uint32_t rc = RunFailureOf(Deliver(f.data, f.length, FRAME_AUDIO, f.timeStamp));
        if (failure == MUXORA_OK) failure = rc;
    }
    extensionValue_ = extension;
    heldAudio_.Clear();
    return failure;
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
    return HandOnFrame(data, n, &info_);
}

// ---- Motion JPEG, MPEG-2 and device video ------------------------------------

uint32_t RtpParser::InputJpeg(const RtpPacketView& view, const uint8_t* payload, uint32_t n) {
    bool complete = false;
    uint32_t rc = jpeg_.Take(payload, n, view.marker, &frame_, &complete);
    if (!complete) return rc;
    record_.Begin(KIND_I, frameTimeStamp_);
    record_.width = jpeg_.width();
    record_.height = jpeg_.height();
    rc = FillFrameInfo();
    iFrameSeen_ = true;
    if (rc == MUXORA_OK) rc = DeliverVideo(frame_.data(), frame_.size());
    frame_.Clear();
    return rc;
}

uint32_t RtpParser::Mpeg2FrameKind(uint32_t pictureType) const {
    return pictureType == 1 ? KIND_I : pictureType == 2 ? KIND_P : record_.kind;
}

uint32_t RtpParser::InputMpeg2(const RtpPacketView& view, const uint8_t* payload, uint32_t n) {
    // RFC 2250, 3.4 video-specific header, byte 2: AN N S B E and the
    // picture type. B and E together: the packet holds whole slices (and
    // the headers in front of the first).
    if (n < 4) return MUXORA_E_PRECONDITION;
    constexpr uint8_t kBeginsSlice = 0x10, kEndsSlice = 0x08;
    mpeg2PictureType_ = payload[2] & 7;
    const bool wholeSlices = (payload[2] & (kBeginsSlice | kEndsSlice)) == (kBeginsSlice | kEndsSlice);
    uint32_t rc = frame_.AppendPacket(payload + 4, n - 4, wholeSlices);
    if (rc != MUXORA_OK || !view.marker || frame_.size() == 0) return rc;
    return FinishSignalledFrame(Mpeg2FrameKind(mpeg2PictureType_));
}

uint32_t RtpParser::InputDeviceVideo(const RtpPacketView& view, const uint8_t* payload,
                                     uint32_t n) {
    if (n < 4) return MUXORA_E_PRECONDITION;
    uint32_t rc = frame_.Append(payload, n);
    if (rc != MUXORA_OK || !view.marker || frame_.size() == 0) return rc;
    uint32_t kind = record_.kind;
    switch (DeviceFrameKindOf(frame_.data(), frame_.size())) {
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
                 ? DeliverVideo(frame_.data(), frame_.size())
                 : MUXORA_E_PRECONDITION;
        if (!iFrameSeen_) DropBeforeKey(kind == KIND_B ? FRAME_B : FRAME_P);
    }
    frame_.Clear();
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
            timeStamp = RtpAudioMs(view.timeStamp,
                                   RtpAudioClockRate(*FindRtpAudioPayload(header_.audioCodec),
                                                     header_.audioSampleRate));
            break;
        case CLOCK_RAW: break;
    }
    // Audio ahead of the first I frame waits for it; without video no I
    // frame comes to wait for. What the store cannot keep is left out.
    if (!iFrameSeen_ && header_.videoCodec != VC_NONE) {
        RtpHeldAudio::Frame held;
        held.data = payload + rule->skip;
        held.length = n - rule->skip;
        held.timeStamp = timeStamp;
        held.extension = extensionValue_;
        uint32_t gaveWay = 0;
        const bool kept = heldAudio_.Hold(held, &gaveWay);
        for (uint32_t i = 0; i < gaveWay + (kept ? 0 : 1); ++i) DropBeforeKey(FRAME_AUDIO);
        return kept ? MUXORA_OK : MUXORA_E_PRECONDITION;
    }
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
