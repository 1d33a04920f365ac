/*
 * Packs frame bytes back to back in one buffer beside a list of their offsets; dropping the oldest
 * frame shifts both down, so index 0 stays the oldest.
 */
#include "formats/rtp/rtp_held_audio.h"

#include <cstring>

namespace muxora {

bool RtpHeldAudio::Hold(const Frame& frame, uint32_t* gaveWay) {
    if (gaveWay != nullptr) *gaveWay = 0;
    if (frame.length == 0 || frame.length > kCapacity) return false;
    if (!bytes_.allocated() && !bytes_.Allocate(kCapacity)) return false;
    // Ends at the latest with an empty store, as the length was checked against kCapacity.
    while (count_ == kMaxFrames || kCapacity - fill_ < frame.length) {
        DropOldest();
        if (gaveWay != nullptr) ++*gaveWay;
    }
    if (!bytes_.Reserve(fill_ + frame.length, fill_)) return false;
    std::memcpy(bytes_.data() + fill_, frame.data, frame.length);
    records_[count_] = {fill_, frame};
    fill_ += frame.length;
    ++count_;
    return true;
}

RtpHeldAudio::Frame RtpHeldAudio::At(uint32_t i) const {
    Frame f = records_[i].frame;
    // The recorded pointer is still the caller's; the held copy lies at the offset.
    f.data = bytes_.data() + records_[i].offset;
    return f;
}

void RtpHeldAudio::DropOldest() {
    const uint32_t gone = records_[0].frame.length;
    std::memmove(bytes_.data(), bytes_.data() + gone, fill_ - gone);
    fill_ -= gone;
    --count_;
    for (uint32_t i = 0; i < count_; ++i) {
        records_[i] = records_[i + 1];
        // With frames of 100 and 50 bytes, the second moves from offset 100 to 0.
        records_[i].offset -= gone;
    }
}

void RtpHeldAudio::Release() {
    bytes_.Free();
    Clear();
}

}  // namespace muxora
