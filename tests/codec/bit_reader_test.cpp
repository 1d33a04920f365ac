/*
 * Checks reading of fixed-width fields and Exp-Golomb codes from a byte buffer, and what happens
 * at its end. Some inputs are bytes worked out by hand, others come from BitstreamBuilder and are
 * read back. Reading or skipping too far gives no error at the call itself; it sets a flag that a
 * caller asks for with overrun() afterwards.
 */
#include "codec/bit_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/bitstream_builder.h"

namespace muxora {
namespace {

using estest::BitstreamBuilder;

// The 20-bit field begins at bit 16 and so runs across the 32-bit boundary. After 1 + 3 + 12 + 20
// = 36 of 40 bits, 4 are left.
TEST(BitReader, ReadsFieldsMostSignificantBitFirst) {
    // 1010 1100 0011 0101 1111 0000 1001 0110 0111 1000
    const std::vector<uint8_t> bytes = {0xAC, 0x35, 0xF0, 0x96, 0x78};
    BitReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.ReadBits(1), 1u);
    EXPECT_EQ(r.ReadBits(3), 0x2u);
    EXPECT_EQ(r.ReadBits(12), 0xC35u);
    EXPECT_EQ(r.ReadBits(20), 0xF0967u);
    EXPECT_EQ(r.BitsLeft(), 4u);
    EXPECT_EQ(r.ReadBits(4), 0x8u);
    EXPECT_FALSE(r.overrun());
}

// A code of n zeros, a 1 and n more bits has the value 2^n - 1 plus those bits: 00111 gives 3 + 3
// = 6. The reader counts at most 16 zeros, so the largest value is 65535 + 65535 = 0x1FFFE.
TEST(BitReader, ExpGolombCodes) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t ue;
        uint64_t bitsUsed;
    } cases[] = {
        {{0x80}, 0, 1},        // 1
        {{0x40}, 1, 3},        // 010
        {{0x60}, 2, 3},        // 011
        {{0x20}, 3, 5},        // 00100
        {{0x38}, 6, 5},        // 00111
        {{0x01, 0x00}, 127, 15},        // 0000000 1 0000000
        {{0x00, 0x80, 0x00}, 255, 17},  // 00000000 1 00000000
        {{0x00, 0x00, 0xFF, 0xFF, 0x80}, 0x1FFFE, 33},  // 16 zeros, 1, 16 ones: the most counted
        {{0x00, 0x00, 0x7F, 0xFF, 0xC0}, 0x1FFFE, 33},  // 17 zeros: the 17th is taken as the 1
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> padded = c.bytes;
        // Spare bytes keep the end of the buffer out of the way; bitsUsed is then the padded size
        // less what is left.
        padded.resize(padded.size() + 2, 0);
        BitReader r(padded.data(), padded.size());
        EXPECT_EQ(r.ReadUe(), c.ue);
        EXPECT_EQ(padded.size() * 8 - r.BitsLeft(), c.bitsUsed) << c.ue;
    }
}

TEST(BitReader, SignedExpGolombAlternatesSigns) {
    const int32_t values[] = {0, 1, -1, 2, -2, 3, -3, 100, -100, 32767, -32767};
    BitstreamBuilder b;
    for (int32_t v : values) b.Se(v);
    std::vector<uint8_t> bytes = b.Bytes();
    BitReader r(bytes.data(), bytes.size());
    for (int32_t v : values) EXPECT_EQ(r.ReadSe(), v);
    EXPECT_FALSE(r.overrun());
}

TEST(BitReader, UnsignedRoundTripThroughBuilder) {
    const uint32_t values[] = {0, 1, 2, 7, 8, 254, 1000, 65534, 100000};
    BitstreamBuilder b;
    // The marker 101 after each code shows up a reader that takes a bit too many or too few.
    for (uint32_t v : values) b.Ue(v).Bits(3, 5);
    std::vector<uint8_t> bytes = b.Bytes();
    BitReader r(bytes.data(), bytes.size());
    for (uint32_t v : values) {
        EXPECT_EQ(r.ReadUe(), v);
        EXPECT_EQ(r.ReadBits(3), 5u);
    }
    EXPECT_FALSE(r.overrun());
}

TEST(BitReader, ReadPastTheEndYieldsZeroAndIsRemembered) {
    // An exact-size heap block: the sanitizer build catches any read beyond it.
    std::vector<uint8_t> bytes = {0xFF, 0xFF};
    BitReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.ReadBits(12), 0xFFFu);
    // Four bits remain, but a request for five yields 0, not the partial 1111.
    EXPECT_EQ(r.ReadBits(5), 0u);
    EXPECT_TRUE(r.overrun());
    EXPECT_EQ(r.ReadBits(1), 0u);
    EXPECT_TRUE(r.overrun());

    std::vector<uint8_t> zeros = {0x00, 0x00};
    BitReader ue(zeros.data(), zeros.size());
    EXPECT_EQ(ue.ReadUe(), 0u);
    EXPECT_TRUE(ue.overrun());

    BitReader empty(nullptr, 0);
    EXPECT_EQ(empty.ReadBits(8), 0u);
    EXPECT_TRUE(empty.overrun());
}

TEST(BitReader, SkipCrossesWholeWords) {
    std::vector<uint8_t> bytes(12, 0);
    bytes[10] = 0x5A;
    BitReader r(bytes.data(), bytes.size());
    r.SkipBits(80);
    EXPECT_EQ(r.ReadBits(8), 0x5Au);
    EXPECT_FALSE(r.overrun());
    // 88 of 96 bits are used, so skipping 9 goes one bit too far.
    r.SkipBits(9);
    EXPECT_TRUE(r.overrun());
}

TEST(BitLength, CountsSignificantBits) {
    const struct {
        uint32_t value, bits;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {15, 4}, {16, 5}, {255, 8}, {256, 9},
                 {24999, 15}, {0xFFFF, 16}, {0x10000, 17}, {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
    for (const auto& c : cases) EXPECT_EQ(BitLength(c.value), c.bits) << c.value;
}

}  // namespace
}  // namespace muxora
