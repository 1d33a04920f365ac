// Our MP4 files read by Debian's ffprobe and ffmpeg, and MP4 files written
// by ffmpeg read by Mp4Parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "formats/mp4/mp4_packer.h"
#include "formats/mp4/mp4_test_support.h"

namespace muxora::testing {
namespace {

// Packs the case's frames into a file: video in decode order, each audio
// frame before the first video frame stamped later.
void WriteCase(const PeerCase& c, const std::string& path, uint32_t* videoFrames, double* seconds,
               double* audioSeconds) {
    const PeerFrames made = MakePeerFrames(c, 0);
    std::vector<TimedFrame> video, audio, all;
    for (const TimedFrame& f : made.frames) (f.type == FRAME_AUDIO ? audio : video).push_back(f);
    // The index only moves forward, so an audio frame goes in once, and one with the same stamp as
    // a picture goes in ahead of it. Stamps are presentation times and can fall in decode order:
    // for pictures at 0, 120, 40 and 80 ms with audio every 40 ms, the audio of 40, 80 and 120 all
    // precedes the second picture and none is left for the next two.
    size_t a = 0;
    for (const TimedFrame& v : video) {
        for (; a < audio.size() && audio[a].stamp <= v.stamp; ++a) all.push_back(audio[a]);
        all.push_back(v);
    }
    // Adds the audio stamped after the last picture, which is the whole track when the case has no
    // video.
    all.insert(all.end(), audio.begin() + static_cast<long>(a), audio.end());
    Mp4Packer packer;
    Bytes header = MakeMediaInfo(SF_PS, c.videoCodec, c.audioCodec);
    // The same three values go in for each case, even for MPEG audio whose frames are made at
    // 22050 Hz; the reading test expects 22050 from ffprobe there all the same.
    header[14] = 1;
    PutU32LE(&header[16], 8000);
    PutU32LE(&header[20], 32000);
    // An ASSERT returns from the function it stands in, which is why this helper returns void and
    // hands its results out through pointers.
    ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
    ASSERT_EQ(packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    for (const TimedFrame& f : all) {
        FrameInfo info = f.type == FRAME_AUDIO ? AudioInfo(f.stamp) : VideoInfo(f.type, f.stamp);
        ASSERT_EQ(packer.InputFrame(f.data.data(), static_cast<uint32_t>(f.data.size()), &info), MUXORA_OK);
    }
    ASSERT_EQ(packer.Stop(), MUXORA_OK);
    *videoFrames = made.videoFrames;
    *seconds = made.seconds;
    *audioSeconds = made.audioSeconds;
}

class Mp4Peers : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so a machine without the tools
    // reports skipped tests and not failures.
    void SetUp() override {
        if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    }
};

TEST_F(Mp4Peers, FfprobeReadsAndFfmpegDecodesEveryFileWeWrite) {
    // An empty videoName or audioName means that ffprobe must not list such a stream at all.
    const PeerCase cases[] = {
        {"H.264 without B frames, G.711 mu-law", "x264_4slice", VC_H264, AC_G711U, "h264", "pcm_mulaw"},
        {"H.264 with B frames, AAC", "h264_b", VC_H264, AC_AAC, "h264", "aac"},
        {"MPEG-4 Part 2, G.711 A-law", "", VC_MPEG4, AC_G711A, "mpeg4", "pcm_alaw"},
        {"Motion JPEG", "", VC_MJPEG, AC_NONE, "mjpeg", ""},
        {"audio only, G.711 mu-law", "", VC_NONE, AC_G711U, "", "pcm_mulaw"},
        {"audio only, AAC", "", VC_NONE, AC_AAC, "", "aac"},
        // mp4v with object type 0x61, mp4a with 0x69 (ISO/IEC 13818-3).
        {"MPEG-2 video with B frames, MPEG audio layer III", "", VC_MPEG2, AC_MPEG, "mpeg2video", "mp3"},
        {"audio only, MPEG audio layer III", "", VC_NONE, AC_MPEG, "", "mp3"},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = TempPath("peer.mp4");
        uint32_t frames = 0;
        double seconds = 0, audioSeconds = 0;
        WriteCase(c, path, &frames, &seconds, &audioSeconds);
        // With KEEP set in the environment the file survives as /tmp/keep_0.mp4, keep_1.mp4 and so
        // on. The index is a pointer difference, so c must stay a reference into the array.
        if (getenv("KEEP")) RunCommand("cp '" + path + "' /tmp/keep_" + std::to_string(&c - cases) + ".mp4");
        std::string probe;
        // ffprobe prints the fields in its own order and not in the order asked for: name, type,
        // sample rate, duration, frame count. Its error text is merged in, so a complaint fails
        // the checks below as well.
        ASSERT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_name,nb_frames,duration,"
                             "sample_rate -of csv=p=0 '" + path + "' 2>&1", &probe), 0) << probe;
        std::istringstream lines(probe);
        std::string line;
        bool sawVideo = false, sawAudio = false;
        while (std::getline(lines, line)) {
            if (line.empty()) continue;  // side data of a stream
            std::istringstream fields(line);
            std::string name, type, rate, duration, count;
            std::getline(fields, name, ',');
            std::getline(fields, type, ',');
            // Only audio lines carry a sample rate; reading one from a video line would shift
            // duration and count by a field.
            if (type == "audio") std::getline(fields, rate, ',');
            std::getline(fields, duration, ',');
            std::getline(fields, count, ',');
            if (type == "video") {
                sawVideo = true;
                EXPECT_EQ(name, c.videoName);
                EXPECT_EQ(count, std::to_string(frames));
                // A little more than one picture of 40 ms is allowed here, while the audio track
                // below is held to one millisecond.
                EXPECT_NEAR(std::stod(duration), seconds, 0.045) << line;
            } else if (type == "audio") {
                sawAudio = true;
                EXPECT_EQ(name, c.audioName);
                EXPECT_EQ(rate, c.audioCodec == AC_MPEG ? "22050" : "8000");
                // With video the audio track lasts as long as the video.
                EXPECT_NEAR(std::stod(duration), c.videoCodec ? seconds : audioSeconds, 0.001) << line;
            } else {
                ADD_FAILURE() << "unexpected stream: " << line;
            }
        }
        // Checks both directions: a stream that is missing and one that should not be there.
        EXPECT_EQ(sawVideo, c.videoName[0] != '\0') << probe;
        EXPECT_EQ(sawAudio, c.audioName[0] != '\0') << probe;
        std::string errors;
        // Decodes the whole file and discards the output. The verdict is the error text, which has
        // to be empty; the exit code is not looked at.
        RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &errors);
        EXPECT_EQ(errors, "");
        unlink(path.c_str());
    }
}

