#include "codec/start_code.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace muxora {
namespace {

// The plain definition the fast search must agree with.
ptrdiff_t NaiveFind(const std::vector<uint8_t>& b, bool four) {
    if (b.size() < 4) return -1;
    for (size_t i = 0; i + 4 <= b.size(); ++i) {
        bool match = four ? (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1)
                          : (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1);
        if (match) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}

TEST(StartCode, FindsFirstCodeOfEachLength) {
    const struct {
        std::vector<uint8_t> bytes;
        ptrdiff_t four, three;
    } cases[] = {
        {{0, 0, 0, 1, 0x67}, 0, 1},
        {{0, 0, 1, 0x09, 0, 0, 0, 1, 0x41}, 4, 0},
        {{0x12, 0, 0, 1, 0x65}, -1, 1},
        {{0, 0, 0, 0, 0, 1, 0xB3}, 2, 3},   // zeros of any number before 01
        {{0xFF, 0, 0, 1}, -1, -1},          // 00 00 01 in the last three bytes
        {{0, 0, 0, 1}, 0, -1},              // four bytes hold a four-byte code only
        {{0, 0, 1}, -1, -1},                // fewer than four bytes
        {{0, 1, 0, 1, 0, 0, 2, 0, 0}, -1, -1},
        {{1, 0, 0, 1, 0, 0, 0, 1, 5}, 4, 1},
        {{}, -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindStartCode4(c.bytes.data(), c.bytes.size()), c.four);
        EXPECT_EQ(FindStartCode3(c.bytes.data(), c.bytes.size()), c.three);
    }
    EXPECT_EQ(FindStartCode4(nullptr, 10), -1);
    EXPECT_EQ(FindStartCode3(nullptr, 10), -1);
}

TEST(StartCode, AgreesWithPlainScanOnRandomBuffers) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> b(rng() % (round % 4 == 0 ? 200 : 40));
        // Mostly zeros and ones, so that codes and near-codes are frequent.
        for (uint8_t& x : b) {
            uint32_t r = rng() % 8;
            x = r < 4 ? 0 : r < 6 ? 1 : static_cast<uint8_t>(rng());
        }
        ASSERT_EQ(FindStartCode4(b.data(), b.size()), NaiveFind(b, true)) << round;
        ASSERT_EQ(FindStartCode3(b.data(), b.size()), NaiveFind(b, false)) << round;
    }
}

// Every offset from the buffer's start to its end, in buffers longer than
// a few 16-byte blocks: a three- or four-byte code in bytes that hold no
// zero, and the same with zeros and 01 bytes around it that form no code.
TEST(StartCode, FindsACodeAtEveryAlignmentUpToTheBufferEnd) {
    for (size_t length : {4u, 5u, 17u, 18u, 33u, 64u, 100u}) {
        for (size_t at = 0; at + 3 <= length; ++at) {
            for (bool four : {false, true}) {
                for (bool noisy : {false, true}) {
                    std::vector<uint8_t> b(length);
                    for (size_t i = 0; i < length; ++i) {
                        b[i] = noisy ? (i % 3 == 0 ? 0 : i % 3 == 1 ? 1 : 0x80) : 0x47;
                    }
                    const size_t code = four && at + 4 <= length ? 4 : 3;
                    for (size_t i = 0; i + 1 < code; ++i) b[at + i] = 0;
                    b[at + code - 1] = 1;
                    const std::string what = "length " + std::to_string(length) + ", code of " +
                                             std::to_string(code) + " at " + std::to_string(at) +
                                             (noisy ? ", noisy" : "");
                    ASSERT_EQ(FindStartCode3(b.data(), b.size()), NaiveFind(b, false)) << what;
                    ASSERT_EQ(FindStartCode4(b.data(), b.size()), NaiveFind(b, true)) << what;
                    if (!noisy) {
                        // Found unless its 01 is the buffer's last byte.
                        const ptrdiff_t three = static_cast<ptrdiff_t>(at + code - 3);
                        EXPECT_EQ(FindStartCode3(b.data(), b.size()),
                                  at + code < length ? three : -1)
                            << what;
                    }
                }
            }
        }
    }
}

