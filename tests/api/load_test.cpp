// Many live transforms fed at once from a few threads (the load benchmark's
// driver, small): no frame lost, no call refused. Run under ThreadSanitizer
// by scripts/test.sh.
#include <gtest/gtest.h>

#include "formats/ps/ps_test_util.h"
#include "load_driver.h"

namespace muxora::testing {
namespace {

TEST(LoadFeeders, EightTransformsFedInRealTimeLoseNothing) {
    std::vector<InputFrameRecord> frames;
    const auto units = LoadAccessUnits("h264_nob");
    for (uint32_t round = 0; round < 4; ++round) {
        for (size_t i = 0; i < units.size(); ++i) {
            const uint32_t ms = (round * static_cast<uint32_t>(units.size()) + static_cast<uint32_t>(i)) * 40;
            frames.push_back({VideoFrameInfo(units[i].frameType, 0, ms), units[i].bytes});
            frames.push_back({AudioFrameInfo(ms), Pattern(320, static_cast<uint32_t>(i))});
        }
    }
    const MediaInfoHeader header = PsTestHeader(VC_H264, AC_G711A);
    const std::vector<uint8_t> stream = PackProgramStream(header, frames);
    const auto* h = reinterpret_cast<const uint8_t*>(&header);
    load::LoadOptions o;
    o.transforms = 8;
    o.feeders = 3;
    o.seconds = 3;
    // Three passes over the stream in three seconds.
    o.megabitsPerSecond = static_cast<double>(stream.size()) * 8 / 1e6;
    const load::LoadResult r = load::RunLoad(std::vector<uint8_t>(h, h + 40), stream, o);
    EXPECT_EQ(r.expectedVideo, r.passes * units.size() * 4);
    EXPECT_EQ(r.fewestVideo, r.expectedVideo);
    EXPECT_EQ(r.mostVideo, r.expectedVideo);
    EXPECT_EQ(r.framesLost, 0u);
    EXPECT_EQ(r.failedCalls, 0u);
    EXPECT_GT(r.latencySamples, 0u);
}

}  // namespace
}  // namespace muxora::testing