TEST_F(Mp4Peers, Mp4ParserReadsFfmpegFiles) {
    struct Case {
        const char* fixture;
        const char* format;
        uint32_t videoCodec;
        uint32_t width;
    } cases[] = {
        {"h264_b", "h264", VC_H264, 160},
        {"x264_4slice", "h264", VC_H264, 176},
        {"mpeg4.m4v", "m4v", VC_MPEG4, 176},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string path = TempPath("ffmpeg.mp4");
        std::vector<TestFrame> expected;
        std::string source;
        if (c.videoCodec == VC_H264) {
            expected = H264Fixture(c.fixture);
            // The path has to name the same stream that H264Fixture loaded, and h264_b does not
            // lie in the mp4 data directory as the other one does.
            source = std::string(c.fixture) == "h264_b" ? FixturePath("h264_b.264")
                                                       : Mp4DataPath(std::string(c.fixture) + ".264");
        } else {
            source = Mp4DataPath(c.fixture);
            expected = SplitMpeg4Frames(ReadFileBytes(source));
        }
        // A raw stream has no usable clock of its own, so the rate is given as an input option.
        // Copying without encoding keeps the coded pictures as they are in the source, which the
        // comparisons below rely on.
        ASSERT_EQ(RunCommand("ffmpeg -v error -y -r 25 -f " + std::string(c.format) + " -i '" + source +
                             "' -c copy '" + path + "'"), 0);
        RecordingPacker sink;
        uint32_t percentResult = 0;
        // The return value tells how opening went, percentResult how parsing ended; both have to
        // be good.
        ASSERT_EQ(ParseMp4File(path, &sink, &percentResult, c.videoCodec), MUXORA_OK);
        EXPECT_EQ(percentResult, MUXORA_OK);
        ASSERT_EQ(sink.frames.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const RecordedFrame& got = sink.frames[i];
            EXPECT_EQ(got.info.frameType, expected[i].type) << "frame " << i;
            EXPECT_EQ(got.info.width, c.width);
            EXPECT_EQ(got.info.frameNumber, i + 1);
            if (c.videoCodec == VC_H264) {
                EXPECT_EQ(Slices(got.data), Slices(expected[i].data)) << "frame " << i;
                if (expected[i].type == FRAME_I) {
                    // Byte 4 is the first one after a four-byte start code; its low five bits are
                    // the NAL unit type, so 0x67 gives 7.
                    EXPECT_EQ(got.data[4] & 0x1F, 7) << "SPS in front of the key frame";
                }
            } else {
                const Bytes& want = expected[i].data;
                // The parser may put bytes in front of the picture, so only the tail is compared.
                // Without this size check the iterator for the tail could land before the
                // beginning of the data.
                ASSERT_GE(got.data.size(), want.size());
                EXPECT_TRUE(std::equal(want.begin(), want.end(), got.data.end() - static_cast<long>(want.size())))
                    << "frame " << i;
            }
        }
        unlink(path.c_str());
    }
}

}  // namespace
}  // namespace muxora::testing
