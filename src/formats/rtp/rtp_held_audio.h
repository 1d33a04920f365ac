// Audio that an RTP stream with video carries before its first I frame
// (a file may hold seconds of audio ahead of its first picture): kept in
// arrival order to go on in front of that picture, the oldest frames
// giving way when the store is full.
#pragma once

#include <cstdint>

#include "core/lazy_buffer.h"

namespace muxora {

class RtpHeldAudio {
public:
    static constexpr uint32_t kCapacity = 0x40000;
    static constexpr uint32_t kMaxFrames = 256;

    struct Frame {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        uint32_t timeStamp = 0;
        uint32_t extension = 0;  // the packet's header extension value
    };

    // False for a frame larger than the store or when memory is refused;
    // the store is then as it was. `gaveWay` (when given) gets the number
    // of older frames left out to make room.
    bool Hold(const Frame& frame, uint32_t* gaveWay = nullptr);
    uint32_t count() const { return count_; }
    // The i-th frame held (0 the oldest), valid until the next Hold or Clear.
    Frame At(uint32_t i) const;
    void Clear() { count_ = fill_ = 0; }
    void Release();

private:
    struct Record {
        uint32_t offset;
        Frame frame;
    };
    void DropOldest();

    LazyBuffer bytes_;
    Record records_[kMaxFrames] = {};
    uint32_t count_ = 0;
    uint32_t fill_ = 0;
};

}  // namespace muxora
