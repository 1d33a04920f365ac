/*
 * Sorts private payloads into stored state and frames to hand on. Input first continues an open
 * run; otherwise it reads type and word count, then stores the body through ReadDescriptors or
 * ReadConfiguration, or returns it as a frame. A returned frame points into the caller's payload
 * or into run_, so it must be used before the next packet arrives. Only a run that spans packets
 * needs the buffer from Init.
 */
#include "formats/rtp/rtp_private_packets.h"

#include <cstring>

#include "core/platform/platform.h"

namespace muxora {

namespace {

constexpr uint32_t kPrivateDescriptorsA = 1;
constexpr uint32_t kPrivateDescriptorsB = 2;
constexpr uint32_t kPrivateRun = 9;
constexpr uint32_t kPrivateConfiguration = 4096;
constexpr uint32_t kPassedPrivateTypes[] = {3, 4, 5, 7, 8, 11};
constexpr uint32_t kConfigHexText = 1;
constexpr uint32_t kConfigRaw = 2;
// Tags read in a descriptor body; any other ends it.
constexpr uint32_t kLastKnownTag = 0x45;

bool IsPassedPrivateType(uint32_t type) {
    for (uint32_t t : kPassedPrivateTypes) {
        if (t == type) return true;
    }
    return false;
}

uint32_t HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 255;
}

RtpPrivatePackets::Result Status(uint32_t rc) {
    RtpPrivatePackets::Result r;
    r.rc = rc;
    return r;
}

RtpPrivatePackets::Result Frame(const uint8_t* frame, uint32_t length) {
    RtpPrivatePackets::Result r;
    r.frame = frame;
    r.frameLength = length;
    return r;
}

}  // namespace

RtpPrivatePackets::RtpPrivatePackets() { video_.frameInterval = 0; }

RtpPrivatePackets::~RtpPrivatePackets() { Release(); }

uint32_t RtpPrivatePackets::Init() {
    Release();
    run_ = static_cast<uint8_t*>(AlignedAlloc(kRunCapacity, 64));
    return run_ != nullptr ? MUXORA_OK : MUXORA_E_RESOURCE;
}

void RtpPrivatePackets::Release() {
    AlignedFree(run_);
    run_ = nullptr;
    runFill_ = 0;
}

void RtpPrivatePackets::Stop() {
    ResetRun();
    configSize_ = 0;
}

void RtpPrivatePackets::ResetRun() {
    runOpen_ = false;
    runFill_ = 0;
}

RtpPrivatePackets::Result RtpPrivatePackets::Input(const RtpPacketView& view,
                                                   const uint8_t* payload, uint32_t n) {
    // An open run takes each payload whole, with no type or length read from it, until the marker
    // bit closes it. runFill_ stays within kRunCapacity, so the subtraction can't wrap; a payload
    // that doesn't fit drops the whole run.
    if (runOpen_) {
        if (n > kRunCapacity - runFill_) {
            ResetRun();
            return Status(MUXORA_E_OVERFLOW);
        }
        std::memcpy(run_ + runFill_, payload, n);
        runFill_ += n;
        if (!view.marker) return Status(MUXORA_OK);
        uint32_t length = runFill_;
        // Clears only the fill count and the open flag: the bytes in run_ stay intact for the
        // returned frame, but the length has to be saved first.
        ResetRun();
        return Frame(run_, length);
    }
    ByteReader r(payload, n);
    uint32_t type = r.U16BE();
    uint32_t declared = 4 * r.U16BE();
    if (!r.ok()) return Status(MUXORA_E_PRECONDITION);
    // The marker bit ends a run, so its declared length isn't held against the payload size.
    if (type == kPrivateRun) {
        if (n > kRunCapacity) return Status(MUXORA_E_OVERFLOW);
        if (view.marker) return Frame(payload, n);
        if (run_ == nullptr) return Status(MUXORA_E_PRECONDITION);
        std::memcpy(run_, payload, n);
        runFill_ = n;
        runOpen_ = true;
        return Status(MUXORA_OK);
    }
    if (!view.marker) return Status(MUXORA_E_PRECONDITION);  // only type 9 spans packets
    const uint8_t* body = r.Take(declared);
    if (body == nullptr) return Status(MUXORA_E_PRECONDITION);
    if (type == kPrivateDescriptorsA || type == kPrivateDescriptorsB) {
        return ReadDescriptors(body, declared);
    }
    // The frame keeps its four header bytes and leaves out anything behind the declared body: 3
    // words give 4 + 12 = 16 bytes.
    if (IsPassedPrivateType(type)) return Frame(payload, 4 + declared);
    if (type == kPrivateConfiguration) return Status(ReadConfiguration(body, declared));
    return Status(MUXORA_E_SUPPORT);
}

