// muxora with RTP files: packets framed as in RFC 4571, the header record
// first unless --plain, and read back packet by packet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "formats/rtp/rtp_stream_support.h"
#include "support/peer_tools.h"
#include "formats/ts/ts_test_util.h"

namespace muxora::testing::rtptest {
namespace {

// Finds the tool from the running test's own path: /proc/self/exe names the binary, and cutting
// twice at the last slash turns build/tests/name into build, which holds tools/muxora. readlink
// adds no terminating zero, so the string is built from the returned length; a failed call gives
// an empty path.
std::string Tool() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    path = path.substr(0, path.find_last_of('/'));          // <build>/tests
    return path.substr(0, path.find_last_of('/')) + "/tools/muxora";
}

// The framed packets of a file; fails the test when the framing does not
// end exactly at the end of the file.
std::vector<std::vector<uint8_t>> Frames(const std::vector<uint8_t>& file) {
    // Each packet follows a two-byte big-endian length: 00 0C means that 12 bytes come next, and
    // the position moves on by 14. The position steps over whole packets only, so a single byte
    // left at the end also fails the final comparison.
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    while (at + 2 <= file.size()) {
        size_t n = Be16(file, at);
        EXPECT_LE(at + 2 + n, file.size());
        // EXPECT_LE notes the failure but lets the code run on, so this break keeps the iterators
        // below from passing the end of the file.
        if (at + 2 + n > file.size()) break;
        frames.emplace_back(file.begin() + at + 2, file.begin() + at + 2 + n);
        at += 2 + n;
    }
    EXPECT_EQ(at, file.size());
    return frames;
}

TEST(RtpTool, ConvertsToFramedRtpAndBack) {
    const std::string ps = TempPath("rtp_tool_in.ps");
    std::vector<uint8_t> stream = PackProgramStream(PsTestHeader(VC_H264, AC_G711A), DeviceFrames());
    ASSERT_TRUE(WriteFileBytes(ps, stream));
    const auto original = ParseProgramStream(ReadFileBytes(ps));
    ASSERT_EQ(original.size(), 60u);

    struct Case {
        const char* name;
        // A non-empty value ends in a space, because the input path is joined directly behind it.
        const char* options;
        bool headerRecord;
    };
    const Case cases[] = {
        {"with the header record", "", true},
        {"plain", "--plain ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rtp = TempPath("rtp_tool.rtp"), back = TempPath("rtp_tool_back.ps");
        std::string out;
        ASSERT_EQ(RunCommand(Tool() + " convert --quiet -y " + c.options + ps + " " + rtp + " 2>&1",
                             &out),
                  0)
            << out;
        auto packets = Frames(ReadFileBytes(rtp));
        ASSERT_GT(packets.size(), 60u);
        // 'I' is 0x49, with top bits 01, while a version 2 RTP packet starts with top bits 10. A
        // packet that happens to have the header's size is therefore not taken for the header
        // record.
        bool header = packets[0].size() == MUXORA_HEADER_SIZE && packets[0][0] == 'I';
        EXPECT_EQ(header, c.headerRecord);
        if (header) {
            EXPECT_EQ(packets[0][8], SF_RTP);
        }
        for (size_t i = header ? 1 : 0; i < packets.size(); ++i) {
            ASSERT_GE(packets[i].size(), 12u);
            EXPECT_EQ(packets[i][0] & 0xC0, 0x80) << i;
        }
        // probe reads the packets one by one too: 30 pictures, 30 audio frames.
        ASSERT_EQ(RunCommand(Tool() + " probe " + rtp + " 2>&1", &out), 0) << out;
        EXPECT_NE(out.find("format: rtp"), std::string::npos) << out;
        EXPECT_NE(out.find("frames: I 3, P 27, B 0, audio 30, private 0"), std::string::npos) << out;

        // Read back: the header record, or the codecs of the payload types.
        ASSERT_EQ(RunCommand(Tool() + " convert --quiet -y " + rtp + " " + back + " 2>&1", &out), 0)
            << out;
        const auto again = ParseProgramStream(ReadFileBytes(back));
        ASSERT_EQ(again.size(), original.size());
        for (size_t i = 0; i < again.size(); ++i) {
            EXPECT_EQ(again[i].info.frameType, original[i].info.frameType) << i;
            EXPECT_EQ(again[i].info.timeStamp, original[i].info.timeStamp) << i;
            if (original[i].info.frameType == FRAME_AUDIO) {
                EXPECT_EQ(again[i].data, original[i].data) << i;
            } else {
                // Both sides are rebuilt with four-byte start codes and without NAL types 6 and 9,
                // so a changed start code length or a dropped SEI is no difference. Audio above
                // has to match byte for byte.
                EXPECT_TRUE(AnnexB(NalUnits(again[i].data), true) ==
                            AnnexB(NalUnits(original[i].data), true))
                    << i;
            }
        }
    }
}

TEST(RtpTool, RefusesAFileWhoseFramingBreaks) {
    const std::string path = TempPath("rtp_tool_bad.rtp");
    // A length of 5 cannot hold an RTP header.
    ASSERT_TRUE(WriteFileBytes(path, {0x00, 0x05, 0x80, 0x60, 0, 0, 0, 0x00, 0x0C, 0x80, 0x60}));
    std::string out;
    // Naming the input format leaves the framing as the point under test. Behind the five-byte
    // packet stands a length of 12 with just two bytes after it.
    EXPECT_NE(RunCommand(Tool() + " convert --quiet --from rtp " + path + " " +
                             TempPath("rtp_tool_bad.ps") + " 2>&1",
                         &out),
              0);
    EXPECT_NE(out.find("does not look like rtp"), std::string::npos) << out;
}

// The "frames:" line of `muxora probe`.
std::string ProbedFrames(const std::string& path) {
    std::string out;
    RunCommand(Tool() + " probe '" + path + "' 2>&1", &out);
    size_t at = out.find("frames: ");
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
}

// Sources whose first packets are all of one kind: GStreamer's AVI muxer
// writes two seconds of MPEG audio before the first picture, and a source
// without video gives RTP with no picture at all. Both read back whole,
// with and without the header record.
TEST(RtpTool, FilesThatBeginWithAudioReadBack) {
    if (!HaveTool("gst-launch-1.0") || !HaveTool("ffmpeg")) GTEST_SKIP() << "GStreamer/ffmpeg missing";
    struct Case {
        const char* what;
        std::string make;  // writes OUT
        const char* source;
    };
    const Case cases[] = {
        {"GStreamer AVI: MPEG-4 and MP2 of 1254-byte frames",
         "gst-launch-1.0 -q videotestsrc num-buffers=100 ! video/x-raw,width=320,height=240,framerate=25/1 ! "
         "avenc_mpeg4 ! queue ! avimux name=m ! filesink location=OUT audiotestsrc num-buffers=100 ! "
         "audio/x-raw,rate=44100,channels=2 ! avenc_mp2 ! queue ! m.",
         "in.avi"},
        {"MPEG audio alone",
         "ffmpeg -v error -y -f lavfi -i sine=sample_rate=44100 -t 2 -c:a mp2 -f mpegts OUT",
         "in.ts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = TempPath(c.source);
        std::string make = c.make;
        make.replace(make.find("OUT"), 3, "'" + in + "'");
        ASSERT_EQ(RunCommand(make + " 2>&1"), 0) << make;
        const std::string expected = ProbedFrames(in);
        ASSERT_NE(expected.find("frames: "), std::string::npos) << expected;
        for (const char* options : {"", "--plain "}) {
            SCOPED_TRACE(options);
            const std::string rtp = TempPath("begins_with_audio.rtp");
            std::string out;
            ASSERT_EQ(RunCommand(Tool() + " convert --quiet -y " + options + "'" + in + "' '" + rtp + "' 2>&1",
                                 &out), 0) << out;
            // The same frames; the byte count differs by the payload headers.
            const std::string back = ProbedFrames(rtp);
            EXPECT_EQ(back.substr(0, back.find(", private")), expected.substr(0, expected.find(", private")));
            unlink(rtp.c_str());
        }
        unlink(in.c_str());
    }
}

}  // namespace
}  // namespace muxora::testing::rtptest
