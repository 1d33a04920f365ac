// The window that puts datagrams back in their sender's order: sequence
// numbers in as they arrived, out as they are handed on.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "udp_source.h"

namespace muxora::tool {
namespace {

struct Case {
    const char* what;
    std::vector<uint16_t> in;
    std::vector<uint16_t> out;
    // The two counts without a default have to be given in each row. Only `reordered` may be left
    // out, and then 0 is expected.
    uint64_t lost, dropped, reordered = 0;
};

TEST(ReorderWindow, PutsUnitsBackInOrderAndCountsWhatIsMissing) {
    const Case cases[] = {
        {"in order", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 0, 0},
        {"two swapped", {1, 2, 4, 3, 5, 6}, {1, 2, 3, 4, 5, 6}, 0, 0, 1},
        {"the first two swapped", {2, 1, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 0, 0, 1},
        {"one missing, found at the end", {1, 2, 3, 4, 6, 7}, {1, 2, 3, 4, 6, 7}, 1, 0},
        {"a duplicate", {1, 2, 3, 4, 4, 5}, {1, 2, 3, 4, 5}, 0, 1},
        {"across the wrap", {65533, 65534, 65535, 1, 0, 2}, {65533, 65534, 65535, 0, 1, 2}, 0, 0, 1},
        {"too late", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 0, 1},
        {"a swap just past a missing one", {1, 3, 4, 5, 6, 7, 8, 9, 11, 10}, {1, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 1, 0, 1},
        {"a jump past the window", {1, 2, 3, 4, 5, 1000, 1001}, {1, 2, 3, 4, 5, 1000, 1001}, 994, 0},
        {"a duplicate of a unit held", {1, 3, 3, 2, 4}, {1, 2, 3, 4}, 0, 1, 1},
        {"a duplicate of the first unit, held", {1, 1, 2}, {1, 2}, 0, 1},
        // Seven held behind the missing one fill all but one place: it still fits.
        {"the missing one at the window's last place", {1, 3, 4, 5, 6, 7, 8, 9, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9},
         0, 0, 1},
        // One more and the window moves on; the missing one is then too late.
        {"the missing one after the window moved on", {1, 3, 4, 5, 6, 7, 8, 9, 10, 2},
         {1, 3, 4, 5, 6, 7, 8, 9, 10}, 1, 1},
    };
    for (const Case& c : cases) {
        ReorderWindow window(8);
        std::vector<uint16_t> out;
        auto emit = [&](const uint8_t* data, size_t size) {
            ASSERT_EQ(size, 2u);
            out.push_back(static_cast<uint16_t>(data[0] << 8 | data[1]));
        };
        for (uint16_t s : c.in) {
            const uint8_t unit[2] = {static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
            window.Push(s, unit, sizeof unit, emit);
        }
        window.Flush(emit);
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(window.lost(), c.lost) << c.what;
        EXPECT_EQ(window.dropped(), c.dropped) << c.what;
        EXPECT_EQ(window.reordered(), c.reordered) << c.what;
    }
}

// A depth that does not divide 65536 keeps every unit across the wrap of
// the numbers: held behind a missing one, 65500 and 0 (36 apart) never
// share a place.
TEST(ReorderWindow, AnyDepthKeepsItsUnitsAcrossTheWrap) {
    for (size_t depth : {100u, 200u}) {
        ReorderWindow window(depth);
        std::vector<uint16_t> out;
        auto emit = [&](const uint8_t* data, size_t) { out.push_back(static_cast<uint16_t>(data[0] << 8 | data[1])); };
        std::vector<uint16_t> sent = {65490};
        for (uint32_t s = 65492; s <= 65536 + 24; ++s) sent.push_back(static_cast<uint16_t>(s));
        sent.push_back(65491);  // late: all the others wait for it
        for (uint16_t s : sent) {
            const uint8_t unit[2] = {static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
            window.Push(s, unit, sizeof unit, emit);
        }
        window.Flush(emit);
        ASSERT_EQ(out.size(), sent.size()) << depth;
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<uint16_t>(65490 + i)) << depth;
        EXPECT_EQ(window.lost() + window.dropped(), 0u) << depth;
    }
}

// A unit missing for good: once the window is full the others go on.
TEST(ReorderWindow, AFullWindowPassesOverAMissingUnit) {
    ReorderWindow window(4);
    std::vector<uint16_t> out;
    auto emit = [&](const uint8_t* data, size_t) { out.push_back(data[0]); };
    // There is no Flush here: 6, 7, 8 and 9 are four units, as many as the window holds, and that
    // alone must make it give up on 5.
    for (uint8_t s : {1, 2, 3, 4, 6, 7, 8, 9}) window.Push(s, &s, 1, emit);
    EXPECT_EQ(out, (std::vector<uint16_t>{1, 2, 3, 4, 6, 7, 8, 9}));
    EXPECT_EQ(window.lost(), 1u);
}

}  // namespace
}  // namespace muxora::tool