RtpPrivatePackets::Result RtpPrivatePackets::ReadDescriptors(const uint8_t* body, uint32_t n) {
    Result result;
    ByteReader r(body, n);
    while (r.remaining() > 0) {
        const uint8_t* at = r.cursor();
        uint32_t tag = r.U8();
        uint32_t length = r.U8();
        const uint8_t* data = r.Take(length);
        // Tested before the null check because private bytes needn't form a valid tag and length.
        // With 20 of them after a 16-byte descriptor, the frame starts at body + 12 and has 24
        // bytes. At the start of the body the four bytes in front are the private header.
        if (tag < kTagDeviceTime || tag > kLastKnownTag) {
            // Private bytes: handed on with the four bytes in front of them.
            uint32_t left = static_cast<uint32_t>(body + n - at);
            result.frame = at - 4;
            result.frameLength = left + 4;
            return result;
        }
        if (data == nullptr) {
            result.rc = MUXORA_E_PRECONDITION;
            return result;
        }
        VideoDescriptor video;
        // Checked before anything is stored, so a malformed descriptor leaves the previous values;
        // those read earlier in the same body stay stored, with their flags set.
        if ((tag == kTagDeviceTime && length < kDeviceTimeDescriptorSize - 2) ||
            (tag == kTagVideo && !ReadVideoDescriptorBody(ByteReader(data, length), &video))) {
            result.rc = MUXORA_E_PRECONDITION;
            return result;
        }
        if (tag == kTagDeviceTime || tag == kTagCompanyMark) {
            CheckCompanyMark(length < 2 ? 0 : GetU16BE(data));
        }
        if (tag == kTagDeviceTime) {
            deviceTime_ = ReadDeviceTimeBody(data);
            timeSeen_ = true;
            result.deviceTimeRead = true;
        } else if (tag == kTagVideo) {
            video_ = video;
            videoSeen_ = true;
            result.videoRead = true;
        }
    }
    return result;
}

// Subtype (16 bits), two reserved bytes, then hexadecimal text (subtype 1)
// or raw bytes (subtype 2).
uint32_t RtpPrivatePackets::ReadConfiguration(const uint8_t* body, uint32_t n) {
    if (n < 4) return MUXORA_E_PRECONDITION;
    uint32_t subtype = GetU16BE(body);
    const uint8_t* data = body + 4;
    uint32_t count = n - 4;
    if (subtype == kConfigHexText) {
        // The size is tested before the first write, so an overlong record leaves the old one
        // whole. The digits 6 and 7 give 6 * 16 + 7 = 0x67; an odd last digit is dropped.
        if (count / 2 > kConfigCapacity) return MUXORA_E_OVERFLOW;
        for (uint32_t i = 0; i + 1 < count; i += 2) {
            config_[i / 2] = static_cast<uint8_t>(HexValue(data[i]) * 16 + HexValue(data[i + 1]));
        }
        configSize_ = count / 2;
    } else if (subtype == kConfigRaw) {
        if (count > kConfigCapacity) return MUXORA_E_OVERFLOW;
        std::memcpy(config_, data, count);
        configSize_ = count;
    }
    return MUXORA_OK;
}

}  // namespace muxora
