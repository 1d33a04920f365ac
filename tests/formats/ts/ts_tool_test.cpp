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

// Exit status and joined output of one run; the status is -1 when the tool could not be run or
// ended abnormally.
struct ToolRun {
    int status;
    std::string output;
};

// Standard error is joined in, so the tests can look for error messages in the output too.
ToolRun Muxora(const std::string& args) {
    ToolRun r{-1, ""};
    r.status = testing::RunCommand(testing::MuxoraToolPath() + " " + args + " 2>&1", &r.output);
    return r;
}

// Four bytes in front of every packet, as in 192-byte (M2TS) streams.
Bytes WithPacketPrefix(const Bytes& ts) {
    Bytes out;
    // Each packet grows from 188 to 192 bytes, so two packets make 384 bytes and the sync bytes
    // stand at 4 and 196. An incomplete last packet is left out.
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
        if (access(testing::MuxoraToolPath().c_str(), X_OK) != 0) {
            // A skip in SetUp also keeps the test body from running, so a build without the tool
            // does not fail here.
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

// Takes the fixture through three conversions, each reading the file the one before it wrote. The
// picture count reported at the first must still be found in both transport streams at the end.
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
    // Guards the index and the unsigned subtraction below, which would wrap on a shorter file.
    ASSERT_GT(withHeader.size(), 40u);
    // Byte 8 is the low byte of the header's little-endian systemFormat.
    EXPECT_EQ(withHeader[8], SF_TS) << "the 40-byte header leads the file";
    EXPECT_EQ((withHeader.size() - 40) % kTsPacketSize, 0u);
    r = Muxora("convert --quiet --plain " + ts.str() + " " + plain.str());
    ASSERT_EQ(r.status, 0) << r.output;
    const Bytes stream = testing::ReadFileBytes(plain.str());
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(stream[0], kTsSyncByte) << "no header with --plain";
    EXPECT_EQ(testing::VideoOnlyCount(testing::ParseTs(stream)), 25u);
    // The parser is given bare packets, so the header is cut off first.
    EXPECT_EQ(testing::VideoOnlyCount(testing::ParseTs(Bytes(withHeader.begin() + 40, withHeader.end()))),
              25u);
}

TEST_F(MuxoraToolTs, OtherPacketSizesAreReportedAsNotSupported) {
    testing::ScratchPath m2ts("tool.m2ts");
    // The packets are those of the fixture that converts in the test above; only the prefixes
    // differ.
    testing::WriteBytes(m2ts.str(), WithPacketPrefix(testing::ReadFileBytes(foreign_)));
    testing::ScratchPath out("tool_out.ps");
    const ToolRun r = Muxora("convert --quiet " + m2ts.str() + " " + out.str());
    // A run that failed to start also gives a nonzero status, so the message below is what shows
    // the refusal.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("192-byte packets are not supported"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace muxora
