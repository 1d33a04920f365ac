// Our AVI files read by Debian's ffprobe and decoded by ffmpeg, and AVI
// files written by ffmpeg and GStreamer read by AviParser, an OpenDML file
// above 1 GiB among them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "formats/avi/avi_packer.h"
#include "formats/avi/avi_test_support.h"
#include "formats/mp4/mp4_test_support.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

struct StreamLine {
    std::string name, type, duration, frames, bitRate;
};

std::vector<StreamLine> ProbeStreams(const std::string& path) {
    std::string out;
    EXPECT_EQ(RunCommand("ffprobe -v error -count_packets -show_entries "
                         "stream=codec_name,codec_type,duration,nb_read_packets,bit_rate -of csv=p=0 '" +
                             path + "' 2>&1",
                         &out),
              0)
        << out;
    std::vector<StreamLine> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        StreamLine s;
        std::getline(f, s.name, ',');
        std::getline(f, s.type, ',');
        std::getline(f, s.duration, ',');
        std::getline(f, s.bitRate, ',');
        std::getline(f, s.frames, ',');
        lines.push_back(s);
    }
    return lines;
}

// Where the audio stream ends, from its packets.
double AudioSpan(const std::string& path) {
    std::string out;
    RunCommand("ffprobe -v error -select_streams a -show_entries packet=pts_time,duration_time -of csv=p=0 '" +
                   path + "'",
               &out);
    double end = 0;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        end = std::max(end, std::strtod(line.c_str(), nullptr) + std::strtod(line.c_str() + comma + 1, nullptr));
    }
    return end;
}

class AviPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    }
};

