// The muxora tool with ASF files: .asf output by its extension, ASF input
// recognised by its Header Object, codecs from its stream properties.
#include <gtest/gtest.h>

#include <string>

#include "formats/asf/asf_test_support.h"
#include "support/peer_tools.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

TEST(AsfTool, ConvertsToAndFromAsf) {
    struct Case {
        const char* what;
        std::string input;
        const char* codecLine;
        const char* frames;
    } cases[] = {
        {"H.264", Mp4DataPath("x264_4slice.264"), "videoCodec 0x0100", "I 2, P 10, B 0"},
        {"MPEG-4 Part 2", Mp4DataPath("mpeg4.m4v"), "videoCodec 0x0003", "I 2, P 10, B 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchPath asf("tool.asf");
        ScratchPath ps("tool.ps");
        std::string summary = Tool("convert --quiet '" + c.input + "' '" + asf.str() + "'");
        EXPECT_TRUE(Has(summary, c.frames)) << summary;
        std::string probe = Tool("probe '" + asf.str() + "'");
        EXPECT_TRUE(Has(probe, "format: asf")) << probe;
        EXPECT_TRUE(Has(probe, c.codecLine)) << probe;
        EXPECT_TRUE(Has(probe, c.frames)) << probe;
        Tool("convert --quiet '" + asf.str() + "' '" + ps.str() + "'");
        std::string back = Tool("probe '" + ps.str() + "'");
        EXPECT_TRUE(Has(back, "format: ps")) << back;
        EXPECT_TRUE(Has(back, c.codecLine)) << back;
        EXPECT_TRUE(Has(back, c.frames)) << back;
    }
}

TEST(AsfTool, OnlyAsfNamesTheTarget) {
    ScratchPath wmv("tool.wmv");
    std::string out = Tool("convert --quiet '" + Mp4DataPath("x264_4slice.264") + "' '" + wmv.str() + "'", 2);
    EXPECT_TRUE(Has(out, "cannot tell the target format")) << out;
    Tool("convert --quiet --to asf '" + Mp4DataPath("x264_4slice.264") + "' '" + wmv.str() + "'");
    EXPECT_TRUE(ReadAsfFile(wmv.str()).ok);
}

// ASF carries G.711 and G.722: MPEG audio is left out, and said so.
TEST(AsfTool, AudioAsfCannotCarryIsNamed) {
    ScratchPath asf("mp2.asf");
    const std::string input = std::string(MUXORA_TEST_DATA_DIR) + "/ts/h264_mp2.ts";
    const std::string out = Tool("convert --quiet '" + input + "' '" + asf.str() + "'");
    EXPECT_TRUE(Has(out, "the audio of " + input + " (MPEG audio) is left out: asf cannot carry it")) << out;
    EXPECT_TRUE(Has(out, "video 25")) << out;
}

}  // namespace
}  // namespace muxora::testing
