// Debian's ffprobe reads the program streams we write.
#include <gtest/gtest.h>

#include <sstream>

#include "formats/ps/ps_test_util.h"
#include "support/peer_tools.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// The fixture's pictures with audio interleaved by time stamp, packed as
// our packer packs them. Time starts at one second, as a device clock would
// be running already.
constexpr uint32_t kStart = 1000;
Bytes PackFixture(const char* video, uint32_t audioCodec) {
    std::vector<AccessUnit> units = LoadAccessUnits(video);
    std::vector<Bytes> aac = LoadAdtsFrames("tone.aac");
    bool withB = std::string(video) == "h264_b";
    std::vector<InputFrameRecord> frames;
    uint32_t audioTime = kStart;
    size_t audioIndex = 0;
    uint32_t number = 0;
    for (const AccessUnit& u : units) {
        uint32_t ts = kStart + 40 * u.presentationIndex;
        FrameInfo f = VideoFrameInfo(u.frameType, number++, ts);
        f.width = 160;
        f.height = 120;
        f.bFrameCount = withB ? 2 : 0;
        frames.push_back({f, u.bytes});
        // Audio up to this picture's decoding time (frame index × 40 ms).
        while (audioTime <= kStart + 40 * (number - 1)) {
            if (audioCodec == AC_AAC) {
                if (audioIndex >= aac.size()) break;
                frames.push_back({AudioFrameInfo(audioTime), aac[audioIndex++]});
                audioTime += 128;  // 1024 samples at 8 kHz
            } else {
                frames.push_back({AudioFrameInfo(audioTime), Bytes(320, 0xD5)});
                audioTime += 40;
            }
        }
    }
    return PackProgramStream(PsTestHeader(VC_H264, audioCodec), frames);
}

TEST(PsPeer, FfprobeCountsEveryPicture) {
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    struct Case { const char* video; uint32_t audio; const char* audioName; };
    const Case cases[] = {{"h264_nob", AC_G711A, "pcm_alaw"}, {"h264_b", AC_G711A, "pcm_alaw"},
                          {"h264_nob", AC_AAC, "aac"},       {"h264_b", AC_AAC, "aac"}};
    for (const Case& c : cases) {
        ScratchPath file("peer.mpg"), logFile("peer.log");
        std::string path = file.str(), log = logFile.str();
        WriteBytes(path, PackFixture(c.video, c.audio));
        std::string result;
        RunCommand(
            "ffprobe -v error -count_frames -select_streams v "
            "-show_entries stream=codec_name,nb_read_frames -of csv=p=0 " + path + " 2>" + log,
            &result);
        std::string errorText = ReadWholeFile(log);
        // G.711 rides under the device's private stream types (0x90, 0x91),
        // which ffprobe does not know: it takes stream 0xC0 for MPEG audio and
        // its probe says so. Nothing else may be in the log.
        std::istringstream lines(errorText);
        for (std::string line; std::getline(lines, line);) {
            bool probeOfG711 = c.audio != AC_AAC && line.rfind("[mp2 @", 0) == 0 &&
                               line.find("Header missing") != std::string::npos;
            EXPECT_TRUE(probeOfG711) << c.video << " " << c.audioName << ": " << line;
        }
        EXPECT_NE(result.find("h264,30"), std::string::npos) << c.video << " " << c.audioName
                                                              << ": " << result;
        // The audio stream is found; its decoding is not asked for, since
        // the device stream types of G.711 (0x90, 0x91) are private ones.
        std::string streams;
        RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + path +
                   " 2>/dev/null", &streams);
        EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
    }
}

// Frame numbers 256 to 511 put 00 00 01 into the pack stuffing, and numbers
// whose low bytes are 00 00 01 end it in one: readers that scan for start
// codes must still find every picture.
TEST(PsPeer, FfprobeCountsEveryPictureWhateverTheFrameNumber) {
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    std::vector<AccessUnit> units = LoadAccessUnits("h264_nob");
    std::vector<InputFrameRecord> frames;
    const uint32_t count = 600;
    for (uint32_t i = 0; i < count; ++i) {
        const AccessUnit& u = units[i % units.size()];
        FrameInfo f = VideoFrameInfo(u.frameType, i, kStart + 40 * i);
        f.width = 160;
        f.height = 120;
        frames.push_back({f, u.bytes});
    }
    ScratchPath file("numbers.mpg");
    WriteBytes(file.str(), PackProgramStream(PsTestHeader(VC_H264, AC_NONE), frames));
    std::string result;
    RunCommand("ffprobe -v error -count_frames -select_streams v -show_entries "
               "stream=nb_read_frames -of csv=p=0 " + file.str() + " 2>/dev/null", &result);
    EXPECT_EQ(result, std::to_string(count) + "\n");
}

}  // namespace
}  // namespace muxora::testing
