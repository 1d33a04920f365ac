// The muxora tool end to end: convert and probe on fixture files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "core/stage.h"
#include "core/stage_table.h"
#include "formats/ps/ps_test_util.h"
#include "support/peer_tools.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

using Bytes = std::vector<uint8_t>;

struct ToolResult {
    int status;
    std::string output;  // standard output and standard error
};

ToolResult RunTool(const std::string& args) {
    ToolResult r{-1, ""};
    r.status = RunCommand(MuxoraToolPath() + " " + args + " 2>&1", &r.output);
    return r;
}

// The no-B fixture with G.711, as our packer writes it (no 40-byte header).
Bytes FixtureProgramStream() {
    std::vector<InputFrameRecord> frames;
    uint32_t n = 0;
    for (const AccessUnit& u : LoadAccessUnits("h264_nob")) {
        FrameInfo f = VideoFrameInfo(u.frameType, n, 40 * n);
        f.width = 160;
        f.height = 120;
        frames.push_back({f, u.bytes});
        frames.push_back({AudioFrameInfo(40 * n), Bytes(320, 0xD5)});
        ++n;
    }
    return PackProgramStream(PsTestHeader(VC_H264, AC_G711A), frames);
}

class MuxoraTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(MuxoraToolPath().c_str(), X_OK) != 0) GTEST_SKIP() << "no tool at " << MuxoraToolPath();
        WriteBytes(input_.str(), FixtureProgramStream());
    }
    ScratchPath inputFile_{"in.mpg"};
    const ScratchPath& input_ = inputFile_;
};

TEST_F(MuxoraTool, ConvertThenProbe) {
    ScratchPath out("out.ps");
    ToolResult convert = RunTool("convert --quiet " + input_.str() + " " + out.str());
    ASSERT_EQ(convert.status, 0) << convert.output;
    EXPECT_NE(convert.output.find("video 30 (I 3, P 27, B 0), audio 30"), std::string::npos)
        << convert.output;
    Bytes written = ReadFileBytes(out.str());
    ASSERT_GT(written.size(), 40u);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{'I', 'M', 'Z', 'Q'}));
    EXPECT_EQ(written[8], SF_PS);
    EXPECT_EQ(written[40 + 3], 0xBA);

    ToolResult probe = RunTool("probe " + out.str());
    ASSERT_EQ(probe.status, 0) << probe.output;
    for (const char* line : {"format: ps\n", "40-byte header at the start: yes\n",
                             "videoCodec 0x0100 (H.264), audioCodec 0x7111 (G.711 A-law)",
                             "frames: I 3, P 27, B 0, audio 30, private 0",
                             "time stamps: first 0 ms, last 1160 ms\n",
                             "picture: 160x120, interval 40.0 ms\n",
                             "first frame at: 2024-02-29 23:59:58.999\n"}) {
        EXPECT_NE(probe.output.find(line), std::string::npos) << line << "\n" << probe.output;
    }
    // The frame list gives each frame's absolute time, in text and in JSON.
    ToolResult frames = RunTool("probe --frames " + out.str());
    EXPECT_NE(frames.output.find(", frame number 0, at 2024-02-29 23:59:58.999\n"), std::string::npos)
        << frames.output;
    ToolResult json = RunTool("probe --frames --json " + out.str());
    EXPECT_NE(json.output.find("\"frameNumber\": 0, \"time\": \"2024-02-29 23:59:58.999\"}"), std::string::npos)
        << json.output;
}

