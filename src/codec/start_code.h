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

// Removes every 03 that follows two zero bytes, in place; the byte after a
// removed 03 counts as ordinary data. Returns the number of bytes removed.
size_t StripEmulationPrevention(uint8_t* data, size_t length);

}  // namespace muxora
