#include "core/crc32.h"

#include <array>

#include "core/byte_io.h"

namespace muxora {
namespace {

// table[k][b]: the register after byte b followed by k zero bytes, so four
// bytes fold in with four look-ups.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 4>;

constexpr Crc32Tables MakeTables() {
    Crc32Tables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = b << 24;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        t[0][b] = r;
    }
    for (size_t k = 1; k < 4; ++k) {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t prev = t[k - 1][b];
            t[k][b] = (prev << 8) ^ t[0][prev >> 24];
        }
    }
    return t;
}

constexpr Crc32Tables kTables = MakeTables();

}  // namespace

uint32_t Crc32Mpeg2(const uint8_t* data, size_t length, uint32_t crc) {
    for (; length >= 4; data += 4, length -= 4) {
        crc ^= GetU32BE(data);
        crc = kTables[3][crc >> 24] ^ kTables[2][(crc >> 16) & 0xFF] ^
              kTables[1][(crc >> 8) & 0xFF] ^ kTables[0][crc & 0xFF];
    }
    for (; length > 0; ++data, --length) crc = (crc << 8) ^ kTables[0][(crc >> 24) ^ *data];
    return crc;
}

}  // namespace muxora
