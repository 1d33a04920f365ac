// Ordinary streams as ffmpeg and GStreamer write them, converted by the
// muxora tool to every stream and file target and through a few chains: the
// video frames ffprobe finds in the source come out (and `muxora probe` of
// the output agrees), and the decoded audio lasts as long as the source's,
// within one audio frame, wherever the target carries the codec. RTP files
// (RFC 4571 framing) are read back through our own parser into a transport
// stream for ffprobe. Pairs that cannot work are listed with their message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer_tools.h"

namespace muxora::testing {
namespace {

// Sources of 50 pictures (2 s at 25 Hz, 176x144) with 2 s of audio where
// they have audio; each made by one shell command writing to $OUT.
constexpr const char* kPicture = "-f lavfi -i testsrc=size=176x144:rate=25";
constexpr const char* kTone = "-f lavfi -i sine=frequency=440:sample_rate=48000";
constexpr const char* kGstPicture =
    "gst-launch-1.0 -q videotestsrc num-buffers=50 ! "
    "video/x-raw,width=176,height=144,framerate=25/1 ! x264enc ! h264parse ! ";

struct Source {
    const char* name;
    const char* file;  // name of the source file
    std::string make;  // command writing $OUT
    const char* tool;  // the peer that makes it
};

std::vector<Source> Sources() {
    const std::string ff = "ffmpeg -v error -y ";
    const std::string x264 = " -t 2 -pix_fmt yuv420p -c:v libx264 -bf 3 ";
    return {
        {"H.264 high, 3 B frames, 4 slices", "high.264",
         ff + kPicture + " -t 2 -pix_fmt yuv420p -c:v libx264 -profile:v high -bf 3 -x264-params slices=4 -f h264 $OUT",
         "ffmpeg"},
        {"H.264 baseline", "baseline.264",
         ff + kPicture + " -t 2 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -f h264 $OUT",
         "ffmpeg"},
        {"MPEG-4 with B frames, open GOP", "mpeg4.m4v",
         ff + kPicture + " -t 2 -c:v mpeg4 -bf 2 -g 12 -f m4v $OUT", "ffmpeg"},
        {"MPEG-2 with B frames", "mpeg2.m2v",
         ff + kPicture + " -t 2 -c:v mpeg2video -bf 2 -g 12 -f mpeg2video $OUT", "ffmpeg"},
        {"TS with H.264 and AAC", "h264_aac.ts",
         ff + kPicture + " " + kTone + x264 + "-c:a aac -b:a 64k -f mpegts $OUT", "ffmpeg"},
        {"MP4 with H.264 (ctts) and AAC", "h264_aac.mp4",
         ff + kPicture + " " + kTone + x264 + "-c:a aac -b:a 64k -f mp4 $OUT", "ffmpeg"},
        {"MOV with H.264 and G.711", "h264_ulaw.mov",
         ff + kPicture + " " + kTone + x264 + "-c:a pcm_mulaw -ar 8000 -ac 1 -f mov $OUT",
         "ffmpeg"},
        {"GStreamer mpegtsmux", "gst.ts", std::string(kGstPicture) + "mpegtsmux ! filesink location=$OUT",
         "gst-launch-1.0"},
        {"GStreamer mpegpsmux", "gst.mpg", std::string(kGstPicture) + "mpegpsmux ! filesink location=$OUT",
         "gst-launch-1.0"},
        {"ffmpeg -f vob", "ff.vob",
         ff + kPicture + " " + kTone + " -t 2 -c:v mpeg2video -bf 2 -c:a mp2 -f vob $OUT", "ffmpeg"},
        {"ffmpeg -f mpeg (MPEG-1 system)", "ff1.mpg",
         ff + kPicture + " " + kTone + " -t 2 -c:v mpeg1video -bf 2 -c:a mp2 -f mpeg $OUT", "ffmpeg"},
        {"device PS with G.711", "device.ps",
         ff + kPicture + " -t 2 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -f h264 $OUT.264 && " + ff +
             "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -f alaw $OUT.alaw && $TOOL "
             "convert --quiet --to ps --audio $OUT.alaw $OUT.264 $OUT",
         "ffmpeg"},
    };
}

// Pairs that cannot work, with the message the tool gives for them.
struct Expectation {
    const char* source;
    const char* steps;  // targets in turn, space-separated
    const char* message;
};

// No RTP payload format of ours carries MPEG-2 video.
const Expectation kCannot[] = {
    {"MPEG-2 with B frames", "rtp", "the rtp target carries no MPEG-2 video"},
    {"MPEG-2 with B frames", "ps rtp mp4", "the rtp target carries no MPEG-2 video"},
    {"MPEG-2 with B frames", "rtp ps mp4", "the rtp target carries no MPEG-2 video"},
    {"ffmpeg -f vob", "rtp", "the rtp target carries no MPEG-2 video"},
    {"ffmpeg -f vob", "ps rtp mp4", "the rtp target carries no MPEG-2 video"},
    {"ffmpeg -f vob", "rtp ps mp4", "the rtp target carries no MPEG-2 video"},
    {"ffmpeg -f mpeg (MPEG-1 system)", "rtp", "the rtp target carries no MPEG-2 video"},
    {"ffmpeg -f mpeg (MPEG-1 system)", "ps rtp mp4", "the rtp target carries no MPEG-2 video"},
    {"ffmpeg -f mpeg (MPEG-1 system)", "rtp ps mp4", "the rtp target carries no MPEG-2 video"},
};

// Audio still lost on these pairs, and why; the rows are printed with their
// figures and not checked until it is mended.
const Expectation kAudioNotYetWhole[] = {
    // The program stream packer takes audio only behind the first I frame;
    // what a source interleaves before it is refused.
    {"ffmpeg -f vob", "ps", "audio before the first I frame"},
    {"ffmpeg -f mpeg (MPEG-1 system)", "ps", "audio before the first I frame"},
    // A sample holds a PES payload, which cuts MPEG audio frames anywhere;
    // an MP4 sample must be whole frames.
    {"ffmpeg -f vob", "mp4", "MPEG audio PES not yet cut into frames"},
    {"ffmpeg -f mpeg (MPEG-1 system)", "mp4", "MPEG audio PES not yet cut into frames"},
};

// The message listed for the pair, or null.
template <size_t N>
const char* Listed(const Expectation (&list)[N], const std::string& source, const std::string& steps) {
    for (const Expectation& e : list) {
        if (source == e.source && steps == e.steps) return e.message;
    }
    return nullptr;
}

std::string Said(const std::string& command) {
    std::string out;
    RunCommand(command + " 2>&1", &out);
    return out;
}

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// Pictures ffprobe decodes; -1 when it reads none.
long FfprobeVideoFrames(const std::string& path) {
    std::string out;
    RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
               "stream=nb_read_frames -of csv=p=0 " + Quote(path) + " 2>/dev/null",
               &out);
    char* end = nullptr;
    long n = std::strtol(out.c_str(), &end, 10);
    return end == out.c_str() ? -1 : n;
}

struct AudioLength {
    double seconds = 0.0;     // decoded samples / rate
    double frameSeconds = 0;  // the longest decoded frame
    bool present = false;
};

AudioLength FfprobeAudio(const std::string& path) {
    std::string rateText, samples;
    RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 " +
                   Quote(path) + " 2>/dev/null",
               &rateText);
    RunCommand("ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 " +
                   Quote(path) + " 2>/dev/null",
               &samples);
    AudioLength a;
    const double rate = std::atof(rateText.c_str());
    if (rate <= 0.0) return a;
    std::istringstream lines(samples);
    for (std::string line; std::getline(lines, line);) {
        const double n = std::atof(line.c_str());
        if (n <= 0.0) continue;
        a.present = true;
        a.seconds += n / rate;
        if (n / rate > a.frameSeconds) a.frameSeconds = n / rate;
    }
    return a;
}