// Bare H.264 is found by its first start code and fed in pieces; raw
// G.711 given beside it comes along as audio frames.
TEST_F(MuxoraTool, BareVideoWithAudio) {
    ScratchPath audio("audio.alaw"), out("es.ps");
    WriteBytes(audio.str(), Bytes(320 * 30, 0xD5));
    ToolResult convert = RunTool("convert --quiet --audio " + audio.str() + " " +
                                 FixturePath("h264_b.264") + " " + out.str());
    ASSERT_EQ(convert.status, 0) << convert.output;
    EXPECT_NE(convert.output.find("(h264)"), std::string::npos) << convert.output;
    ToolResult probe = RunTool("probe " + out.str());
    ASSERT_EQ(probe.status, 0) << probe.output;
    EXPECT_NE(probe.output.find("frames: I 3, P 10, B 17, audio "), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("audioCodec 0x7111 (G.711 A-law)"), std::string::npos) << probe.output;
    EXPECT_EQ(probe.output.find("audio 0,"), std::string::npos) << probe.output;

    // An MP4 target tells its frames only in the moov at the end; the audio
    // keeps pace with the input read so far and all of it arrives.
    ScratchPath mp4("es.mp4");
    convert = RunTool("convert --quiet --audio " + audio.str() + " " + FixturePath("h264_b.264") +
                      " " + mp4.str());
    ASSERT_EQ(convert.status, 0) << convert.output;
    EXPECT_NE(convert.output.find(": video 30 (I 3, P/B 27), audio 30, "), std::string::npos)
        << convert.output;
}

TEST_F(MuxoraTool, PlainOutputHasNoHeaderAndPlays) {
    ScratchPath out("plain.mpg");
    ToolResult convert = RunTool("convert --quiet --plain --to ps " + input_.str() + " " + out.str());
    ASSERT_EQ(convert.status, 0) << convert.output;
    Bytes written = ReadFileBytes(out.str());
    ASSERT_GT(written.size(), 4u);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{0, 0, 1, 0xBA}));
    EXPECT_EQ(written, ReadFileBytes(input_.str()));  // the same stream, packed again
    if (!HaveTool("ffprobe")) return;
    std::string frames;
    RunCommand("ffprobe -v error -count_frames -select_streams v -show_entries "
               "stream=nb_read_frames -of csv=p=0 " + out.str() + " 2>/dev/null", &frames);
    EXPECT_EQ(frames, "30\n");
}

// A fixture as program stream with G.711 beside every picture; the first I
// frame carries a filler NAL unit (type 12) so large that it leaves both
// the program stream packer's 1 MiB + 10 KiB buffer and the transport stream
// packer's 512 KiB buffer in several records.
struct PackedFixture {
    Bytes stream;
    uint32_t i = 0, p = 0, b = 0, audio = 0;
    uint32_t lastMs = 0;  // time stamp of the last frames (the first are at 0)
};

PackedFixture LargeFramedFixture(const std::string& name) {
    PackedFixture out;
    std::vector<InputFrameRecord> frames;
    uint32_t n = 0;
    for (const AccessUnit& u : LoadAccessUnits(name)) {
        FrameInfo f = VideoFrameInfo(u.frameType, n, 40 * n);
        Bytes bytes = u.bytes;
        if (n == 0) {
            bytes.insert(bytes.end(), {0, 0, 0, 1, 0x0C});
            bytes.insert(bytes.end(), 1300 * 1024, 0xFF);
            bytes.push_back(0x80);  // rbsp_trailing_bits
        }
        frames.push_back({f, bytes});
        frames.push_back({AudioFrameInfo(40 * n), Bytes(320, 0xD5)});
        ++(u.frameType == FRAME_I ? out.i : u.frameType == FRAME_P ? out.p : out.b);
        out.lastMs = 40 * n;
        ++out.audio;
        ++n;
    }
    out.stream = PackProgramStream(PsTestHeader(VC_H264, AC_G711A), frames);
    return out;
}

std::string SummaryOf(const std::string& output) {
    size_t at = output.find(" -> ");
    return at == std::string::npos ? output : output.substr(at);
}

