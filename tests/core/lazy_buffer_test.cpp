// The lazily grown stream buffer: memory doubles on demand up to the
// capacity, what it holds is kept, and the capacity is the only limit.
#include <cstring>

#include <gtest/gtest.h>

#include "core/lazy_buffer.h"

namespace muxora {
namespace {

constexpr uint32_t kStep = LazyBuffer::kFirstStep;

TEST(LazyBuffer, GrowsByDoublingUpToTheCapacity) {
    struct Case {
        uint32_t capacity;
        uint32_t reserve;
        uint32_t held;  // expected memory held afterwards
    };
    const Case cases[] = {
        {100, 50, 100},                          // below one step: all at once
        {3 * 1024 * 1024, 10, kStep},            // first step covers it
        {3 * 1024 * 1024, kStep + 1, 2 * kStep}, // one doubling
        {3 * 1024 * 1024, 5 * kStep, 8 * kStep},
        {3 * 1024 * 1024, 3 * 1024 * 1024, 3 * 1024 * 1024},  // capped, not 4 MiB
        {5 * kStep + 7, 5 * kStep, 5 * kStep + 7},
    };
    for (const Case& c : cases) {
        LazyBuffer buffer;
        ASSERT_TRUE(buffer.Allocate(c.capacity));
        EXPECT_EQ(buffer.capacity(), c.capacity);
        EXPECT_TRUE(buffer.Reserve(c.reserve, 0)) << c.capacity << " " << c.reserve;
        EXPECT_EQ(buffer.held(), c.held) << c.capacity << " " << c.reserve;
    }
}

TEST(LazyBuffer, KeepsTheBytesItHoldsWhenItGrows) {
    LazyBuffer buffer;
    ASSERT_TRUE(buffer.Allocate(1024 * 1024));
    for (uint32_t i = 0; i < kStep; ++i) buffer.data()[i] = static_cast<uint8_t>(i * 13);
    ASSERT_TRUE(buffer.Reserve(4 * kStep, kStep));
    for (uint32_t i = 0; i < kStep; ++i) {
        ASSERT_EQ(buffer.data()[i], static_cast<uint8_t>(i * 13)) << i;
    }
}

TEST(LazyBuffer, BeyondTheCapacityIsRefusedAndNothingChanges) {
    LazyBuffer buffer;
    ASSERT_TRUE(buffer.Allocate(2 * kStep));
    std::memset(buffer.data(), 0x5A, kStep);
    const uint8_t* before = buffer.data();
    EXPECT_FALSE(buffer.Reserve(2 * kStep + 1, kStep));
    EXPECT_EQ(buffer.data(), before);
    EXPECT_EQ(buffer.held(), kStep);
    EXPECT_EQ(buffer.data()[kStep - 1], 0x5A);

    LazyBuffer none;
    EXPECT_FALSE(none.allocated());
    EXPECT_FALSE(none.Reserve(1, 0));
    buffer.Free();
    EXPECT_FALSE(buffer.allocated());
    EXPECT_EQ(buffer.capacity(), 0u);
}

}  // namespace
}  // namespace muxora
