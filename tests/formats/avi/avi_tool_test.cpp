// The muxora tool with AVI files: .avi output by its extension, AVI input
// recognised by its RIFF form, codecs read from its header list, and audio
// an AVI cannot carry named as left out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/avi/avi_test_support.h"
#include "formats/mp4/mp4_test_support.h"
#include "support/peer_tools.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

// Runs the muxora tool through the shell with stderr merged into stdout, so one search covers both
// messages and results. A status other than expectStatus fails the test with the arguments and the
// output shown, but the text is still returned and the caller's own checks run too.
std::string Tool(const std::string& args, int expectStatus = 0) {
    std::string out;
    int status = RunCommand(MuxoraToolPath() + " " + args + " 2>&1", &out);
    EXPECT_EQ(status, expectStatus) << args << "\n" << out;
    return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each case goes from a raw elementary stream to AVI and on to PS, with a probe after each step,
// so the second conversion depends on the AVI reader finding every frame the first one wrote.
TEST(AviTool, ConvertsToAndFromAvi) {
    struct Case {
        const char* what;
        std::string input;
        const char* codecLine;
    } cases[] = {
        {"H.264", Mp4DataPath("x264_4slice.264"), "videoCodec 0x0100"},
        {"MPEG-4 Part 2", Mp4DataPath("mpeg4.m4v"), "videoCodec 0x0003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchPath avi("tool.avi");
        ScratchPath ps("tool.ps");
        std::string summary = Tool("convert --quiet '" + c.input + "' '" + avi.str() + "'");
        // The summary counts P and B pictures together, while the probe below lists them apart.
        EXPECT_TRUE(Has(summary, "video 12 (I 2, P/B 10)")) << summary;
        // The time runs from the first time stamp to the last: 12 frames 40 ms apart give 11 * 40
        // = 440 ms, without the last frame's own 40 ms.
        EXPECT_TRUE(Has(summary, "0.44 s")) << summary;
        std::string probe = Tool("probe '" + avi.str() + "'");
        EXPECT_TRUE(Has(probe, "format: avi")) << probe;
        EXPECT_TRUE(Has(probe, c.codecLine)) << probe;
        EXPECT_TRUE(Has(probe, "I 2, P 10, B 0")) << probe;
        EXPECT_TRUE(Has(probe, "first 0 ms, last 440 ms")) << probe;
        Tool("convert --quiet '" + avi.str() + "' '" + ps.str() + "'");
        std::string back = Tool("probe '" + ps.str() + "'");
        EXPECT_TRUE(Has(back, "format: ps")) << back;
        EXPECT_TRUE(Has(back, "I 2, P 10, B 0")) << back;
    }
}

TEST(AviTool, SaysWhenTheAudioIsLeftOut) {
    std::vector<InputFrameRecord> frames;
    std::vector<TestFrame> video = H264Fixture("h264_nob");
    // One audio frame goes with each video frame at the same time stamp, so video.size() is also
    // the number of audio frames expected to be left out.
    for (size_t i = 0; i < video.size(); ++i) {
        frames.push_back({VideoFrameInfo(video[i].type, static_cast<uint32_t>(i), 40 * static_cast<uint32_t>(i)),
                          video[i].data});
        frames.push_back({AudioFrameInfo(40 * static_cast<uint32_t>(i)), Pattern(100, static_cast<uint32_t>(i))});
    }
    MediaInfoHeader header = PsTestHeader(VC_H264, AC_G722);
    Bytes ps = PackProgramStream(header, frames);
    // The media info header goes in front of the packed stream, so the input file itself declares
    // G.722.
    Bytes withHeader(MUXORA_HEADER_SIZE + ps.size());
    std::memcpy(withHeader.data(), &header, MUXORA_HEADER_SIZE);
    std::memcpy(withHeader.data() + MUXORA_HEADER_SIZE, ps.data(), ps.size());
    ScratchPath input("g722.ps");
    ScratchPath avi("g722.avi");
    WriteWholeFile(input.str(), withHeader);
    std::string out = Tool("convert --quiet '" + input.str() + "' '" + avi.str() + "'");
    EXPECT_TRUE(Has(out, "the audio of " + input.str() + " (G.722) is left out: avi cannot carry it")) << out;
    EXPECT_TRUE(Has(out, "audio 0")) << out;
    EXPECT_TRUE(Has(out, "video " + std::to_string(video.size()))) << out;
    // Its frames are counted.
    EXPECT_TRUE(Has(out, "not carried by the avi target: " + std::to_string(video.size()) + " audio frames\n")) << out;
}

TEST(AviTool, ABrokenAviIsNamedInTheError) {
    ScratchPath broken("broken.avi");
    // Six four-byte fields make 24 bytes. The RIFF size of 100 leaves out the code and the size
    // field, so the form claims 108. The LIST size of 4 covers just its type, which makes hdrl
    // complete but empty.
    WriteWholeFile(broken.str(), Join({Code("RIFF"), Le32(100), Code("AVI "), Code("LIST"), Le32(4), Code("hdrl")}));
    std::string out = Tool("probe '" + broken.str() + "'", 1);
    EXPECT_TRUE(Has(out, broken.str())) << out;
    // What is wrong, from how the file ends: its RIFF form declares 108 bytes.
    EXPECT_TRUE(Has(out, "its avi structure cannot be read: it ends inside its RIFF form: 24 of the 108 bytes")) << out;
}

}  // namespace
}  // namespace muxora::testing