// The summary counts frames, not the records they leave in, for every
// target, and gives the span of the stream's time stamps and its sizes.
TEST_F(MuxoraTool, SummaryCountsFramesForEveryTarget) {
    for (const char* fixture : {"h264_nob", "h264_b"}) {
        PackedFixture f = LargeFramedFixture(fixture);
        ScratchPath input("large.mpg");
        WriteBytes(input.str(), f.stream);
        const std::string counts = ", audio " + std::to_string(f.audio) + ", private 0, ";
        const std::string split = "(I " + std::to_string(f.i) + ", P " + std::to_string(f.p) +
                                  ", B " + std::to_string(f.b) + ")";
        const std::string joined = "(I " + std::to_string(f.i) + ", P/B " + std::to_string(f.p + f.b) + ")";
        char span[32];
        std::snprintf(span, sizeof span, "%.2f s;", f.lastMs / 1000.0);
        struct Case { const char* name; std::string expected; bool sizeIsFile; };
        const Case cases[] = {
            {"out.ps", split + counts + span, true},
            {"out.ts", split + counts + span, true},
            {"out.rtp", joined + counts + span, false},  // each packet after its length
            {"out.mp4", joined + counts + span, true},
        };
        for (const Case& c : cases) {
            ScratchPath out(c.name);
            ToolResult r = RunTool("convert --quiet " + input.str() + " " + out.str());
            ASSERT_EQ(r.status, 0) << fixture << " " << c.name << "\n" << r.output;
            const std::string summary = SummaryOf(r.output);
            const std::string video = ": video " + std::to_string(f.i + f.p + f.b) + " ";
            EXPECT_EQ(summary.find(video + c.expected), 4 + out.str().size())
                << fixture << " " << c.name << "\n" << summary;
            EXPECT_NE(summary.find(" " + std::to_string(f.stream.size()) + " bytes in"), std::string::npos)
                << summary;
            if (c.sizeIsFile) {
                const std::string bytesOut = " " + std::to_string(ReadFileBytes(out.str()).size()) + " bytes out";
                EXPECT_NE(summary.find(bytesOut), std::string::npos) << c.name << "\n" << summary;
            }
        }
    }
}

// A device's private frames (here one after every tenth picture) go on to
// the stream targets; the file targets have no stream for them, and the
// summary says how many were left out.
TEST_F(MuxoraTool, PrivateFramesAFileTargetCannotCarryAreNamed) {
    std::vector<InputFrameRecord> frames;
    uint32_t n = 0, privateFrames = 0;
    for (const AccessUnit& u : LoadAccessUnits("h264_nob")) {
        frames.push_back({VideoFrameInfo(u.frameType, n, 40 * n), u.bytes});
        if (n++ % 10 == 0) {
            Bytes data = Pattern(40, n);
            data[0] = 0x00;
            data[1] = 0x0B;  // a private frame kind
            frames.push_back({VideoFrameInfo(FRAME_PRIVATE, n, 40 * n), data});
            ++privateFrames;
        }
    }
    ScratchPath input("private.mpg");
    WriteBytes(input.str(), PackProgramStream(PsTestHeader(VC_H264, AC_NONE), frames));
    const std::string count = std::to_string(privateFrames);
    struct Case {
        const char* name;
        std::string expected;  // the line that names them, or the count carried
    } cases[] = {
        {"out.ps", "private " + count + ","},
        {"out.ts", "private " + count + ","},
        {"out.mp4", "muxora: not carried by the mp4 target: " + count + " private frames\n"},
        {"out.avi", "muxora: not carried by the avi target: " + count + " private frames\n"},
        {"out.asf", "muxora: not carried by the asf target: " + count + " private frames\n"},
    };
    for (const Case& c : cases) {
        ScratchPath out(c.name);
        ToolResult r = RunTool("convert --quiet " + input.str() + " " + out.str());
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find("video 30 "), std::string::npos) << c.name << "\n" << r.output;
    }
}

