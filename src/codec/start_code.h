// Start-code search in MPEG video and H.264 Annex B byte streams, and the
// removal of H.264 emulation prevention bytes (ISO/IEC 14496-10, 7.4.1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace muxora {

// Offset of the first 00 00 00 01 that starts at a position from 0 to
// length - 4, or -1 (also for fewer than 4 bytes).
ptrdiff_t FindStartCode4(const uint8_t* data, size_t length);

// Offset of the first 00 00 01 that starts at a position from 0 to
// length - 4, so that the byte after it is always inside the buffer; or -1
// (also for fewer than 4 bytes).
ptrdiff_t FindStartCode3(const uint8_t* data, size_t length);
// The same search from offset `from` on; the offset counts from `data`.
ptrdiff_t FindStartCode3From(const uint8_t* data, size_t length, size_t from);

// Where the start codes of one frame lie, as the source that assembled the
// frame found them: the offset of the 00 00 01 of each, front to back. A
// source hands a record on only when it holds every 00 00 01 of the frame
// and the frame does not end in one.
struct StartCodeRecord {
    static constexpr uint32_t kCapacity = 64;
    uint32_t count = 0;
    uint32_t prefix[kCapacity];
};

// The start codes of one frame, walked front to back: read from the
// frame's record when there is one, else searched for. Each answer equals
// the search's.
class StartCodeWalk {
public:
    StartCodeWalk(const uint8_t* data, size_t length, const StartCodeRecord* record)
        : data_(data), length_(length), record_(record) {}

    // As FindStartCode3From(data, length, from).
    ptrdiff_t Next3(size_t from);
    // As FindStartCode4 over data[from, length), counted from data.
    ptrdiff_t Next4(size_t from);

private:
    const uint8_t* data_;
    size_t length_;
    const StartCodeRecord* record_;
    uint32_t index_ = 0;  // the first recorded code not yet passed
};

// Removes every 03 that follows two zero bytes, in place; the byte after a
// removed 03 counts as ordinary data. Returns the number of bytes removed.
size_t StripEmulationPrevention(uint8_t* data, size_t length);

// The RBSP of the first bytes of a NAL unit's payload: at most `capacity`
// bytes copied into `out`, emulation prevention removed; the RBSP's length.
size_t CopyRbsp(const uint8_t* payload, size_t length, uint8_t* out, size_t capacity);
template <size_t N>
size_t CopyRbsp(const uint8_t* payload, size_t length, uint8_t (&out)[N]) {
    return CopyRbsp(payload, length, out, N);
}

}  // namespace muxora
