// The muxora tool with MP4 files: .mp4 output by its extension, MP4 input
// recognised by its ftyp, codecs read from its moov.
#include <gtest/gtest.h>

#include <string>

#include "formats/mp4/mp4_test_support.h"
#include "support/peer_tools.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

// Each elementary stream makes two trips through the tool, into MP4 and from there into a program
// stream. Probing after both must give the same codec line and frame counts, so a picture lost or
// retyped on either trip fails the case.
TEST(Mp4Tool, ConvertsToAndFromMp4) {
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
        // The extensions matter: convert gets no --to here, so the output name has to select the
        // format.
        ScratchPath mp4("tool.mp4");
        ScratchPath ps("tool.ps");
        Tool("convert --quiet '" + c.input + "' '" + mp4.str() + "'");
        std::string probe = Tool("probe '" + mp4.str() + "'");
        EXPECT_TRUE(Has(probe, "format: mp4")) << probe;
        EXPECT_TRUE(Has(probe, c.codecLine)) << probe;
        EXPECT_TRUE(Has(probe, c.frames)) << probe;
        Tool("convert --quiet '" + mp4.str() + "' '" + ps.str() + "'");
        std::string back = Tool("probe '" + ps.str() + "'");
        EXPECT_TRUE(Has(back, "format: ps")) << back;
        EXPECT_TRUE(Has(back, c.codecLine)) << back;
        EXPECT_TRUE(Has(back, c.frames)) << back;
    }
}

TEST(Mp4Tool, ABrokenMp4IsNamedInTheError) {
    ScratchPath broken("broken.mp4");
    Bytes bytes = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 0, 0, 'q', 't', ' ', ' '};
    WriteWholeFile(broken.str(), bytes);
    std::string out;
    int status = RunCommand(MuxoraToolPath() + " probe '" + broken.str() + "' 2>&1", &out);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(Has(out, broken.str())) << out;
    EXPECT_TRUE(Has(out, "no moov box: the file was not finished")) << out;
}

// The probe of an MP4 with G.711 gives the bit rate of its samples.
TEST(Mp4Tool, ProbeGivesG711ItsBitRate) {
    ScratchPath alaw("tone.alaw");
    ScratchPath mp4("g711.mp4");
    WriteWholeFile(alaw.str(), MakeG711("alaw", 1.2));
    Tool("convert --quiet --audio '" + alaw.str() + "' '" + Mp4DataPath("x264_4slice.264") + "' '" +
         mp4.str() + "'");
    std::string probe = Tool("probe '" + mp4.str() + "'");
    // 8 bits a sample, 8000 samples a second, one channel.
    EXPECT_TRUE(Has(probe, "8000 Hz, 64000 bit/s")) << probe;
}

}  // namespace
}  // namespace muxora::testing