TEST_F(MuxoraTool, ErrorsNameTheFileAndTheCode) {
    struct Case { std::string args; std::string message; };
    ScratchPath noMapFile("nomap.mpg"), noMapOut("nomap.ps"), missing("missing.ps");
    const std::string& noMap = noMapFile.str();
    Bytes stream = FixtureProgramStream();
    Bytes withoutMaps;
    // Keep only pack headers and PES packets: every map is gone.
    for (size_t pos = 0; pos + 6 <= stream.size();) {
        size_t length = stream[pos + 3] == 0xBA ? 20 : 6 + (stream[pos + 4] << 8 | stream[pos + 5]);
        if (stream[pos + 3] != 0xBC) withoutMaps.insert(withoutMaps.end(), stream.begin() + pos, stream.begin() + pos + length);
        pos += length;
    }
    WriteBytes(noMap, withoutMaps);
    const Case cases[] = {
        {"convert --quiet " + input_.str() + " /nonexistent-dir/out.ps",
         "muxora: cannot create /nonexistent-dir/out.ps: No such file or directory\n"},
        {"convert --quiet " + noMap + " " + noMapOut.str(),
         "muxora: " + noMap + ": no frame found (a program stream without a stream map yields no frames)\n"},
        {"convert --quiet " + input_.str() + " out.unknown",
         "muxora: cannot tell the target format from out.unknown; name it with --to"},
        {"convert --quiet /nonexistent-dir/in.ps out.ps", "muxora: cannot open /nonexistent-dir/in.ps: No such file or directory\n"},
        {"convert --pack-size 99 " + input_.str() + " out.ps", "--pack-size must be a number from 1024 to 8192"},
        {"probe " + missing.str(), "muxora: cannot open " + missing.str() + ": No such file or directory\n"},
        {"convert --quiet --to rtp " + std::string(MUXORA_TEST_DATA_DIR) + "/es/mpeg2_25fps.m2v" + " out.rtp",
         "to rtp: the rtp target carries no MPEG-2 video\n"},
    };
    for (const Case& c : cases) {
        ToolResult r = RunTool(c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
}

// Targets whose packer this build lacks are named as such.
TEST_F(MuxoraTool, TargetWithoutPackerIsNamed) {
    const struct { const char* name; uint32_t systemFormat; } targets[] = {
        {"avi", SF_AVI}, {"asf", SF_ASF}, {"legacy", SF_LEGACY}};
    for (const auto& t : targets) {
        TargetPacker* packer = DefaultStageTable().makePacker(t.systemFormat);
        delete packer;
        if (packer != nullptr) continue;  // it exists by now
        ScratchPath out("out.bin");
        ToolResult r = RunTool("convert --quiet --to " + std::string(t.name) + " " + input_.str() + " " + out.str());
        EXPECT_NE(r.status, 0) << t.name;
        const std::string message = "muxora: cannot convert " + input_.str() + " (ps) to " + t.name +
                                    ": this build has no " + t.name + " packer yet (MUXORA_E_SUPPORT)\n";
        EXPECT_EQ(r.output, message);
        // The help names it among the targets this build lacks.
        const std::string help = RunTool("convert --help").output;
        const size_t missing = help.find("not in this build:");
        ASSERT_NE(missing, std::string::npos) << help;
        EXPECT_NE(help.find(t.name, missing), std::string::npos) << help;
    }
}

TEST_F(MuxoraTool, HelpFollowsConventions) {
    ToolResult help = RunTool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("Usage: muxora convert", 0), 0u) << help.output;
    ToolResult convertHelp = RunTool("convert --help");
    EXPECT_EQ(convertHelp.status, 0);
    for (const char* option : {"--from FMT", "--to FMT", "--pack-size N", "--plain", "--quiet"}) {
        EXPECT_NE(convertHelp.output.find(option), std::string::npos) << option;
    }
    EXPECT_NE(RunTool("frobnicate").status, 0);
}

}  // namespace
}  // namespace muxora::testing
