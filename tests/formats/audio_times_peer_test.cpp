// Audio of other writers keeps its own times: program streams of GStreamer's
// mpegpsmux and ffmpeg's -f vob / -f mpeg, ffmpeg's transport streams with
// several MPEG audio frames to a PES, and AAC through RTP, made at test
// time and converted by the muxora tool along a few chains. ffprobe reads
// source and result: the audio keeps its rate and channels, lasts as long
// (from its first presentation time to the end of its last frame, and in
// decoded samples) within 3 % or 100 ms, and keeps its offset against the
// video within 100 ms where the target times both.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer_tools.h"

namespace muxora::testing {
namespace {

constexpr const char* kFf = "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 ";
constexpr const char* kGstVideo =
    "gst-launch-1.0 -q videotestsrc num-buffers=100 ! video/x-raw,width=176,height=144,framerate=25/1 ! "
    "x264enc ! h264parse ! ";

struct Source {
    const char* name;
    const char* file;
    std::string make;  // writes $OUT
    const char* tool;
    std::vector<std::string> chains;  // targets in turn, space-separated
};

std::vector<Source> Sources() {
    const std::string tone44 = "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 4 ";
    const std::string tone48 = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 ";
    const std::string h264 = "-c:v libx264 -bf 0 -pix_fmt yuv420p ";
    return {
        // 26 ms frames; the stream map names the codec only.
        {"mpegpsmux H.264 + MP3 44.1 kHz stereo", "gst_mp3.mpg",
         std::string(kGstVideo) + "mpegpsmux name=m ! filesink location=$OUT audiotestsrc num-buffers=172 ! "
                                  "audio/x-raw,rate=44100,channels=2 ! lamemp3enc ! mpegaudioparse ! m.",
         "gst-launch-1.0", {"ts", "ps", "avi", "rtp ts", "ts avi"}},
        // MP2 frames split across 2 KiB packs, several to a PES.
        {"ffmpeg -f vob MPEG-2 + MP2 44.1 kHz stereo", "ff.vob",
         kFf + tone44 + "-c:v mpeg2video -bf 2 -c:a mp2 -ac 2 -f vob $OUT", "ffmpeg", {"ts", "ps", "ts ps"}},
        {"ffmpeg -f mpeg MPEG-1 + MP2 44.1 kHz", "ff1.mpg",
         kFf + tone44 + "-c:v mpeg1video -bf 2 -c:a mp2 -f mpeg $OUT", "ffmpeg", {"ts"}},
        // Seven MP2 frames to a PES.
        {"ffmpeg TS H.264 + MP2 48 kHz mono", "mp2.ts",
         kFf + tone48 + h264 + "-c:a mp2 -b:a 128k -ac 1 -f mpegts $OUT", "ffmpeg", {"avi", "ps", "legacy avi"}},
        // The RTP clock of AAC is its sampling rate.
        {"ffmpeg TS H.264 + AAC 48 kHz", "aac.ts", kFf + tone48 + h264 + "-c:a aac -b:a 64k -f mpegts $OUT",
         "ffmpeg", {"rtp mp4", "rtp mp4 rtp mp4", "mp4 rtp mp4"}},
        {"ffmpeg MP4 H.264 + AAC 44.1 kHz mono", "aac.mp4",
         kFf + tone44 + h264 + "-c:a aac -ac 1 -b:a 64k -f mp4 $OUT", "ffmpeg", {"rtp mp4", "ts"}},
    };
}

struct StreamTimes {
    bool present = false;
    bool timed = false;  // presentation times known
    double first = 0, end = 0;
    double samples = 0;  // audio: decoded samples
    int rate = 0, channels = 0;
    double Span() const { return end - first; }
};
struct MediaTimes {
    StreamTimes video, audio;
};

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// The first video and audio stream as ffprobe decodes them.
MediaTimes Probe(const std::string& path) {
    MediaTimes m;
    std::string streams, frames;
    RunCommand("ffprobe -v error -show_entries stream=codec_type,sample_rate,channels -of csv=p=0 " + Quote(path) +
                   " 2>/dev/null",
               &streams);
    std::istringstream s(streams);
    for (std::string line; std::getline(s, line);) {
        if (line.rfind("audio,", 0) != 0 || m.audio.rate != 0) continue;
        std::sscanf(line.c_str(), "audio,%d,%d", &m.audio.rate, &m.audio.channels);
    }
    RunCommand("ffprobe -v error -show_entries frame=media_type,best_effort_timestamp_time,nb_samples -of csv=p=0 " +
                   Quote(path) + " 2>/dev/null",
               &frames);
    std::istringstream f(frames);
    for (std::string line; std::getline(f, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        if (fields.size() < 2) continue;
        const bool audio = fields[0] == "audio";
        if (!audio && fields[0] != "video") continue;
        StreamTimes& st = audio ? m.audio : m.video;
        st.present = true;
        const double samples = audio && fields.size() > 2 ? std::atof(fields[2].c_str()) : 0.0;
        st.samples += samples;
        if (fields[1] == "N/A") continue;
        const double t = std::atof(fields[1].c_str());
        const double end = t + (audio && m.audio.rate > 0 ? samples / m.audio.rate : 0.04);
        if (!st.timed || t < st.first) st.first = t;
        if (!st.timed || end > st.end) st.end = end;
        st.timed = true;
    }
    return m;
}

bool Near(double got, double want) { return std::fabs(got - want) <= std::max(0.03 * want, 0.1); }

bool SkippedBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
    return true;
#else
    return sizeof(void*) == 4;
#endif
}

TEST(AudioTimesPeers, OtherWritersAudioKeepsItsTimesRateAndOffset) {
    if (SkippedBuild()) GTEST_SKIP() << "peer runs are for the release pass";
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string tool = MuxoraToolPath();
    char pattern[] = "/tmp/muxora_audio_times_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    for (const Source& s : Sources()) {
        if (!HaveTool(s.tool)) {
            std::printf("%s: skipped, no %s\n", s.name, s.tool);
            continue;
        }
        const std::string source = dir + "/" + s.file;
        std::string make = s.make;
        for (size_t at; (at = make.find("$OUT")) != std::string::npos;) make.replace(at, 4, source);
        ASSERT_EQ(RunCommand(make + " >/dev/null 2>&1"), 0) << make;
        const MediaTimes in = Probe(source);
        ASSERT_TRUE(in.audio.timed && in.video.present) << s.name;
        for (const std::string& chain : s.chains) {
            const std::string row = std::string(s.name) + " -> " + chain;
            SCOPED_TRACE(row);
            std::string input = source, target;
            std::istringstream steps(chain);
            for (int step = 0; steps >> target; ++step) {
                const std::string output = source + "." + std::to_string(step) + "." + target;
                std::string said;
                ASSERT_EQ(RunCommand(Quote(tool) + " convert --quiet -y --to " + target + " " + Quote(input) + " " +
                                         Quote(output) + " 2>&1",
                                     &said),
                          0)
                    << said;
                input = output;
            }
            const MediaTimes out = Probe(input);
            const double offsetIn = in.audio.first - in.video.first;
            const double offsetOut = out.audio.first - out.video.first;
            std::printf("%s: audio %d Hz %d ch, span %.3f s / %.3f s, samples %.3f s / %.3f s, A/V offset %+.3f s / "
                        "%+.3f s\n",
                        row.c_str(), out.audio.rate, out.audio.channels, out.audio.Span(), in.audio.Span(),
                        out.audio.rate > 0 ? out.audio.samples / out.audio.rate : 0.0,
                        in.audio.samples / in.audio.rate, offsetOut, offsetIn);
            ASSERT_TRUE(out.audio.timed) << "the audio is lost";
            EXPECT_EQ(out.audio.rate, in.audio.rate);
            EXPECT_EQ(out.audio.channels, in.audio.channels);
            EXPECT_TRUE(Near(out.audio.Span(), in.audio.Span())) << out.audio.Span() << " s for " << in.audio.Span();
            EXPECT_TRUE(Near(out.audio.samples / out.audio.rate, in.audio.samples / in.audio.rate));
            // AVI times its video by the frame count alone.
            if (out.video.timed) {
                EXPECT_NEAR(offsetOut, offsetIn, 0.1);
            }
        }
    }
    RunCommand("rm -rf " + Quote(dir));
}

// probe takes AAC's rate and channels from the AudioSpecificConfig, not the
// sample entry (which writers leave at 2 channels), with the esds's bit
// rate; an AVI, which carries no absolute time, shows none.
TEST(AudioTimesPeers, ProbeTellsWhatTheStreamHolds) {
    if (SkippedBuild()) GTEST_SKIP() << "peer runs are for the release pass";
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    char pattern[] = "/tmp/muxora_audio_probe_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const struct {
        const char* tool;
        std::string make;
        const char* says;
    } cases[] = {
        {"ffmpeg", kFf + std::string("-f lavfi -i sine=sample_rate=44100 -t 2 -c:v libx264 -pix_fmt yuv420p "
                                     "-c:a aac -ac 1 -b:a 64k " + dir + "/mono.mp4"),
         "audioCodec 0x2001 (AAC), 1 channel(s), 16 bits, 44100 Hz, "},
        {"gst-launch-1.0",
         std::string(kGstVideo) + "mp4mux name=m ! filesink location=" + dir +
             "/mono.mp4 audiotestsrc num-buffers=40 ! audio/x-raw,rate=32000,channels=1 ! avenc_aac ! "
             "aacparse ! m.",
         "audioCodec 0x2001 (AAC), 1 channel(s), 16 bits, 32000 Hz, "},
    };
    for (const auto& c : cases) {
        if (!HaveTool(c.tool)) continue;
        ASSERT_EQ(RunCommand(c.make + " >/dev/null 2>&1"), 0) << c.make;
        const std::string said = Tool("probe " + dir + "/mono.mp4");
        EXPECT_TRUE(Has(said, c.says)) << said;
        EXPECT_FALSE(Has(said, " 0 bit/s")) << said;
    }
    ASSERT_EQ(RunCommand(kFf + std::string("-t 1 -c:v mpeg4 ") + dir + "/x.avi >/dev/null 2>&1"), 0);
    EXPECT_TRUE(Has(Tool("probe " + dir + "/x.avi"), "first frame at: no absolute time in the stream"));
    EXPECT_TRUE(Has(Tool("probe --json " + dir + "/x.avi"), "\"firstFrameTime\": null"));
    RunCommand("rm -rf " + Quote(dir));
}

}  // namespace
}  // namespace muxora::testing
