// The muxora tool end to end: convert and probe on fixture files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "formats/ps/ps_test_util.h"

namespace muxora::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// The tool is built beside the test binary: <build>/tools/muxora.
std::string ToolPath() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "muxora";
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.find_last_of('/'));
    return path.substr(0, path.find_last_of('/')) + "/tools/muxora";
}

struct ToolResult {
    int status;
    std::string output;  // standard output and standard error
};

ToolResult RunTool(const std::string& args) {
    std::string command = ToolPath() + " " + args + " 2>&1";
    ToolResult r{-1, ""};
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
        if (access(ToolPath().c_str(), X_OK) != 0) GTEST_SKIP() << "no tool at " << ToolPath();
        input_ = TempPath("tool_in.mpg");
        WriteFile(input_, FixtureProgramStream());
    }
    void TearDown() override {
        for (const std::string& p : cleanup_) std::remove(p.c_str());
        std::remove(input_.c_str());
    }
    std::string Temp(const std::string& name) {
        cleanup_.push_back(TempPath(name));
        return cleanup_.back();
    }
    std::string input_;
    std::vector<std::string> cleanup_;
};

TEST_F(MuxoraTool, ConvertThenProbe) {
    std::string out = Temp("tool_out.ps");
    ToolResult convert = RunTool("convert --quiet " + input_ + " " + out);
    ASSERT_EQ(convert.status, 0) << convert.output;
    EXPECT_NE(convert.output.find("video 30 (I 3, P 27, B 0), audio 30"), std::string::npos)
        << convert.output;
    Bytes written = ReadFileBytes(out);
    ASSERT_GT(written.size(), 40u);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{'I', 'M', 'Z', 'Q'}));
    EXPECT_EQ(written[8], SF_PS);
    EXPECT_EQ(written[40 + 3], 0xBA);

    ToolResult probe = RunTool("probe " + out);
    ASSERT_EQ(probe.status, 0) << probe.output;
    for (const char* line : {"format: ps\n", "40-byte header at the start: yes\n",
                             "videoCodec 0x0100 (H.264), audioCodec 0x7111 (G.711 A-law)",
                             "frames: I 3, P 27, B 0, audio 30, private 0",
                             "time stamps: first 0 ms, last 1160 ms\n",
                             "picture: 160x120, interval 40.0 ms\n",
                             "first frame at: 2024-02-29 23:59:58.999\n"}) {
        EXPECT_NE(probe.output.find(line), std::string::npos) << line << "\n" << probe.output;
    }
}

TEST_F(MuxoraTool, PlainOutputHasNoHeaderAndPlays) {
    std::string out = Temp("tool_plain.mpg");
    ToolResult convert = RunTool("convert --quiet --plain --to ps " + input_ + " " + out);
    ASSERT_EQ(convert.status, 0) << convert.output;
    Bytes written = ReadFileBytes(out);
    ASSERT_GT(written.size(), 4u);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{0, 0, 1, 0xBA}));
    EXPECT_EQ(written, ReadFileBytes(input_));  // the same stream, packed again
    if (std::system("ffprobe -version >/dev/null 2>&1") != 0) return;
    ToolResult probe{0, ""};
    FILE* p = popen(("ffprobe -v error -count_frames -select_streams v -show_entries "
                     "stream=nb_read_frames -of csv=p=0 " + out + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[256] = {};
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(buffer, n), "30\n");
}

TEST_F(MuxoraTool, ErrorsNameTheFileAndTheCode) {
    struct Case { std::string args; std::string message; };
    std::string noMap = Temp("tool_nomap.mpg");
    Bytes stream = FixtureProgramStream();
    Bytes withoutMaps;
    // Keep only pack headers and PES packets: every map is gone.
    for (size_t pos = 0; pos + 6 <= stream.size();) {
        size_t length = stream[pos + 3] == 0xBA ? 20 : 6 + (stream[pos + 4] << 8 | stream[pos + 5]);
        if (stream[pos + 3] != 0xBC) withoutMaps.insert(withoutMaps.end(), stream.begin() + pos, stream.begin() + pos + length);
        pos += length;
    }
    WriteFile(noMap, withoutMaps);
    const Case cases[] = {
        {"convert --quiet " + input_ + " /nonexistent-dir/out.ps",
         "muxora: cannot create /nonexistent-dir/out.ps: MUXORA_E_FILE\n"},
        {"convert --quiet " + noMap + " " + Temp("tool_nomap.ps"),
         "muxora: " + noMap + ": no frame found (a program stream without a stream map yields no frames)\n"},
        {"convert --quiet " + input_ + " out.unknown",
         "muxora: cannot tell the target format from out.unknown; name it with --to"},
        {"convert --quiet /nonexistent-dir/in.ps out.ps", "muxora: cannot read /nonexistent-dir/in.ps\n"},
        {"convert --pack-size 99 " + input_ + " out.ps", "--pack-size must be a number from 1024 to 8192"},
        {"probe " + TempPath("missing.ps"), "muxora: cannot read "},
    };
    for (const Case& c : cases) {
        ToolResult r = RunTool(c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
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
