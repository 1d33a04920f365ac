// The feed of a stream cut into units: every unit once, whatever the
// pieces, and a unit that never ends is refused once it passes the largest
// span a unit may have, instead of growing without bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "input_feed.h"
#include "support/test_files.h"

namespace muxora::tool {
namespace {

using Bytes = std::vector<uint8_t>;

// Units behind a 32-bit length, as a stand-in family frames them.
bool CutLengthPrefixed(const uint8_t* data, size_t size, UnitCut* cut) {
    if (size < 4) return false;
    const uint32_t length = GetU32BE(data);
    if (size - 4 < length) return false;
    cut->offset = 4;
    cut->length = length;
    cut->span = 4 + size_t{length};
    return true;
}

struct Received {
    std::vector<Bytes> units;
    static uint32_t Take(void* user, uint32_t, const uint8_t* data, uint32_t length) {
        static_cast<Received*>(user)->units.emplace_back(data, data + length);
        return MUXORA_OK;
    }
};

uint32_t FeedFile(const Bytes& bytes, size_t piece, Received* received, size_t* cutOff) {
    testing::ScratchPath path("units.bin");
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return MUXORA_E_FILE;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    FamilyProbe family;
    family.cutUnit = CutLengthPrefixed;
    InputReader in;
    std::string failure;
    EXPECT_TRUE(in.Open(path.str(), &failure)) << failure;
    StreamFeeder feeder(in, &family, &Received::Take, received);
    const uint32_t rc = feeder.Run(piece, [] { return MUXORA_OK; });
    *cutOff = feeder.cutOff();
    return rc;
}

Bytes Unit(uint32_t length, uint8_t fill) {
    Bytes u(4 + size_t{length}, fill);
    PutU32BE(u.data(), length);
    return u;
}

TEST(StreamFeeder, EveryUnitOnceWhateverThePieces) {
    Bytes stream;
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 40; ++i) {
        const Bytes u = Unit(1 + 97 * i, static_cast<uint8_t>(i));
        sent.emplace_back(u.begin() + 4, u.end());
        stream.insert(stream.end(), u.begin(), u.end());
    }
    const Bytes tail = {0, 0, 0x10, 0, 1, 2};  // a unit the input ends inside
    stream.insert(stream.end(), tail.begin(), tail.end());
    for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}, size_t{1} << 20}) {
        Received received;
        size_t cutOff = 0;
        EXPECT_EQ(FeedFile(stream, piece, &received, &cutOff), MUXORA_OK) << piece;
        EXPECT_EQ(received.units, sent) << piece;
        EXPECT_EQ(cutOff, tail.size()) << piece;
    }
}

TEST(StreamFeeder, AUnitThatNeverEndsIsRefusedPastTheLargestSpan) {
    // A length no unit may have: the feed holds at most kMaxUnitSpan bytes
    // of it, then answers MUXORA_E_OVERFLOW.
    Bytes stream = Unit(16, 0x11);
    Bytes endless(4 + 3 * kMaxUnitSpan, 0x22);
    PutU32BE(endless.data(), 0x7FFFFFFF);
    stream.insert(stream.end(), endless.begin(), endless.end());
    Received received;
    size_t cutOff = 0;
    EXPECT_EQ(FeedFile(stream, 4096, &received, &cutOff), MUXORA_E_OVERFLOW);
    ASSERT_EQ(received.units.size(), 1u);
    EXPECT_LE(cutOff, kMaxUnitSpan + 4096);
}

}  // namespace
}  // namespace muxora::tool
