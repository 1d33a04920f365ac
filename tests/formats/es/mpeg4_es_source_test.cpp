#include "formats/es/mpeg4_es_source.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/mpeg4_test_streams.h"
#include "formats/es/es_source_harness.h"

namespace muxora {
namespace {

using namespace muxora::testing;
using namespace muxora::estest;

VolFields Ntsc() {
    VolFields vol;
    vol.resolution = 30000;
    vol.fixedRate = true;
    vol.increment = 1001;
    vol.width = 352;
    vol.height = 288;
    vol.interlaced = 1;
    return vol;
}

TEST(Mpeg4EsSource, EachVopIsDeliveredAsSoonAsTheNextStartCodeCutsIt) {
    // I at 0, P two frames on, B between them (15-bit increments of 1/30000 s).
    const Units units = {VosUnit(), VolUnit(Ntsc()), TimedVopUnit(0, 0, 0, 15), TimedVopUnit(1, 0, 2002, 15),
                         TimedVopUnit(2, 0, 1001, 15)};
    const size_t deliveredAfter[] = {0, 0, 0, 1, 2};
    SourceHarness run(new Mpeg4EsSource, SF_ELEMENTARY, VC_MPEG4);
    for (size_t i = 0; i < units.size(); ++i) {
        ASSERT_EQ(run.Feed(units[i]), MUXORA_OK);
        EXPECT_EQ(run.packer.frames.size(), deliveredAfter[i]) << "after unit " << i;
    }
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    ASSERT_EQ(run.packer.frames.size(), 3u);
    const struct {
        std::vector<uint8_t> data;
        uint32_t frameType, timeStamp;
    } expected[] = {
        {Join({units[0], units[1], units[2]}), FRAME_I, 0},
        {units[3], FRAME_P, 67},   // 2002 / 30000 s = 66.733 ms
        {units[4], FRAME_B, 33},
    };
    for (size_t i = 0; i < 3; ++i) {
        const RecordedFrame& f = run.packer.frames[i];
        EXPECT_EQ(f.data, expected[i].data) << i;
        EXPECT_EQ(f.info.frameType, expected[i].frameType) << i;
        EXPECT_EQ(f.info.timeStamp, expected[i].timeStamp) << i;
        EXPECT_EQ(f.info.frameNumber, i);
        EXPECT_FLOAT_EQ(f.info.frameInterval, 1001000.0f / 30000.0f);
        EXPECT_EQ(f.info.width, 352u);
        EXPECT_EQ(f.info.height, 288u);
        EXPECT_EQ(f.info.interlaced, 0u);
    }
}

// VOP times in seconds and increments: B-VOPs count their seconds from the
// reference before the last one, so a B between references on each side of
// a second's boundary shows between them.
TEST(Mpeg4EsSource, VopTimesAcrossSecondsWithoutAFixedRate) {
    VolFields vol = Ntsc();
    vol.fixedRate = false;
    const Units units = {VolUnit(vol),
                         TimedVopUnit(0, 0, 27027, 15),   // I at 0.9009 s (frame 27)
                         TimedVopUnit(1, 1, 30, 15),      // P at 1.0010 s (frame 30)
                         TimedVopUnit(2, 0, 28028, 15),   // B at 0.9343 s (frame 28)
                         TimedVopUnit(1, 0, 3033, 15),    // P at 1.1011 s (frame 33)
                         TimedVopUnit(2, 0, 1031, 15),    // B at 1.0344 s (frame 31)
                         TimedVopUnit(2, 0, 2032, 15)};   // B at 1.0677 s (frame 32)
    SourceHarness run(new Mpeg4EsSource, SF_ELEMENTARY, VC_MPEG4);
    ASSERT_EQ(run.Feed(Join(units)), MUXORA_OK);
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    const uint32_t times[] = {0, 100, 33, 200, 133, 167};
    ASSERT_EQ(run.packer.frames.size(), std::size(times));
    for (size_t i = 0; i < std::size(times); ++i) {
        EXPECT_EQ(run.packer.frames[i].info.timeStamp, times[i]) << i;
    }
    // The shortest step between VOPs (the last two), not the layer's 40 ms guess.
    EXPECT_FLOAT_EQ(run.packer.frames.back().info.frameInterval, 1001000.0f / 30000.0f);
}

TEST(Mpeg4EsSource, SpriteVopsEndNoFrame) {
    const Units units = {VolUnit(VolFields{}), VopUnit(0), VopUnit(3), VopUnit(1)};
    SourceHarness run(new Mpeg4EsSource, SF_ELEMENTARY, VC_MPEG4);
    ASSERT_EQ(run.Feed(Join(units), 7), MUXORA_OK);
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    ASSERT_EQ(run.packer.frames.size(), 2u);
    EXPECT_EQ(run.packer.frames[1].data, Join({units[2], units[3]}));
    EXPECT_EQ(run.packer.frames[1].info.frameType, FRAME_P);
}

TEST(Mpeg4EsSource, WaitsForTheFirstStartCode) {
    SourceHarness run(new Mpeg4EsSource, SF_ELEMENTARY, VC_MPEG4);
    const std::vector<uint8_t> junk = {0x47, 0x11, 0x00};
    EXPECT_EQ(run.Feed(junk), MUXORA_E_PRECONDITION);
    // The start code may be split over pieces: 00 | 00 01 B6 ...
    const std::vector<uint8_t> vop = VopUnit(0);
    EXPECT_EQ(run.Feed({0x00}), MUXORA_E_PRECONDITION);
    EXPECT_EQ(run.Feed(std::vector<uint8_t>(vop.begin() + 1, vop.end())), MUXORA_OK);
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    ASSERT_EQ(run.packer.frames.size(), 1u);
    // The junk and the zeros before the start code are gone.
    EXPECT_EQ(run.packer.frames[0].data, vop);
    EXPECT_EQ(run.packer.frames[0].info.frameInterval, 40.0f);
}

}  // namespace
}  // namespace muxora
