// The video frame an RTP parser assembles from its packets' payloads, with
// room kept in front of it for the parameter sets put before I frames and
// two bytes behind it for a closing marker.
#pragma once

#include <cstdint>

#include "formats/rtp/rtp_frame_record.h"

namespace muxora {

class RtpVideoFrame {
public:
    static constexpr uint32_t kCapacity = 0x200000;
    static constexpr uint32_t kFrontRoom = 1024;

    RtpVideoFrame() = default;
    ~RtpVideoFrame();
    RtpVideoFrame(const RtpVideoFrame&) = delete;
    RtpVideoFrame& operator=(const RtpVideoFrame&) = delete;

    uint32_t Init();
    void Release();

    uint8_t* data() const { return frame_; }
    uint32_t size() const { return size_; }
    // A frame that cannot be held whole is not handed on in part: it is
    // cleared, `discarding` set, and MUXORA_E_OVERFLOW returned.
    uint32_t Append(const uint8_t* bytes, uint32_t n);
    // Appends one packet's payload; `wholeUnits` when it holds whole units
    // only. The frame is whole while each of its packets is: one that is
    // not leaves nothing whole, as the unit it cuts may begin in the packet
    // before.
    uint32_t AppendPacket(const uint8_t* bytes, uint32_t n, bool wholeUnits);
    // The frame begins with `n` bytes written at data() (n up to kCapacity);
    // it is whole only with its last packet.
    void Restart(uint32_t n) {
        size_ = n;
        Break();
    }
    // Appends a two-byte marker in the room kept behind the capacity.
    void AppendMarker(uint32_t marker);
    // `n` bytes (up to kFrontRoom) in front of data().
    uint8_t* Front(uint32_t n) const { return frame_ - n; }
    void Clear() {
        size_ = 0;
        nalKind = KIND_NONE;
        wholeSize_ = 0;
        wholeKind_ = KIND_NONE;
        broken_ = false;
        fragmentOpen = false;
    }

    // The bytes so far end at the end of a whole unit.
    void MarkWhole() {
        if (broken_) return;
        wholeSize_ = size_;
        wholeKind_ = nalKind;
    }
    // A unit cut short lies behind the last whole one: the frame grows no
    // further whole units.
    void Break() { broken_ = true; }
    // Drops what follows the last whole unit; false when nothing is left.
    bool TrimToWhole() {
        size_ = wholeSize_;
        nalKind = wholeKind_;
        return size_ > 0;
    }

    // The coding type the NAL unit headers signalled (left out of the frame
    // when the device extension says so).
    uint32_t nalKind = KIND_NONE;
    // The rest of a frame broken by a gap or an overflow is being dropped.
    bool discarding = false;
    // A fragmented unit has begun and not yet ended.
    bool fragmentOpen = false;

private:
    uint8_t* allocation_ = nullptr;
    uint8_t* frame_ = nullptr;
    uint32_t size_ = 0;
    uint32_t wholeSize_ = 0;
    uint32_t wholeKind_ = KIND_NONE;
    bool broken_ = false;
};

}  // namespace muxora
