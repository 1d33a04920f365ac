// CRC-32 of MPEG-2 systems sections (ISO/IEC 13818-1, Annex A): polynomial
// 0x04C11DB7, initial value 0xFFFFFFFF, most significant bit first, no final
// inversion. A section followed by its stored CRC (most significant byte
// first) yields 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace muxora {

constexpr uint32_t kCrc32Mpeg2Init = 0xFFFFFFFFu;

// Continues `crc` over `length` bytes; start with kCrc32Mpeg2Init.
uint32_t Crc32Mpeg2(const uint8_t* data, size_t length, uint32_t crc = kCrc32Mpeg2Init);

}  // namespace muxora
