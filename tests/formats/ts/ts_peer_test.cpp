// Debian's ffprobe reads the transport streams we write, and our parser
// reads the ones Debian's ffmpeg writes (see ts_parser_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/ps/ps_test_util.h"
#include "formats/ts/ts_test_util.h"
#include "support/peer_tools.h"
#include "support/test_files.h"

namespace muxora {
namespace {

using testing::Bytes;
using testing::Lines;
using testing::RecordedFrame;

struct PeerCase {
    const char* name;
    const char* video;  // fixture of the program stream tests, or null
    uint32_t audioCodec;
    bool bFrames;
};

const PeerCase kPeerCases[] = {
    {"h264_g711a", "h264_nob", AC_G711A, false},
    {"h264_g711u", "h264_nob", AC_G711U, false},
    {"h264_b_g711a", "h264_b", AC_G711A, true},
    {"h264_only", "h264_nob", AC_NONE, false},
    {"g711a_only", nullptr, AC_G711A, false},
};

constexpr uint32_t kAudioFrames = 25;

// Pictures at 40 ms in decode order with a 40 ms G.711 frame after each.
std::vector<RecordedFrame> PeerFrames(const PeerCase& c, size_t* videoFrames) {
    std::vector<RecordedFrame> frames;
    std::vector<testing::AccessUnit> units;
    if (c.video != nullptr) units = testing::LoadAccessUnits(c.video);
    *videoFrames = units.size();
    const size_t count = units.empty() ? kAudioFrames : units.size();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t ms = 1000 + static_cast<uint32_t>(i) * 40;
        if (i < units.size()) {
            FrameInfo info = testing::VideoFrameInfo(units[i].frameType, static_cast<uint32_t>(i), ms);
            info.bFrameCount = c.bFrames ? 2 : 0;
            frames.push_back({info, units[i].bytes});
        }
        if (c.audioCodec != AC_NONE) {
            frames.push_back({testing::AudioFrameInfo(ms), testing::Pattern(320, static_cast<uint32_t>(i))});
        }
    }
    return frames;
}

TEST(TsPeer, FfprobeReadsOurTransportStreams) {
    if (!testing::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    for (const PeerCase& c : kPeerCases) {
        size_t videoFrames = 0;
        const auto frames = PeerFrames(c, &videoFrames);
        const uint32_t videoCodec = c.video != nullptr ? VC_H264 : VC_NONE;
        const Bytes stream = testing::PackTs(frames, videoCodec, c.audioCodec);
        const std::string path = testing::TempPath(std::string(c.name) + ".ts");
        testing::WriteBytes(path, stream);

        // Each stream once (the program lists them again).
        std::string out;
        ASSERT_EQ(testing::RunCommand("ffprobe -v quiet -show_entries stream=index,codec_type,"
                                      "codec_name -of csv=p=0 '" + path + "'", &out), 0) << c.name;
        std::set<std::string> streams;
        for (const std::string& line : Lines(out)) streams.insert(line);
        std::set<std::string> want;
        int index = 0;
        if (c.video != nullptr) want.insert(std::to_string(index++) + ",h264,video");
        // G.711 rides under the device's stream types 0x90 and 0x91, which
        // ffprobe does not know: beside video it guesses MPEG audio from the
        // PES stream_id 0xC0, alone it names no codec. The private data
        // stream (0xBD) has no codec either.
        if (c.audioCodec != AC_NONE) {
            want.insert(std::to_string(index++) + (c.video ? ",mp3,audio" : ",unknown,unknown"));
        }
        want.insert(std::to_string(index) + ",unknown,unknown");
        EXPECT_EQ(streams, want) << c.name << ": " << out;

        const std::string logPath = path + ".log";
        ASSERT_EQ(testing::RunCommand("ffprobe -v error -show_entries packet=pts,stream_index "
                                      "-of csv=p=0 '" + path + "' 2>'" + logPath + "'", &out), 0)
            << c.name;
        std::vector<long long> videoPts;
        for (const std::string& line : Lines(out)) {
            std::istringstream fields(line);
            std::string stream, pts;  // ffprobe prints the fields in its own order
            ASSERT_TRUE(std::getline(fields, stream, ',') && std::getline(fields, pts, ','))
                << c.name << ": " << line;
            if (stream == "0" && c.video != nullptr) videoPts.push_back(std::stoll(pts));
        }
        EXPECT_EQ(videoPts.size(), videoFrames) << c.name;
        if (!c.bFrames) {
            for (size_t i = 1; i < videoPts.size(); ++i) {
                EXPECT_EQ(videoPts[i] - videoPts[i - 1], 3600) << c.name << " packet " << i;
            }
        }
        // Nothing in the logs but the MPEG audio guess failing on G.711 bytes
        // and, with B frames, the decoder's note that the PTS it takes for
        // DTS (our PES headers carry no DTS) do not rise in decode order.
        auto expectQuiet = [&c](const std::string& log) {
            for (const std::string& line : Lines(log)) {
                const bool g711Guess = c.audioCodec != AC_NONE &&
                                       line.find("Header missing") != std::string::npos;
                const bool bFrameDts =
                    c.bFrames && line.find("non monotonically increasing dts") != std::string::npos;
                EXPECT_TRUE(g711Guess || bFrameDts) << c.name << ": " << line;
            }
        };
        expectQuiet(testing::ReadWholeFile(logPath));
        // The pictures decode.
        if (c.video != nullptr && testing::HaveTool("ffmpeg")) {
            ASSERT_EQ(testing::RunCommand("ffmpeg -v error -i '" + path +
                                          "' -map 0:v -f null - 2>&1", &out), 0) << c.name;
            expectQuiet(out);
        }
        std::remove(logPath.c_str());
        if (std::getenv("KEEP") == nullptr) std::remove(path.c_str());
    }
}

// Other writers' streams: x264 gives SEI and IDR slices three-byte start
// codes, several slices a picture more; the frames handed on match the
// reference widening.
TEST(TsPeers, OtherWritersFramesAreWidenedAsTheReferenceDoes) {
    if (!testing::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string ffmpeg =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 2 ";
    struct Case {
        const char* what;
        std::string command;  // writes OUT
        bool gstreamer;
    } cases[] = {
        {"ffmpeg: x264 with MPEG audio", ffmpeg + "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a mp2 -f mpegts OUT",
         false},
        {"ffmpeg: x264, four slices, B frames",
         ffmpeg + "-c:v libx264 -slices 4 -bf 2 -g 25 -pix_fmt yuv420p -an -f mpegts OUT", false},
        {"GStreamer: x264 through mpegtsmux",
         "gst-launch-1.0 -q videotestsrc num-buffers=50 ! video/x-raw,width=320,height=240,framerate=25/1 ! "
         "x264enc key-int-max=25 ! h264parse ! mpegtsmux ! filesink location=OUT",
         true},
    };
    for (const Case& c : cases) {
        if (c.gstreamer && !testing::HaveTool("gst-launch-1.0")) continue;
        testing::ScratchPath path("widen.ts");
        std::string command = c.command;
        command.replace(command.find("OUT"), 3, "'" + path.str() + "'");
        ASSERT_EQ(testing::RunCommand(command), 0) << command;
        testing::ExpectFramesWidenedAsReference(testing::ReadFileBytes(path.str()), true, c.what);
    }
}

}  // namespace
}  // namespace muxora
