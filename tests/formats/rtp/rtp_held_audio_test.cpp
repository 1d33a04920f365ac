// The store of audio that waits for a stream's first picture.
#include "formats/rtp/rtp_held_audio.h"

#include <gtest/gtest.h>

#include <vector>

namespace muxora {
namespace {

// The frame borrows the vector's memory, so bytes must outlive every use of the returned frame.
RtpHeldAudio::Frame FrameOf(const std::vector<uint8_t>& bytes, uint32_t timeStamp) {
    RtpHeldAudio::Frame f;
    f.data = bytes.data();
    f.length = static_cast<uint32_t>(bytes.size());
    f.timeStamp = timeStamp;
    return f;
}

TEST(RtpHeldAudio, TheOldestFramesGiveWayWhenTheStoreIsFull) {
    struct Case {
        const char* what;
        uint32_t frameBytes;
        uint32_t frames;
        uint32_t kept;
    };
    // In the byte case three frames fit and a fourth does not, as 4 × (kCapacity / 4 + 1) exceeds
    // kCapacity; of frames 0 to 4 the store keeps 2, 3 and 4, stamped 80, 120 and 160.
    const Case cases[] = {
        {"by count", 8, RtpHeldAudio::kMaxFrames + 3, RtpHeldAudio::kMaxFrames},
        {"by bytes", RtpHeldAudio::kCapacity / 4 + 1, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RtpHeldAudio held;
        for (uint32_t i = 0; i < c.frames; ++i) {
            // Each vector dies at the end of its turn, so the checks through At need a store that
            // copied the bytes.
            const std::vector<uint8_t> bytes(c.frameBytes, static_cast<uint8_t>(i));
            ASSERT_TRUE(held.Hold(FrameOf(bytes, 40 * i)));
        }
        ASSERT_EQ(held.count(), c.kept);
        for (uint32_t i = 0; i < c.kept; ++i) {
            const uint32_t n = c.frames - c.kept + i;  // the newest ones, in order
            const RtpHeldAudio::Frame f = held.At(i);
            EXPECT_EQ(f.timeStamp, 40 * n);
            ASSERT_EQ(f.length, c.frameBytes);
            EXPECT_EQ(f.data[0], static_cast<uint8_t>(n));
            EXPECT_EQ(f.data[f.length - 1], static_cast<uint8_t>(n));
        }
    }
    RtpHeldAudio held;
    // One byte over the whole capacity: dropping older frames could not make room, so Hold must
    // refuse it.
    const std::vector<uint8_t> tooLarge(RtpHeldAudio::kCapacity + 1, 0);
    EXPECT_FALSE(held.Hold(FrameOf(tooLarge, 0)));
    EXPECT_EQ(held.count(), 0u);
}

}  // namespace
}  // namespace muxora
