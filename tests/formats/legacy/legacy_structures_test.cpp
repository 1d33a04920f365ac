/*
 * Holds the byte layout and the small conversions of the legacy device stream to literal values.
 * The two golden-byte tests compare the written bytes with a hand-made array and then parse that
 * same array, so writer and reader are each tied to the layout and not merely to each other. The
 * other tests patch a written group header in place or run tables of cases through the shape
 * check, the block type lookups and the time, rate, date and size codes. Many of these codes carry
 * a bias of 0x1000, so the tables also feed values below it. The tests share no state and can run
 * in any order.
 */
#include "formats/legacy/legacy_structures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace muxora::legacy {
namespace {

using Bytes = std::vector<uint8_t>;

// The marker is not assigned here, so the expected leading 1 also fixes the default of a fresh
// GroupHeader. The milliseconds travel in their own field because the packed time ends at whole
// seconds.
TEST(LegacyStructures, GroupHeaderGoldenBytesAndReadBack) {
    GroupHeader h;
    h.frameNumber = 0x1007;
    h.timeCode = TimeCodeFor(1000);
    h.kind = kGroupKindVideo;
    h.blockCount = 0x1001;
    h.size = 704 | 576u << 16;
    h.groupCode = kGroupCodeI;
    h.rateCode = RateCodeFor(40.0f);
    h.millisecond = 456;
    h.packedTime = PackTime({2024, 3, 15, 10, 20, 30, 456});
    const Bytes expected = {
        0x01, 0x00, 0x00, 0x00,  // group marker
        0x07, 0x10, 0x00, 0x00,  // frame number 7 + 0x1000
        0x40, 0x10, 0x00, 0x00,  // time code: 1000 ms is 64/64 s, + 0x1000
        0x00, 0x10, 0x00, 0x00,  // video group
        0x01, 0x10, 0x00, 0x00,  // one block
        0xC0, 0x02, 0x40, 0x02,  // 704 x 576
        0x01, 0x10, 0x00, 0x00,  // I group
        0x19, 0x10, 0x00, 0x00,  // 25 frames a second
        0x00, 0x00,              // reserved
        0xC8, 0x01,              // millisecond 456
        0, 0, 0, 0, 0, 0, 0, 0,  // reserved
        // (24 << 26) | (3 << 22) | (15 << 17) | (10 << 12) | (20 << 6) | 30
        0x1E, 0xA5, 0xDE, 0x60,
    };
    // Filling with 0xEE makes a reserved byte that the writer leaves untouched show up as a
    // mismatch; a zeroed buffer would hide it.
    Bytes out(kGroupHeaderSize, 0xEE);
    WriteGroupHeader(out.data(), h);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(h.packedTime, (24u << 26) | (3u << 22) | (15u << 17) | (10u << 12) | (20u << 6) | 30u);

    // Parses the literal array and not `out`, so a mistake made alike in writer and reader cannot
    // cancel itself out.
    GroupHeader r = ReadGroupHeader(expected.data());
    EXPECT_EQ(r.marker, kGroupMarker);
    EXPECT_EQ(r.frameNumber, h.frameNumber);
    EXPECT_EQ(r.timeCode, 0x1040u);
    EXPECT_EQ(r.kind, h.kind);
    EXPECT_EQ(r.blockCount, h.blockCount);
    EXPECT_EQ(r.size, h.size);
    EXPECT_EQ(r.groupCode, h.groupCode);
    EXPECT_EQ(r.rateCode, 0x1019u);
    EXPECT_EQ(r.millisecond, 456u);
    EXPECT_EQ(r.packedTime, h.packedTime);
    EXPECT_TRUE(IsGroupHeaderShape(r));
}

TEST(LegacyStructures, BlockHeaderGoldenBytesAndReadBack) {
    BlockHeader b;
    b.type = kBlockB;
    b.videoFlags = kVideoFlagsCoded | kVideoFlagInterlaced;
    // Three different non-zero bytes, so a wrong byte order in the length cannot pass.
    b.length = 0x012345;
    const Bytes expected = {
        0x05, 0x10,              // B frame
        0x07, 0x00,              // fixed
        0x00, 0x00, 0x00, 0x00,  // fixed
        0x35, 0x00, 0x00, 0x00,  // 21 with the interlaced bit: 53
        0x0F, 0x02, 0x00, 0x00,  // fixed
        0x45, 0x23, 0x01, 0x00,  // length
    };
    Bytes out(kBlockHeaderSize, 0xEE);
    WriteBlockHeader(out.data(), b);
    EXPECT_EQ(out, expected);
    BlockHeader r = ReadBlockHeader(expected.data());
    EXPECT_EQ(r.type, b.type);
    EXPECT_EQ(r.videoFlags, b.videoFlags);
    EXPECT_EQ(r.length, b.length);
}

// Both patches work on bytes already written. Raising by 2 takes the block count from 0x1001 to
// 0x1003 and turns the group code into 0x1005; the time code rewrite that follows must leave both
// as raised. The first time code is 0x1234 so that the change to 0x1040 can be seen.
TEST(LegacyStructures, PGroupRaisedForItsBFrames) {
    GroupHeader h;
    h.kind = kGroupKindVideo;
    h.blockCount = 0x1001;
    h.groupCode = kGroupCodeP;
    h.timeCode = 0x1234;
    Bytes out(kGroupHeaderSize);
    WriteGroupHeader(out.data(), h);
    RaisePGroup(out.data(), 2);
    RewriteTimeCode(out.data(), 0x1040);
    GroupHeader r = ReadGroupHeader(out.data());
    EXPECT_EQ(r.blockCount, 0x1003u);
    EXPECT_EQ(r.groupCode, 0x1005u);
    EXPECT_EQ(r.timeCode, 0x1040u);
}

// A group may hold up to three video or six audio blocks, and none at all is accepted. Each
// refused row breaks a single rule, so a failure names the check that went wrong. The count 0x0FFF
// matters because taking off the bias in unsigned arithmetic would wrap to a huge number of
// blocks.
TEST(LegacyStructures, GroupHeaderShape) {
    struct Case {
        const char* what;
        uint32_t marker, kind, blockCount, groupCode;
        bool ok;
    } cases[] = {
        {"video, three blocks", 1, kGroupKindVideo, 0x1003, 0x1005, true},
        {"video, no block", 1, kGroupKindVideo, 0x1000, 0x1001, true},
        {"audio, six blocks", 1, kGroupKindAudio, 0x1006, 0x1006, true},
        {"group code 0x2001", 1, kGroupKindVideo, 0x1001, 0x2001, true},
        {"group code 0x3001", 1, kGroupKindVideo, 0x1001, 0x3001, true},
        {"marker 0", 0, kGroupKindVideo, 0x1001, 0x1001, false},
        {"kind 0x1002", 1, 0x1002, 0x1001, 0x1001, false},
        {"video, four blocks", 1, kGroupKindVideo, 0x1004, 0x1001, false},
        {"audio, seven blocks", 1, kGroupKindAudio, 0x1007, 0x1006, false},
        {"block count below the bias", 1, kGroupKindVideo, 0x0FFF, 0x1001, false},
        {"group code 0x1008", 1, kGroupKindVideo, 0x1001, 0x1008, false},
        {"group code 0x3002", 1, kGroupKindVideo, 0x1001, 0x3002, false},
        {"group code 0x1000", 1, kGroupKindVideo, 0x1001, 0x1000, false},
    };
    for (const Case& c : cases) {
        // A fresh header for each row: the fields not set below keep their defaults, and nothing
        // carries over from the row before.
        GroupHeader h;
        h.marker = c.marker;
        h.kind = c.kind;
        h.blockCount = c.blockCount;
        h.groupCode = c.groupCode;
        EXPECT_EQ(IsGroupHeaderShape(h), c.ok) << c.what;
    }
}

// A limit of 0 has two meanings: 0x1003 to 0x1005 are video types without a fixed limit, while
// 0x1006 or 0x2003 are not known at all. The limit alone therefore cannot tell whether a type is
// valid; IsKnownBlockType has to be asked.
TEST(LegacyStructures, BlockTypesAndLimits) {
    struct Case {
        uint32_t type;
        bool known, video;
        uint32_t limit;
    } cases[] = {
        {0x1001, true, false, 1024}, {0x1002, true, false, 1024}, {0x1003, true, true, 0},
        {0x1004, true, true, 0},     {0x1005, true, true, 0},     {0x1006, false, false, 0},
        {0x2001, true, false, 5120}, {0x2002, true, false, 5120}, {0x2003, false, false, 0},
        {0x3001, true, false, 5120}, {0x3003, true, false, 5120}, {0x3004, false, false, 0},
        {0x0000, false, false, 0},   {0x1000, false, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsKnownBlockType(c.type), c.known) << std::hex << c.type;
        EXPECT_EQ(IsVideoBlockType(c.type), c.video) << std::hex << c.type;
        EXPECT_EQ(FixedBlockLimit(c.type), c.limit) << std::hex << c.type;
    }
}

// A time code counts 1/64 s above the bias and both directions truncate, so a time stamp comes
// back equal or a little earlier, never later. For 40 ms: 40 * 64 / 1000 gives 2, and 2 * 1000 /
// 64 gives 31.
TEST(LegacyStructures, TimeCodes) {
    struct Case {
        uint32_t timeStamp, timeCode, back;
    } cases[] = {
        {0, 0x1000, 0},
        {1000, 0x1040, 1000},
        {40, 0x1002, 31},  // 2.56/64 s truncated to 2/64 s
        {15, 0x1000, 0},
        {16, 0x1001, 15},  // 15.625 ms truncated
        // 4294967295 ms is 274877906 (and a bit) 1/64 s: no 32-bit wrap on the way
        {0xFFFFFFFFu, 274877906u + 0x1000, 4294967281u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeCodeFor(c.timeStamp), c.timeCode) << c.timeStamp;
        EXPECT_EQ(TimeStampFor(c.timeCode), c.back) << c.timeStamp;
    }
    // A foreign time code below the bias wraps modulo 2^32 in 64-bit arithmetic.
    EXPECT_EQ(TimeStampFor(0), static_cast<uint32_t>(uint64_t{0xFFFFF000u} * 125 / 8));
    // Here the bias comes off without wrapping, but 0xFFFFEFFF * 125 / 8 no longer fits 32 bits.
    // The multiplication and division must be done in 64 bits and only the quotient cut down;
    // cutting the product first would give another result.
    EXPECT_EQ(TimeStampFor(0xFFFFFFFFu), static_cast<uint32_t>(uint64_t{0xFFFFEFFFu} * 125 / 8));
}

// The rate is truncated, not rounded: 1000 / 33.3667 is 29.97 and gives 29 (0x101D). Long
// intervals, even infinity, are raised to one frame a second, whereas 0.5, zero, negative and NaN
// intervals fall back to 25 (0x1019).
TEST(LegacyStructures, RateCodes) {
    struct Case {
        float interval;
        uint32_t code;
    } cases[] = {
        {40.0f, 0x1019},   {33.3667f, 0x101D}, {1.0f, 0x13E8},     {1000.0f, 0x1001},
        {1000.5f, 0x1001}, {5000.0f, 0x1001},  {0.5f, 0x1019},     {0.0f, 0x1019},
        {-1.0f, 0x1019},   {NAN, 0x1019},      {INFINITY, 0x1001}, {16.6667f, 0x103B},
    };
    for (const Case& c : cases) EXPECT_EQ(RateCodeFor(c.interval), c.code) << c.interval;

    // Only 0x1001 to 0x13E8, 1 to 1000 frames a second, are taken as rates; the codes on either
    // side give 40 ms. Because of the truncation this is no exact inverse: 33.3667 ms packs to 29,
    // which reads back as about 34.48 ms.
    struct Back {
        uint32_t code;
        float interval;
    } backs[] = {
        {0x1019, 40.0f},  {0x1001, 1000.0f}, {0x13E8, 1.0f},  {0x1000, 40.0f},
        {0x13E9, 40.0f},  {0x0FFF, 40.0f},   {0, 40.0f},      {0xFFFFFFFFu, 40.0f},
        {0x101E, 1000.0f / 30},
    };
    for (const Back& b : backs) EXPECT_FLOAT_EQ(FrameIntervalFor(b.code), b.interval) << b.code;
}

// The invalid rows all fit their bit fields: month 13 fits four bits, hour 24 five and second 60
// six. The bad value thus survives packing, and it is IsValidPackedTime that has to refuse it.
TEST(LegacyStructures, PackedTimes) {
    struct Case {
        CalendarTime time;
        bool valid;
    } cases[] = {
        {{2024, 3, 15, 10, 20, 30, 0}, true},
        {{2024, 2, 29, 23, 59, 59, 0}, true},   // leap year
        {{2023, 2, 29, 0, 0, 0, 0}, false},
        {{2000, 2, 29, 0, 0, 0, 0}, true},      // divisible by 400
        {{2063, 12, 31, 0, 0, 0, 0}, true},     // last year the six bits hold
        {{2024, 4, 31, 0, 0, 0, 0}, false},
        {{2024, 1, 0, 0, 0, 0, 0}, false},
        {{2024, 0, 15, 0, 0, 0, 0}, false},
        {{2024, 13, 15, 0, 0, 0, 0}, false},
        {{2024, 1, 1, 24, 0, 0, 0}, false},
        {{2024, 1, 1, 0, 60, 0, 0}, false},
        {{2024, 1, 1, 0, 0, 60, 0}, false},
    };
    for (const Case& c : cases) {
        uint32_t packed = PackTime(c.time);
        CalendarTime back = UnpackTime(packed);
        std::string what = std::to_string(c.time.year) + "-" + std::to_string(c.time.month) +
                           "-" + std::to_string(c.time.day) + " " + std::to_string(c.time.hour) +
                           ":" + std::to_string(c.time.minute) + ":" + std::to_string(c.time.second);
        EXPECT_EQ(IsValidPackedTime(packed), c.valid) << what;
        // For an invalid date only the verdict is fixed; what UnpackTime makes of it is not
        // compared.
        if (!c.valid) continue;
        EXPECT_EQ(back.year, c.time.year) << what;
        EXPECT_EQ(back.month, c.time.month) << what;
        EXPECT_EQ(back.day, c.time.day) << what;
        EXPECT_EQ(back.hour, c.time.hour) << what;
        EXPECT_EQ(back.minute, c.time.minute) << what;
        EXPECT_EQ(back.second, c.time.second) << what;
    }
    // Years go modulo 64 from 2000; every field is masked to its width.
    EXPECT_EQ(UnpackTime(PackTime({2064, 1, 1, 0, 0, 0, 0})).year, 2000u);
    // 1999 lies one below the base year, and -1 cut to six bits is 63.
    EXPECT_EQ(PackTime({1999, 0, 0, 0, 0, 0, 0}), 63u << 26);
    // Each field is one more than its width can count, or 17 for the four-bit month, so each keeps
    // just its lowest bit: 33 & 31 and 65 & 63 are both 1. Without the masks the excess would
    // spill into the neighbouring field.
    EXPECT_EQ(PackTime({2000, 17, 33, 33, 65, 65, 0}), (1u << 22) | (1u << 17) | (1u << 12) | (1u << 6) | 1u);
}

// Codes 0x1001 to 0x1008 need a standard of 0x1001 or 0x1002 to become a size, and two of them
// exist under the second alone. Other values hold the width in the low 16 bits and the height in
// the high 16. Success does not promise a usable picture: 0x1000 decodes to a height of 0, which a
// caller has to check itself.
TEST(LegacyStructures, PictureSizes) {
    struct Case {
        uint32_t size, standard;
        bool ok;
        uint32_t width, height;
    } cases[] = {
        {0x1001, 0x1001, true, 352, 288}, {0x1001, 0x1002, true, 352, 240},
        {0x1002, 0x1001, true, 176, 144}, {0x1002, 0x1002, true, 176, 128},
        {0x1003, 0x1001, true, 704, 576}, {0x1003, 0x1002, true, 704, 480},
        {0x1004, 0x1001, true, 704, 288}, {0x1004, 0x1002, true, 704, 240},
        {0x1005, 0x1001, true, 96, 80},   {0x1005, 0x1002, true, 96, 64},
        {0x1006, 0x1001, false, 0, 0},    {0x1006, 0x1002, true, 320, 240},
        {0x1007, 0x1001, false, 0, 0},    {0x1007, 0x1002, true, 160, 128},
        {0x1008, 0x1001, true, 528, 384}, {0x1008, 0x1002, true, 528, 320},
        {0x1003, 0, false, 0, 0},         {0x1003, 0x1003, false, 0, 0},
        // any other value is width and height, whatever the standard
        {0x1000, 0, true, 0x1000, 0},     {0x1009, 0x1001, true, 0x1009, 0},
        {64 | 48u << 16, 0, true, 64, 48}, {0xFFFFFFFFu, 0x1001, true, 0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        uint32_t w = 0, h = 0;
        EXPECT_EQ(DecodePictureSize(c.size, c.standard, &w, &h), c.ok)
            << std::hex << c.size << " " << c.standard;
        // After a refusal the outputs are not compared, so callers should not rely on what they
        // hold.
        if (!c.ok) continue;
        EXPECT_EQ(w, c.width) << std::hex << c.size << " " << c.standard;
        EXPECT_EQ(h, c.height) << std::hex << c.size << " " << c.standard;
    }
}

}  // namespace
}  // namespace muxora::legacy