TEST_F(AviPeers, FfprobeReadsAndFfmpegDecodesEveryFileWeWrite) {
    struct Case {
        const char* what;
        const char* fixture;
        uint32_t videoCodec, audioCodec;
        const char* videoName;
        const char* audioName;
        const char* audioBitRate;
        uint32_t rate = 8000;
        const char* mp3 = nullptr;  // layer III instead of II
    } cases[] = {
        {"H.264 without B frames, G.711 mu-law", "x264_4slice", VC_H264, AC_G711U, "h264", "pcm_mulaw", "64000"},
        {"H.264 with B frames, G.711 A-law", "h264_b", VC_H264, AC_G711A, "h264", "pcm_alaw", "64000"},
        {"H.264, no audio", "h264_nob", VC_H264, AC_NONE, "h264", "", ""},
        {"MPEG-4 Part 2, MPEG audio", "", VC_MPEG4, AC_MPEG, "mpeg4", "mp2", "64000", 32000},
        // 576 samples a frame: the stream is timed by the frame header's samples.
        {"MPEG-4 Part 2, MPEG-2 layer III at 22050 Hz", "", VC_MPEG4, AC_MPEG, "mpeg4", "mp3", "32000", 22050, "mp3"},
        {"MPEG-4 Part 2, MPEG-1 layer III at 44100 Hz", "", VC_MPEG4, AC_MPEG, "mpeg4", "mp3", "64000", 44100, "mp3"},
        // Raw frames with the AudioSpecificConfig; 1024 samples a frame.
        {"H.264 with B frames, AAC", "h264_b", VC_H264, AC_AAC, "h264", "aac", "64000"},
        {"Motion JPEG, G.711 A-law", "", VC_MJPEG, AC_G711A, "mjpeg", "pcm_alaw", "64000"},
        {"MPEG-2 video with B frames (mpg2)", "", VC_MPEG2, AC_NONE, "mpeg2video", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TestFrame> video;
        if (c.videoCodec == VC_H264) video = H264Fixture(c.fixture);
        if (c.videoCodec == VC_MPEG4) video = SplitMpeg4Frames(ReadTestData("mp4/mpeg4.m4v"));
        if (c.videoCodec == VC_MJPEG) video = MjpegFrames(25);
        if (c.videoCodec == VC_MPEG2) video = MakeMpeg2Frames(25, 2);
        double seconds = 0.04 * static_cast<double>(video.size());
        std::vector<Bytes> audio;
        double audioSeconds = 0;
        const uint32_t rate = c.rate;
        double audioStep = 0.04;
        if (c.audioCodec == AC_MPEG) {
            const uint32_t kbps = static_cast<uint32_t>(std::stoul(c.audioBitRate)) / 1000;
            audio = c.mp3 ? MakeMp3Frames(seconds, rate, kbps) : MakeMp2Frames(seconds, rate, 64);
            audioStep = (c.mp3 && rate < 32000 ? 576.0 : 1152.0) / rate;
            audioSeconds = audioStep * static_cast<double>(audio.size());
        } else if (c.audioCodec == AC_AAC) {
            audio = MakeAacFrames(seconds, 1);
            audioStep = 1024.0 / rate;
            audioSeconds = audioStep * static_cast<double>(audio.size());
        } else if (c.audioCodec != AC_NONE) {
            Bytes pcm = MakeG711(c.audioCodec == AC_G711U ? "mulaw" : "alaw", seconds);
            for (size_t at = 0; at < pcm.size(); at += 320) {
                audio.emplace_back(pcm.begin() + static_cast<long>(at),
                                   pcm.begin() + static_cast<long>(std::min(pcm.size(), at + 320)));
            }
            audioSeconds = static_cast<double>(pcm.size()) / 8000;
        }
        std::string path = TempPath("avi_peer.avi");
        {
            AviPacker packer;
            ASSERT_EQ(packer.Init(), MUXORA_OK);
            Bytes header = AviTestHeader(c.videoCodec, c.audioCodec, 1, rate, 64000);
            ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
            ASSERT_EQ(packer.OpenTargetFile(path.c_str()), MUXORA_OK);
            // Interleaved as a parser hands them on: audio up to each frame's time.
            size_t a = 0;
            for (size_t i = 0; i < video.size(); ++i) {
                FrameInfo info = AviVideoInfo(video[i].type, 40 * video[i].presentation, 40.0f, 176, 144);
                ASSERT_EQ(packer.InputFrame(video[i].data.data(), static_cast<uint32_t>(video[i].data.size()), &info),
                          MUXORA_OK);
                for (; a < audio.size() && audioStep * static_cast<double>(a) <= 0.04 * static_cast<double>(i); ++a) {
                    FrameInfo ai = AviAudioInfo(0);
                    ASSERT_EQ(packer.InputFrame(audio[a].data(), static_cast<uint32_t>(audio[a].size()), &ai), MUXORA_OK);
                }
            }
            for (; a < audio.size(); ++a) {
                FrameInfo ai = AviAudioInfo(0);
                ASSERT_EQ(packer.InputFrame(audio[a].data(), static_cast<uint32_t>(audio[a].size()), &ai), MUXORA_OK);
            }
            ASSERT_EQ(packer.Stop(), MUXORA_OK);
        }
        bool sawVideo = false, sawAudio = false;
        for (const StreamLine& s : ProbeStreams(path)) {
            if (s.type == "video") {
                sawVideo = true;
                EXPECT_EQ(s.name, c.videoName);
                EXPECT_EQ(s.frames, std::to_string(video.size()));
                EXPECT_NEAR(std::stod(s.duration), seconds, 0.041) << s.duration;
            } else if (s.type == "audio") {
                sawAudio = true;
                EXPECT_EQ(s.name, c.audioName);
                EXPECT_EQ(s.bitRate, c.audioBitRate);
                EXPECT_EQ(s.frames, std::to_string(audio.size()));
                EXPECT_NEAR(AudioSpan(path), audioSeconds, 0.041);
                // The stream's own duration, as ffmpeg, GStreamer and mediainfo read it.
                if (s.duration != "N/A") {
                    EXPECT_NEAR(std::strtod(s.duration.c_str(), nullptr), audioSeconds, 0.041) << s.duration;
                }
                const double gst = GstreamerAudioSeconds(path);
                if (gst >= 0) {
                    EXPECT_NEAR(gst, audioSeconds, 0.041) << "GStreamer";
                }
                const double mediainfo = MediainfoAudioSeconds(path);
                if (mediainfo >= 0) {
                    EXPECT_NEAR(mediainfo, audioSeconds, 0.041) << "mediainfo";
                }
            }
        }
        EXPECT_TRUE(sawVideo);
        EXPECT_EQ(sawAudio, c.audioCodec != AC_NONE);
        std::string errors;
        EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &errors), 0);
        EXPECT_EQ(errors, "");
        if (getenv("KEEP")) RunCommand("cp '" + path + "' /tmp/keep_avi_" + std::to_string(&c - cases) + ".avi");
        unlink(path.c_str());
    }
}

// The picture types of the decoded video in presentation order, the
// order in which the decoder hands the pictures out.
std::string ProbePictureTypes(const std::string& path) {
    std::string out;
    RunCommand("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" + path + "'", &out);
    std::string types;
    for (char c : out) {
        if (c == 'I' || c == 'P' || c == 'B') types.push_back(c);
    }
    return types;
}

char TypeLetter(uint32_t frameType) { return frameType == FRAME_I ? 'I' : frameType == FRAME_B ? 'B' : 'P'; }

