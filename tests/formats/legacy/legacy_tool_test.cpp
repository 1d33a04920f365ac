// The muxora tool with the legacy device stream: as a target by its
// extension or by name, as a source with its header, without it, and in
// file mode, and a source whose video the format cannot carry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "core/byte_io.h"
#include "formats/legacy/legacy_test_util.h"
#include "support/peer_tools.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

struct ToolResult {
    int status;
    std::string output;  // standard output and standard error
};

ToolResult RunTool(const std::string& args) {
    ToolResult r{-1, ""};
    r.status = RunCommand(MuxoraToolPath() + " " + args + " 2>&1", &r.output);
    return r;
}

class LegacyTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(MuxoraToolPath().c_str(), X_OK) != 0) GTEST_SKIP() << "no tool at " << MuxoraToolPath();
        WriteBytes(input_.str(), PackProgramStream(PsTestHeader(VC_H264, AC_G711A), H264Frames("h264_b", true)));
    }
    ScratchPath input_{"in.mpg"};
};

// h264_b: 30 pictures, I 3, P 10, B 17, and a G.711 frame after each.
const char kCounts[] = "video 30 (I 3, P 10, B 17), audio 30, private 0";

TEST_F(LegacyTool, ConvertToLegacyAndBack) {
    ScratchPath legacy("out.legacy"), named("out.bin"), back("back.ps");
    ToolResult r = RunTool("convert --quiet " + input_.str() + " " + legacy.str());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(std::string(" -> ") + legacy.str() + ": " + kCounts), std::string::npos) << r.output;
    Bytes file = ReadFileBytes(legacy.str());
    ASSERT_GT(file.size(), 40u + 48u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{'I', 'M', 'Z', 'Q'}));
    EXPECT_EQ(file[8], SF_LEGACY);
    EXPECT_EQ(GetU32LE(&file[40]), legacy::kGroupMarker);

    r = RunTool("convert --quiet --to legacy " + input_.str() + " " + named.str());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(named.str()), file);

    // Read back in file mode, with the header the packer wrote.
    r = RunTool("convert --quiet " + legacy.str() + " " + back.str());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("(legacy) -> ") + back.str() + ": " + kCounts), std::string::npos)
        << r.output;

    r = RunTool("probe " + legacy.str());
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* line : {"format: legacy\n", "40-byte header at the start: yes\n",
                             "videoCodec 0x0100 (H.264), audioCodec 0x7111 (G.711 A-law)",
                             "frames: I 3, P 10, B 17, audio 30, private 0",
                             "picture: 160x120, interval 40.0 ms\n",
                             "first frame at: 2024-03-15 10:20:30.000\n"}) {
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    }
}

// A legacy stream that starts with its first group, without a header, is
// told by the group header.
TEST_F(LegacyTool, HeaderlessStreamIsFoundByItsGroups) {
    ScratchPath bare("bare.bin"), back("back.ps");
    WriteBytes(bare.str(), PackLegacy(LegacyTestHeader(VC_H264), H264Frames("h264_nob", false)));
    ToolResult r = RunTool("probe " + bare.str());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("format: legacy\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("frames: I 3, P 27, B 0, audio 0"), std::string::npos) << r.output;
    r = RunTool("convert --quiet " + bare.str() + " " + back.str());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("video 30 (I 3, P 27, B 0)"), std::string::npos) << r.output;
}

// The extension is .legacy alone; MPEG-2 video has no block header in the
// format, so such a source is refused with the codecs named.
TEST_F(LegacyTool, RefusedTargets) {
    ScratchPath dav("out.dav"), out("out.legacy");
    ToolResult r = RunTool("convert --quiet " + input_.str() + " " + dav.str());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("cannot tell the target format from " + dav.str()), std::string::npos) << r.output;
    const std::string mpeg2 = std::string(MUXORA_TEST_DATA_DIR) + "/es/mpeg2_25fps.m2v";
    r = RunTool("convert --quiet " + mpeg2 + " " + out.str());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("to legacy: the legacy target carries no MPEG-2"), std::string::npos) << r.output;
}

// What the format cannot hold goes unwritten, and the summary says so: a B
// frame right after an I frame (MPEG-4 with an open GOP), MPEG audio frames
// of 1152 bytes (more than an audio block takes); those of 192 bytes that
// ffmpeg puts fifteen to a PES packet go on one by one.
TEST_F(LegacyTool, SummaryNamesTheFramesNotCarried) {
    const std::string data = MUXORA_TEST_DATA_DIR;
    // MPEG-1 layer II, 48 kHz, 384 kbit/s: 1152 bytes a frame.
    std::vector<InputFrameRecord> frames = H264Frames("h264_nob", true);
    for (InputFrameRecord& f : frames) {
        if (f.info.frameType != FRAME_AUDIO) continue;
        f.bytes.assign(1152, 0);
        const uint8_t header[] = {0xFF, 0xFD, 0xE4, 0x00};
        std::copy(header, header + 4, f.bytes.begin());
    }
    ScratchPath longAudio("mp2_1152.mpg");
    WriteBytes(longAudio.str(), PackProgramStream(PsTestHeader(VC_H264, AC_MPEG), frames));
    const std::string mp2Of1152 = longAudio.str();
    struct Case {
        std::string input;
        const char* counts;
        const char* notCarried;
    } cases[] = {
        {data + "/es/mpeg4_bframes.m4v", "video 9 (I 2, P 4, B 3)",
         "muxora: not carried by the legacy target: 1 B frame\n"},
        {data + "/ts/h264_mp2.ts", "video 25 (I 3, P 22, B 0), audio 42", nullptr},
        {mp2Of1152, "audio 0,", "muxora: not carried by the legacy target: 30 audio frames\n"},
        {input_.str(), kCounts, nullptr},
    };
    for (const Case& c : cases) {
        ScratchPath out("out.legacy");
        ToolResult r = RunTool("convert --quiet " + c.input + " " + out.str());
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.counts), std::string::npos) << r.output;
        if (c.notCarried != nullptr) {
            EXPECT_NE(r.output.find(c.notCarried), std::string::npos) << r.output;
        } else {
            EXPECT_EQ(r.output.find("not carried"), std::string::npos) << r.output;
        }
    }
}

}  // namespace
}  // namespace muxora::testing