// The audio of a file: as ffprobe decodes it, or, where it cannot (G.711
// under the device's private stream types), of the MP4 our tool makes of it.
AudioLength AudioOf(const std::string& tool, const std::string& path) {
    AudioLength a = FfprobeAudio(path);
    if (a.present) return a;
    Said(Quote(tool) + " convert --quiet -y --to mp4 " + Quote(path) + " " + Quote(path + ".mp4"));
    return FfprobeAudio(path + ".mp4");
}

// The video frames `muxora probe` counts; -1 when it gives no summary.
long ProbeVideoFrames(const std::string& tool, const std::string& path) {
    std::string out = Said(Quote(tool) + " probe " + Quote(path));
    size_t at = out.find("frames: ");
    if (at == std::string::npos) return -1;
    long total = 0;
    std::istringstream fields(out.substr(at + 8, out.find('\n', at) - at - 8));
    for (std::string field; std::getline(fields, field, ',');) {
        unsigned long n = 0;
        char kind[8] = {};
        if (std::sscanf(field.c_str(), " %7s %lu", kind, &n) != 2) continue;
        std::string k = kind;
        if (k == "I" || k == "P" || k == "B" || k == "P/B") total += static_cast<long>(n);
    }
    return total;
}

// What ffprobe is given for an output: RTP is read back into a transport
// stream by our own parser first.
std::string Readable(const std::string& tool, const std::string& path, const std::string& target) {
    if (target != "rtp") return path;
    Said(Quote(tool) + " convert --quiet -y --to ts " + Quote(path) + " " + Quote(path + ".ts"));
    return path + ".ts";
}

