// The muxora tool on transport streams: detection from sync bytes and the
// PMT, conversion both ways, and streams of other packet sizes refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "formats/ps/ps_test_util.h"
#include "formats/ts/ts_test_util.h"
#include "support/peer_tools.h"
#include "support/test_files.h"

namespace muxora {
namespace {

using testing::Bytes;

struct ToolRun {
    // The exit code, or -1 when the tool could not be run or did not exit normally.
    int status;
    std::string output;
};

// The arguments pass through a shell, so callers quote paths that may need it. Standard error is
// joined to the output because the tests look for messages without regard to the stream they were
// written to.
ToolRun Muxora(const std::string& args) {
    ToolRun r{-1, ""};
    r.status = testing::RunCommand(testing::MuxoraToolPath() + " " + args + " 2>&1", &r.output);
    return r;
}

// Four bytes in front of every packet, as in 192-byte (M2TS) streams.
Bytes WithPacketPrefix(const Bytes& ts) {
    Bytes out;
    // Only whole packets are copied, each growing from 188 to 192 bytes; a shorter tail is left
    // out.
    for (size_t at = 0; at + kTsPacketSize <= ts.size(); at += kTsPacketSize) {
        out.insert(out.end(), {0x00, 0x00, 0x00, 0x00});
        out.insert(out.end(), ts.begin() + static_cast<long>(at),
                   ts.begin() + static_cast<long>(at + kTsPacketSize));
    }
    return out;
}

class MuxoraToolTs : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a build without the tool reports
        // skipped tests instead of failed ones.
        if (access(testing::MuxoraToolPath().c_str(), X_OK) != 0) {
            GTEST_SKIP() << "no tool at " << testing::MuxoraToolPath();
        }
    }
    std::string foreign_ = testing::TsFixture("h264_mp2.ts");
};

TEST_F(MuxoraToolTs, ProbeFindsTheProgram) {
    const ToolRun r = Muxora("probe '" + foreign_ + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("format: ts"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("videoCodec 0x0100"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("audioCodec 0x2000"), std::string::npos) << r.output;
}

// Each step reads the file the step before it wrote, hence the ASSERT on every status. The 25
// video frames told at the first step must still be there after the last, both with the header cut
// off by hand and with --plain.
TEST_F(MuxoraToolTs, ConvertsToProgramStreamAndBackToPlainTransportStream) {
    testing::ScratchPath ps("tool.ps");
    testing::ScratchPath ts("tool.ts");
    testing::ScratchPath plain("tool_plain.ts");
    ToolRun r = Muxora("convert --quiet '" + foreign_ + "' " + ps.str());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("video 25"), std::string::npos) << r.output;
    r = Muxora("convert --quiet " + ps.str() + " " + ts.str());
    ASSERT_EQ(r.status, 0) << r.output;
    const Bytes withHeader = testing::ReadFileBytes(ts.str());
    ASSERT_GT(withHeader.size(), 40u);
    // Offset 8 is the low byte of the little-endian systemFormat, behind the magic and four
    // reserved bytes.
    EXPECT_EQ(withHeader[8], SF_TS) << "the 40-byte header leads the file";
    EXPECT_EQ((withHeader.size() - 40) % kTsPacketSize, 0u);
    r = Muxora("convert --quiet --plain " + ts.str() + " " + plain.str());
    ASSERT_EQ(r.status, 0) << r.output;
    const Bytes stream = testing::ReadFileBytes(plain.str());
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(stream[0], kTsSyncByte) << "no header with --plain";
    EXPECT_EQ(testing::VideoOnlyCount(testing::ParseTs(stream)), 25u);
    EXPECT_EQ(testing::VideoOnlyCount(testing::ParseTs(Bytes(withHeader.begin() + 40, withHeader.end()))),
              25u);
}

TEST_F(MuxoraToolTs, OtherPacketSizesAreReportedAsNotSupported) {
    testing::ScratchPath m2ts("tool.m2ts");
    testing::WriteBytes(m2ts.str(), WithPacketPrefix(testing::ReadFileBytes(foreign_)));
    testing::ScratchPath out("tool_out.ps");
    const ToolRun r = Muxora("convert --quiet " + m2ts.str() + " " + out.str());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("192-byte packets are not supported"), std::string::npos) << r.output;
}

// A stream joined mid-way: what its parser leaves out before the first I
// frame is told in the summary of every target and in probe --json, as the
// parser counted it.
TEST_F(MuxoraToolTs, FramesLeftOutBeforeTheFirstIFrameAreTold) {
    const Bytes whole = testing::ReadFileBytes(foreign_);
    Bytes joined;
    FramesBeforeKey counted;
    // The first cut behind the first I frame that leaves P frames out.
    for (size_t packets = 8; packets * kTsPacketSize < whole.size() / 2 && counted.byType[FRAME_P] == 0; ++packets) {
        // Cutting at a multiple of the packet size keeps a sync byte in front. The cut moves on by
        // one packet a round, and the counts are taken anew, until a P frame is left out or half
        // the file is reached.
        joined.assign(whole.begin() + static_cast<long>(packets * kTsPacketSize), whole.end());
        testing::ParseTs(joined, 0, &counted);
    }
    // The loop can also end at the half-way mark with nothing counted, and then there would be no
    // message to look for.
    ASSERT_GT(counted.byType[FRAME_P], 0u);
    testing::ScratchPath input("joined_source.ts");
    ASSERT_TRUE(testing::WriteFileBytes(input.str(), joined));
    const std::string p = std::to_string(counted.byType[FRAME_P]);
    const std::string a = std::to_string(counted.byType[FRAME_AUDIO]);
    // Builds the wording expected from the tool: 3 P frames and 1 audio frame give "3 P frames, 1
    // audio frame". Audio is mentioned only when some was left out.
    std::string told = p + " P frame" + (p == "1" ? "" : "s");
    if (counted.byType[FRAME_AUDIO] != 0) told += ", " + a + " audio frame" + (a == "1" ? "" : "s");

    const ToolRun probe = Muxora("probe --json '" + input.str() + "'");
    ASSERT_EQ(probe.status, 0) << probe.output;
    // The JSON, unlike the summary, names the audio count even when it is 0.
    EXPECT_NE(probe.output.find("\"leftOutBeforeFirstI\": {\"p\": " + p + ", \"b\": 0, \"audio\": " + a),
              std::string::npos)
        << probe.output;
    // The loss happens on the reading side, so the same sentence is expected whichever format is
    // written.
    for (const char* to : {"ps", "ts", "mp4", "avi", "asf"}) {
        testing::ScratchPath out((std::string("joined.") + to).c_str());
        const ToolRun r = Muxora("convert --quiet '" + input.str() + "' '" + out.str() + "'");
        ASSERT_EQ(r.status, 0) << to << ": " << r.output;
        // The newline belongs to the search text: it makes the sentence end there, so a further
        // kind of frame in the list would fail the test.
        EXPECT_NE(r.output.find("left out before the first I frame of " + input.str() + ": " + told + "\n"),
                  std::string::npos)
            << to << ": " << r.output;
    }
}

}  // namespace
}  // namespace muxora