// 01 bytes close together make the search look at whole blocks for a
// while: a code anywhere in such bytes, near and past the first stretch of
// blocks and at the very end, is found as the plain scan finds it.
TEST(StartCode, FindsACodeAmongClose01Bytes) {
    const size_t length = 12000;
    std::vector<size_t> places = {0, 1, 2, 3, 17, 40};
    // Around the ends of the block stretches (at 4119 and 8234 for this
    // pattern), and in the last stretch's tail of fewer than 16 bytes.
    for (size_t at = 4000; at < 4300; ++at) places.push_back(at);
    for (size_t at = 8100; at < 8400; ++at) places.push_back(at);
    for (size_t at = length - 40; at <= length - 3; ++at) places.push_back(at);
    for (size_t at : places) {
        for (bool four : {false, true}) {
            std::vector<uint8_t> b(length);
            // 01 every few bytes, single zeros beside them: never 00 00 01.
            for (size_t i = 0; i < length; ++i) b[i] = i % 5 == 0 ? 1 : i % 5 == 2 ? 0 : 0x5A;
            const size_t code = four && at + 4 <= length ? 4 : 3;
            if (at + code > length) continue;
            for (size_t i = 0; i + 1 < code; ++i) b[at + i] = 0;
            b[at + code - 1] = 1;
            const std::string what = "code of " + std::to_string(code) + " at " + std::to_string(at);
            ASSERT_EQ(FindStartCode3(b.data(), b.size()), NaiveFind(b, false)) << what;
            ASSERT_EQ(FindStartCode4(b.data(), b.size()), NaiveFind(b, true)) << what;
        }
    }
}

TEST(StartCode, FromAnOffsetCountsFromTheStart) {
    std::vector<uint8_t> b(80, 0x55);
    const size_t codes[] = {5, 21, 40, 70};
    for (size_t at : codes) b[at] = b[at + 1] = 0, b[at + 2] = 1;
    size_t from = 0;
    for (size_t at : codes) {
        ptrdiff_t found = FindStartCode3From(b.data(), b.size(), from);
        ASSERT_EQ(found, static_cast<ptrdiff_t>(at));
        from = static_cast<size_t>(found) + 3;
    }
    EXPECT_EQ(FindStartCode3From(b.data(), b.size(), from), -1);
    EXPECT_EQ(FindStartCode3From(b.data(), b.size(), b.size()), -1);
}

// What a source records of a frame: every 00 00 01 with a byte behind it.
// False when the frame ends in 00 00 01, which a source never records.
bool RecordOf(const std::vector<uint8_t>& b, StartCodeRecord* record) {
    record->count = 0;
    for (size_t i = 0; i + 3 <= b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
        if (i + 3 == b.size() || record->count == StartCodeRecord::kCapacity) return false;
        record->prefix[record->count++] = static_cast<uint32_t>(i);
    }
    return true;
}

// A walk over a record answers as the search does, at every offset, for
// both code lengths, walked front to back and started over.
TEST(StartCodeWalk, ARecordAnswersAsTheSearch) {
    std::mt19937 rng(20261224);
    int walked = 0;
    for (int round = 0; round < 5000; ++round) {
        std::vector<uint8_t> b(4 + rng() % 120);
        for (uint8_t& x : b) {
            uint32_t r = rng() % 8;
            x = r < 4 ? 0 : r < 6 ? 1 : static_cast<uint8_t>(rng());
        }
        StartCodeRecord record;
        if (!RecordOf(b, &record)) continue;
        ++walked;
        StartCodeWalk searched(b.data(), b.size(), nullptr);
        StartCodeWalk recorded(b.data(), b.size(), &record);
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t from = 0; from <= b.size(); ++from) {
                ASSERT_EQ(recorded.Next3(from), searched.Next3(from)) << round << " at " << from;
                ASSERT_EQ(recorded.Next4(from), searched.Next4(from)) << round << " at " << from;
            }
        }
    }
    EXPECT_GT(walked, 1000);
}

TEST(StartCodeWalk, ARecordOfCodesPastTheFrameEndsTheWalk) {
    const std::vector<uint8_t> b = {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41};
    StartCodeRecord record;
    record.count = 3;
    record.prefix[0] = 0;
    record.prefix[1] = 5;
    record.prefix[2] = 7;  // no code byte inside the frame
    StartCodeWalk walk(b.data(), b.size(), &record);
    EXPECT_EQ(walk.Next3(1), 5);
    EXPECT_EQ(walk.Next3(6), -1);
}

TEST(EmulationPrevention, RemovesThePreventionByteOnly) {
    const struct {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{0, 0, 3, 1}, {0, 0, 1}},
        {{0, 0, 3, 3}, {0, 0, 3}},             // the byte after a removed 03 is data
        {{0, 0, 3, 0, 0, 3, 2}, {0, 0, 0, 0, 2}},
        {{0, 0, 0, 3}, {0, 0, 0, 3}},          // three zeros: not a prevention byte
        {{0, 3, 0, 3}, {0, 3, 0, 3}},
        {{0x67, 0x42, 0, 0, 3, 0, 0x1F}, {0x67, 0x42, 0, 0, 0, 0x1F}},
        {{0, 0, 3}, {0, 0}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> b = c.in;
        size_t removed = StripEmulationPrevention(b.data(), b.size());
        EXPECT_EQ(removed, c.in.size() - c.out.size());
        b.resize(b.size() - removed);
        EXPECT_EQ(b, c.out);
    }
}

}  // namespace
}  // namespace muxora