bool SkippedBuild(std::string* why) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    *why = "peer table runs in the release pass only";
    return true;
#else
    if (sizeof(void*) == 4) {
        *why = "peer table runs in the release pass only";
        return true;
    }
    return false;
#endif
}

TEST(PeerTable, OrdinaryStreamsLoseNoFrameAndNoAudio) {
    std::string why;
    if (SkippedBuild(&why)) GTEST_SKIP() << why;
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string tool = MuxoraToolPath();
    char pattern[] = "/tmp/muxora_peer_table_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::vector<std::string> chains = {"ps", "ts", "rtp", "mp4", "ps rtp mp4", "mp4 ts ps",
                                             "rtp ps mp4"};
    // One line a pair, printed as it is found.
    struct Table {
        std::ostringstream line;
        void End() {
            std::printf("%s\n", line.str().c_str());
            std::fflush(stdout);
            line.str("");
        }
    } table;
    for (const Source& s : Sources()) {
        if (!HaveTool(s.tool)) {
            table.line << s.name << ": skipped, no " << s.tool;
            table.End();
            continue;
        }
        const std::string source = dir + "/" + s.file;
        std::string make = s.make;
        // The scratch paths hold no character the shell would take apart.
        for (size_t at; (at = make.find("$OUT")) != std::string::npos;) make.replace(at, 4, source);
        for (size_t at; (at = make.find("$TOOL")) != std::string::npos;) make.replace(at, 5, tool);
        RunCommand(make + " >/dev/null 2>&1");
        const long frames = FfprobeVideoFrames(source);
        const AudioLength audio = AudioOf(tool, source);
        if (frames <= 0) {
            ADD_FAILURE() << s.name << ": the peer made no stream (" << make << ")";
            continue;
        }
        for (const std::string& chain : chains) {
            std::string input = source, target, message, leftOut;
            std::istringstream steps(chain);
            int step = 0;
            while (steps >> target) {
                const std::string output = dir + "/" + s.file + "." + std::to_string(step++) + "." + target;
                std::string said = Said(Quote(tool) + " convert -y --to " + target + " " + Quote(input) +
                                        " " + Quote(output));
                while (!said.empty() && said.back() == '\n') said.pop_back();
                for (size_t at; (at = said.find('\n')) != std::string::npos;) said.replace(at, 1, " | ");
                if (said.find(" -> ") == std::string::npos || said.find("video 0 ") != std::string::npos) {
                    message = said;
                    break;
                }
                // A stream the target cannot carry is named as left out.
                const size_t left = said.find("left out");
                if (left != std::string::npos) leftOut = said.substr(0, said.find(" | "));
                input = output;
            }
            const std::string row = std::string(s.name) + " -> " + chain;
            const char* cannot = Listed(kCannot, s.name, chain);
            if (!message.empty() || cannot != nullptr) {
                table.line << row << ": cannot: " << message;
                table.End();
                EXPECT_NE(cannot, nullptr) << row << ": " << message;
                if (cannot != nullptr) {
                    EXPECT_NE(message.find(cannot), std::string::npos) << row << ": " << message;
                }
                continue;
            }
            const std::string readable = Readable(tool, input, target);
            const long out = FfprobeVideoFrames(readable);
            const long probed = ProbeVideoFrames(tool, input);
            const AudioLength outAudio = AudioOf(tool, readable);
            table.line << row << ": video " << out << "/" << frames << " (probe " << probed << ")";
            EXPECT_EQ(out, frames) << row;
            EXPECT_EQ(probed, frames) << row;
            const char* audioLoss = Listed(kAudioNotYetWhole, s.name, chain);
            if (audio.present && !leftOut.empty()) {
                table.line << ", " << leftOut;
                EXPECT_FALSE(outAudio.present) << row << ": audio announced as left out came out";
            } else if (audio.present && audioLoss != nullptr) {
                table.line << ", audio " << outAudio.seconds << "/" << audio.seconds
                           << " s (known loss: " << audioLoss << ")";
            } else if (audio.present) {
                const double tolerance = audio.frameSeconds + 0.001;
                table.line << ", audio " << outAudio.seconds << "/" << audio.seconds << " s";
                EXPECT_TRUE(outAudio.present) << row << ": the audio is lost";
                EXPECT_LE(std::fabs(outAudio.seconds - audio.seconds), tolerance) << row;
            }
            table.End();
        }
    }
    RunCommand("rm -rf " + Quote(dir));
}

}  // namespace
}  // namespace muxora::testing
