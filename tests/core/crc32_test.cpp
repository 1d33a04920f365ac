/*
 * Checks Crc32Mpeg2 against fixed values, then against itself: data fed in two pieces must match
 * one pass, and data followed by its own CRC must give 0. Both rest on the function returning the
 * plain register, with no final inversion, so a result can be passed back in as the start value.
 */
#include "core/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/byte_io.h"

namespace muxora {
namespace {

struct CrcCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t crc;
};

TEST(Crc32Mpeg2, KnownValues) {
    const CrcCase cases[] = {
        // The standard check value of CRC-32/MPEG-2.
        {"check", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x0376E6E7u},
        // A one-program PAT section (program 1 on PID 0x0020), ISO/IEC 13818-1 2.4.4.3.
        {"pat", {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE0, 0x20}, 0xA2C32941u},
        {"empty", {}, 0xFFFFFFFFu},
        {"zero", {0x00}, 0x4E08BFB4u},
    };
    // The empty row gets the start value 0xFFFFFFFF back unchanged.
    for (const CrcCase& c : cases) {
        EXPECT_EQ(Crc32Mpeg2(c.bytes.data(), c.bytes.size()), c.crc) << c.name;
    }
}

TEST(Crc32Mpeg2, PiecesContinueTheRegisterAndTheStoredCrcLeavesZero) {
    std::vector<uint8_t> data(301);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    const uint32_t whole = Crc32Mpeg2(data.data(), data.size());
    // 301 is 43 * 7, so the cuts run from an empty first piece to an empty second one.
    for (size_t cut = 0; cut <= data.size(); cut += 7) {
        uint32_t crc = Crc32Mpeg2(data.data(), cut);
        crc = Crc32Mpeg2(data.data() + cut, data.size() - cut, crc);
        EXPECT_EQ(crc, whole) << "cut at " << cut;
    }
    // Every length from 0 to 11 mixes the four-byte and the single-byte steps.
    for (size_t length = 0; length < 12; ++length) {
        std::vector<uint8_t> section(data.begin(), data.begin() + static_cast<long>(length));
        section.resize(length + 4);
        // The CRC is stored high byte first, the order in which the register shifts, or the
        // remainder would not be 0.
        PutU32BE(section.data() + length, Crc32Mpeg2(section.data(), length));
        EXPECT_EQ(Crc32Mpeg2(section.data(), section.size()), 0u) << "length " << length;
    }
}

}  // namespace
}  // namespace muxora
