// Which names beside an output are the temporaries of an earlier run to it:
// only those the tool itself makes for that output and its automatic cuts.
#include <gtest/gtest.h>

#include "output_plan.h"

namespace muxora::testing {
namespace {

TEST(StaleTemporary, OnlyTheOutputsOwnTemporariesCarryAProcessId) {
    const struct {
        const char* name;
        uint64_t pid;  // 0: not one
    } cases[] = {
        {"out.muxora-4242-a1B2c3.mp4", 4242},
        {"out_AutoSwitch_3.muxora-17-zzzzzz.mp4", 17},  // an automatic cut of it
        {"out.muxora-4242-a1B2c3.ts", 0},               // another extension
        {"other.muxora-4242-a1B2c3.mp4", 0},            // another output
        {"out.x.muxora-4242-a1B2c3.mp4", 0},
        {"out.muxora-XXXXXX.mp4", 0},  // no process id
        {"out.muxora--a1B2c3.mp4", 0},
        {"out.muxora-42a-a1B2c3.mp4", 0},
        {"out.muxora-4242-a1B2c.mp4", 0},  // five characters
        {"out.muxora-4242-a1B2c!.mp4", 0},
        {"out.muxora-4242a1B2c3.mp4", 0},
        {"out_AutoSwitch_.muxora-4242-a1B2c3.mp4", 0},
        {"out_AutoSwitch_x.muxora-4242-a1B2c3.mp4", 0},
        {"out.mp4", 0},
        {".muxora-4242-a1B2c3.mp4", 0},
        {"out.muxora-99999999999999999999-a1B2c3.mp4", 0},  // beyond 64 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tool::StaleTemporaryPid(c.name, "out", ".mp4"), c.pid) << c.name;
    }
    // A stem with dots of its own: cuts go in front of the first one.
    EXPECT_EQ(tool::StaleTemporaryPid("rec.day1.muxora-8-abcdef.mp4", "rec.day1", ".mp4"), 8u);
    EXPECT_EQ(
        tool::StaleTemporaryPid("rec_AutoSwitch_2.day1.muxora-8-abcdef.mp4", "rec.day1", ".mp4"),
        8u);
    // No extension.
    EXPECT_EQ(tool::StaleTemporaryPid("out.muxora-5-abcdef", "out", ""), 5u);
}

}  // namespace
}  // namespace muxora::testing