TEST_F(AviPeers, AviParserReadsFilesOfOtherWriters) {
    const std::string ffmpeg =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 "
        "-t 4 ";
    const std::string gstreamer =
        "gst-launch-1.0 -q videotestsrc num-buffers=100 ! video/x-raw,width=176,height=144,framerate=25/1 ! ";
    struct Case {
        const char* what;
        std::string command;  // writes OUT
        uint32_t audioCodec;
        bool gstreamer;
    } cases[] = {
        {"ffmpeg: MPEG-4 with B frames, G.711 A-law", ffmpeg + "-c:v mpeg4 -bf 2 -g 12 -c:a pcm_alaw -ar 8000 -ac 1 OUT",
         AC_G711A, false},
        {"ffmpeg: H.264 Annex B with B-frame pyramids",
         ffmpeg + "-c:v libx264 -preset veryfast -bf 3 -g 24 -pix_fmt yuv420p -an OUT", AC_NONE, false},
        {"GStreamer: H.264 with B frames",
         gstreamer + "x264enc bframes=2 key-int-max=25 ! video/x-h264,stream-format=byte-stream ! avimux ! "
                     "filesink location=OUT",
         AC_NONE, true},
        {"GStreamer: Motion JPEG", gstreamer + "jpegenc ! avimux ! filesink location=OUT", AC_NONE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.gstreamer && !HaveTool("gst-launch-1.0")) continue;
        std::string path = TempPath("avi_other.avi");
        std::string command = c.command;
        command.replace(command.find("OUT"), 3, "'" + path + "'");
        ASSERT_EQ(RunCommand(command), 0) << command;
        std::string expected = ProbePictureTypes(path);
        ASSERT_EQ(expected.size(), 100u);
        RecordingPacker sink;
        uint32_t result = 0;
        ASSERT_EQ(ParseAviFile(path, &sink, &result, c.audioCodec), MUXORA_OK);
        EXPECT_EQ(result, MUXORA_OK);
        std::vector<RecordedFrame> video = VideoFrames(sink.frames);
        ASSERT_EQ(video.size(), expected.size());
        std::stable_sort(video.begin(), video.end(), [](const RecordedFrame& x, const RecordedFrame& y) {
            return x.info.timeStamp < y.info.timeStamp;
        });
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(TypeLetter(video[i].info.frameType), expected[i]) << i;
            EXPECT_EQ(video[i].info.timeStamp, 40 * i) << i;
        }
        if (c.audioCodec != AC_NONE) {
            std::vector<RecordedFrame> audio = AudioFrames(sink.frames);
            size_t bytes = 0;
            for (const RecordedFrame& f : audio) bytes += f.data.size();
            EXPECT_EQ(bytes, 32000u);  // 4 s at 8000 bytes a second
            ASSERT_FALSE(audio.empty());
            EXPECT_EQ(audio[0].info.timeStamp, 0u);
            EXPECT_NEAR(audio.back().info.timeStamp + audio.back().data.size() / 8.0, 4000.0, 1.0);
        }
        unlink(path.c_str());
    }
}

#if defined(NDEBUG) && UINTPTR_MAX > 0xFFFFFFFFu
TEST_F(AviPeers, AnOpenDmlFileAbove1GiBIsReadWhole) {
#else
TEST_F(AviPeers, DISABLED_AnOpenDmlFileAbove1GiBIsReadWhole) {  // release pass only
#endif
    std::string clip = TempPath("avi_clip.avi");
    std::string path = TempPath("avi_big.avi");
    struct statvfs fs {};
    std::string dir = path.substr(0, path.find_last_of('/') + 1);
    if (statvfs(dir.c_str(), &fs) == 0 && uint64_t{fs.f_bavail} * fs.f_frsize < (uint64_t{3} << 30)) {
        GTEST_SKIP() << "less than 3 GiB free in " << dir;
    }
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i 'testsrc2=size=320x240:rate=25,noise=alls=60:allf=t' "
                         "-frames:v 50 -c:v mpeg4 -q:v 1 -g 25 '" + clip + "'"),
              0);
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -stream_loop 230 -i '" + clip + "' -c copy '" + path + "'"), 0);
    unlink(clip.c_str());
    std::string out;
    RunCommand("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + path + "'", &out);
    std::vector<bool> keys;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) keys.push_back(!line.empty() && line[0] == 'K');
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_GT(static_cast<uint64_t>(st.st_size), uint64_t{1} << 30);
    EXPECT_EQ(RunCommand("grep -qa AVIX '" + path + "'"), 0) << "no OpenDML part";

    struct Counter : RecordingPacker {
        std::vector<uint32_t> types;
        uint32_t InputFrame(const uint8_t*, uint32_t, FrameInfo* info) override {
            types.push_back(info->frameType);
            return MUXORA_OK;
        }
    } counter;
    uint32_t result = 0;
    ASSERT_EQ(ParseAviFile(path, &counter, &result), MUXORA_OK);
    EXPECT_EQ(result, MUXORA_OK);
    unlink(path.c_str());
    ASSERT_EQ(counter.types.size(), keys.size());
    ASSERT_EQ(keys.size(), 50u * 231);
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(counter.types[i] == FRAME_I, keys[i]) << "frame " << i;
    }
}

}  // namespace
}  // namespace muxora::testing
