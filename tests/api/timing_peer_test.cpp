// Times through every target, against Debian's ffmpeg and ffprobe: streams
// with B frames (bare H.264 with a B pyramid, MPEG-4, MPEG-2, ffmpeg's
// transport stream and MP4) and one without, made at test time, converted
// by the muxora tool into ps, ts, rtp (read back through rtp -> ts) and mp4
// and along a few chains. For each output: the presentation times ffprobe
// decodes never step back, the video lasts as long as the source within a
// frame, the transport stream's PCR never goes back, ffmpeg finds no
// non-monotonic DTS, and our own parsers give the source's presentation
// times back within 1 ms. Then the time bases of other writers (see
// kTimeBaseCases).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/mp4/mp4_test_support.h"
#include "formats/ps/ps_parser.h"
#include "formats/ts/ts_test_util.h"
#include "support/peer_tools.h"

namespace muxora::testing {
namespace {

struct Source {
    const char* name;
    const char* make;  // ffmpeg output options after the test pattern
    const char* from;  // the tool's --from
    uint32_t videoCodec;
    double fps;
    bool bare;  // no times of its own: pictures follow at 1 / fps
};

constexpr char kPattern[] = "-f lavfi -i testsrc2=size=128x96:rate=25 -frames:v 60";

const Source kSources[] = {
    {"h264_pyramid.264", "-c:v libx264 -x264-params bframes=3:b-pyramid=normal:keyint=30 -f h264", "h264",
     VC_H264, 25, true},
    {"mpeg4_b.m4v", "-c:v mpeg4 -bf 2 -g 15 -f m4v", "mpeg4", VC_MPEG4, 25, true},
    {"mpeg2_b.m2v", "-c:v mpeg2video -bf 2 -g 12 -f mpeg2video", "mpeg2", VC_MPEG2, 25, true},
    {"ffmpeg_b.ts", "-c:v libx264 -bf 3 -g 30 -f mpegts", "ts", VC_H264, 25, false},
    {"ffmpeg_ctts.mp4", "-c:v libx264 -bf 3 -g 30 -f mp4", "mp4", VC_H264, 25, false},
    {"no_b.264", "-c:v libx264 -bf 0 -g 30 -f h264", "h264", VC_H264, 25, true},
};

std::string Shell(const std::string& command) {
    std::string out;
    RunCommand(command, &out);
    return out;
}

// ffprobe's numbers, one a line ("N/A" lines are kept as NaN).
std::vector<double> Numbers(const std::string& text) {
    std::vector<double> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line.erase(std::remove(line.begin(), line.end(), ','), line.end());
        if (line.empty()) continue;
        values.push_back(line == "N/A" ? NAN : std::stod(line));
    }
    return values;
}

// Presentation times in ms from the first shown, ascending.
std::vector<double> FromFirst(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    for (size_t i = ms.size(); i-- > 0;) ms[i] -= ms[0];
    return ms;
}

std::vector<double> SourceTimes(const Source& s, const std::string& path) {
    std::vector<double> pts = Numbers(Shell("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time "
                                            "-of csv=p=0 '" + path + "'"));
    if (s.bare) {
        for (size_t i = 0; i < pts.size(); ++i) pts[i] = static_cast<double>(i) * 1000.0 / s.fps;
        return pts;
    }
    for (double& t : pts) t *= 1000.0;
    return FromFirst(pts);
}

// The decoded pictures' presentation times, in display order, in ms.
std::vector<double> DecodedTimes(const std::string& path) {
    std::vector<double> t = Numbers(Shell("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time "
                                          "-of csv=p=0 '" + path + "'"));
    for (double& v : t) v *= 1000.0;
    return t;
}

size_t BackwardSteps(const std::vector<double>& t) {
    size_t n = 0;
    for (size_t i = 1; i < t.size(); ++i) n += !(t[i] > t[i - 1]);
    return n;
}

double Span(const std::vector<double>& t) {
    if (t.empty()) return 0;
    auto [lo, hi] = std::minmax_element(t.begin(), t.end());
    return *hi - *lo;
}

size_t PcrSteps(const std::string& path) {
    const Bytes ts = ReadFileBytes(path);
    size_t back = 0;
    bool seen = false;
    uint32_t last = 0, pcr = 0;
    for (const PacketView& p : SplitPackets(ts)) {
        if (!PcrOf(p, &pcr)) continue;
        back += seen && pcr < last;
        last = pcr;
        seen = true;
    }
    return back;
}

size_t DtsComplaints(const std::string& path) {
    const std::string errors = Shell("ffmpeg -v error -i '" + path + "' -f null - 2>&1");
    size_t n = 0;
    for (size_t at = errors.find("monoton"); at != std::string::npos; at = errors.find("monoton", at + 1)) ++n;
    return n;
}

std::vector<double> VideoTimes(const std::vector<RecordedFrame>& frames) {
    std::vector<double> t;
    for (const RecordedFrame& f : frames) {
        if (f.info.frameType != FRAME_AUDIO && f.info.frameType != FRAME_PRIVATE) t.push_back(f.info.timeStamp);
    }
    return FromFirst(t);
}

std::vector<double> OurTimes(const std::string& path, const char* format, uint32_t videoCodec) {
    if (std::string(format) == "mp4") {
        RecordingPacker sink;
        EXPECT_EQ(ParseMp4File(path, &sink, nullptr, videoCodec), MUXORA_OK);
        return VideoTimes(sink.frames);
    }
    const Bytes stream = ReadFileBytes(path);
    if (std::string(format) == "ts") return VideoTimes(ParseTs(stream));
    RecordingPacker recorder;
    PsParser parser;
    EXPECT_EQ(parser.Init(), MUXORA_OK);
    const MediaInfoHeader header = PsTestHeader(videoCodec, AC_NONE);
    parser.SetMediaInfo(&header, SF_TS);
    parser.SetTargetPacker(&recorder);
    recorder.Start(0);
    parser.Start(0);
    EXPECT_EQ(parser.InputData(INPUT_STREAM, stream.data(), static_cast<uint32_t>(stream.size())), MUXORA_OK);
    parser.Stop();
    return VideoTimes(recorder.frames);
}

// Packet presentation times of one kind of stream ("v" or "a"), ascending.
std::vector<double> PacketTimes(const std::string& path, const char* kind) {
    std::vector<double> t = Numbers(Shell(std::string("ffprobe -v error -select_streams ") + kind +
                                          ":0 -show_entries packet=pts_time -of csv=p=0 '" + path + "'"));
    t.erase(std::remove_if(t.begin(), t.end(), [](double v) { return std::isnan(v); }), t.end());
    std::sort(t.begin(), t.end());
    return t;
}

struct Timeline {
    std::vector<double> video, audio;
    double Offset() const { return audio.front() - video.front(); }
    double Span() const { return video.back() - video.front(); }
};

Timeline TimelineOf(const std::string& path) { return {PacketTimes(path, "v"), PacketTimes(path, "a")}; }

size_t DuplicatesOf(std::vector<double> t) {
    const size_t n = t.size();
    return n - static_cast<size_t>(std::unique(t.begin(), t.end()) - t.begin());
}

// ffmpeg's test pattern and a tone; {out} is the file it writes.
constexpr char kAv[] = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi "
                       "-i sine=frequency=440:sample_rate=48000 -t 4 ";

struct TimeBaseCase {
    const char* name;
    const char* make;  // shell command writing {out}
    const char* from;
    std::vector<const char*> chain;
    bool audio;         // the A/V offset is compared
    size_t frames;      // pictures in the source
    double span;        // the source's, from its first picture to its last
    double slack = 0.002;  // s the output's span may differ by
    bool joined = false;   // the source's times restart: `span` is the output's
};

// ffmpeg's test pattern alone.
#define MUXORA_TEST_VIDEO(rate, seconds) \
    "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=" rate " -t " seconds " "

const TimeBaseCase kTimeBaseCases[] = {
    // Audio of ffmpeg's transport stream starts 21 ms before the video.
    {"audio before video, ts -> ts", "{av} -c:v libx264 -bf 2 -g 25 -c:a aac -f mpegts {out}", "ts", {"ts"},
     true, 100, 3.96},
    {"audio before video, ts -> mp4", "{av} -c:v libx264 -bf 2 -g 25 -c:a aac -f mpegts {out}", "ts", {"mp4"},
     true, 100, 3.96},
    // 1024 samples of AAC priming cut off by the audio track's edit list.
    {"aac priming, mp4 -> mp4", "{av} -c:v libx264 -g 25 -c:a aac -f mp4 {out}", "mp4", {"mp4"}, true, 100,
     3.96},
    {"aac priming, mp4 -> mp4 -> mp4", "{av} -c:v libx264 -g 25 -c:a aac -f mp4 {out}", "mp4", {"mp4", "mp4"},
     true, 100, 3.96},
    {"aac priming, mp4 -> ts", "{av} -c:v libx264 -g 25 -c:a aac -f mp4 {out}", "mp4", {"ts"}, true, 100, 3.96},
    // 0.84 s of video left out, the audio going on.
    {"hole in the video, ts -> mp4",
     "{av} -vf \"select='not(between(t,1.0,1.83))'\" -fps_mode passthrough -c:v libx264 -bf 0 -g 25 -c:a aac "
     "-f mpegts {out}", "ts", {"mp4"}, true, 79, 3.96},
    {"aac priming, mp4 -> ps", "{av} -c:v libx264 -g 25 -c:a aac -f mp4 {out}", "mp4", {"ps"}, true, 100, 3.96},
    // A video object layer without a fixed VOP rate at 29.97 fps: the rate
    // from the VOP times, one file.
    {"mpeg4 at 29.97, m4v -> mp4", MUXORA_TEST_VIDEO("30000/1001", "2") "-c:v mpeg4 -bf 0 -f m4v {out}",
     "mpeg4", {"mp4"}, false, 60, 59 * 1001 / 30000.0},
    {"mpeg4 at 29.97, m4v -> avi", MUXORA_TEST_VIDEO("30000/1001", "2") "-c:v mpeg4 -bf 0 -f m4v {out}",
     "mpeg4", {"avi"}, false, 60, 59 * 1001 / 30000.0},
    // Group of VOPs time codes stay with their groups through MP4.
    {"mpeg4 with B frames, m4v -> mp4 -> avi -> mp4", MUXORA_TEST_VIDEO("25", "4") "-c:v mpeg4 -bf 2 -f m4v {out}",
     "mpeg4", {"mp4", "avi", "mp4"}, false, 100, 3.96},
    // 1/64 s time codes step 31 and 47 ms: no cut.
    {"B frames through legacy, mp4 -> legacy -> mp4 -> mp4",
     MUXORA_TEST_VIDEO("25", "4") "-c:v libx264 -bf 2 -g 12 -f mp4 {out}", "mp4", {"legacy", "mp4", "mp4"},
     false, 100, 3.96, 0.02},
    // ffmpeg's stream joined end to end: the counters break and the clock
    // restarts; every picture, 8 s of them.
    {"joined end to end, ts -> mp4",
     "{av} -c:v libx264 -bf 2 -g 25 -c:a aac -f mpegts {out}.part && cat {out}.part {out}.part > {out}", "ts",
     {"mp4"}, true, 200, 7.96, 0.002, true},
    {"joined end to end, ts -> ts -> ps",
     "{av} -c:v libx264 -bf 2 -g 25 -c:a aac -f mpegts {out}.part && cat {out}.part {out}.part > {out}", "ts",
     {"ts", "ps"}, true, 200, 7.96, 0.002, true},
    // Every continuity counter of ffmpeg's stream wrong: every frame still.
    {"every counter wrong, ts -> mp4",
     "{av} -c:v libx264 -bf 2 -g 25 -c:a aac -f mpegts {out} && python3 -c \"import sys; p=sys.argv[1]; "
     "b=bytearray(open(p,'rb').read()); b[3::188]=bytes((x&0xF0)|((x+7*i+3)&15) for i,x in enumerate(b[3::188])); "
     "open(p,'wb').write(b)\" {out}", "ts", {"mp4"}, true, 100, 3.96},
};

struct Row {
    std::string what;
    size_t frames = 0, sourceFrames = 0, backward = 0, pcrBack = 0, dts = 0;
    double span = 0, sourceSpan = 0;
};

class TimingPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    }
    void TearDown() override {
        for (const std::string& f : files_) unlink(f.c_str());
    }
    std::string Temp(const std::string& name) {
        files_.push_back(TempPath(name));
        return files_.back();
    }
    // Converts with the tool into a plain stream; false when it refuses.
    bool Convert(const std::string& in, const char* from, const std::string& out, const char* to) {
        return RunCommand("'" + MuxoraToolPath() + "' convert --quiet --plain --from " + from + " --to " + to +
                          " '" + in + "' '" + out + "' 2>&1") == 0;
    }
    // The checks of one output against its source.
    void Check(const Source& s, const std::vector<double>& source, const std::string& out, const char* format,
               const std::string& what) {
        SCOPED_TRACE(what);
        Row row;
        row.what = what;
        const std::vector<double> decoded = DecodedTimes(out);
        row.frames = decoded.size();
        row.sourceFrames = source.size();
        row.backward = BackwardSteps(decoded);
        row.span = Span(decoded) / 1000.0;
        row.sourceSpan = Span(source) / 1000.0;
        row.pcrBack = std::string(format) == "ts" ? PcrSteps(out) : 0;
        row.dts = DtsComplaints(out);
        rows_.push_back(row);
        EXPECT_EQ(row.backward, 0u);
        EXPECT_EQ(row.pcrBack, 0u);
        EXPECT_EQ(row.dts, 0u);
        EXPECT_EQ(row.frames, row.sourceFrames);
        EXPECT_LE(std::fabs(row.span - row.sourceSpan), 1.0 / s.fps + 0.001);
        const std::vector<double> ours = OurTimes(out, format, s.videoCodec);
        ASSERT_EQ(ours.size(), source.size());
        for (size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], source[i], 1.0) << "frame " << i;
    }
    // The source of a time-base case: its command run with {av} and {out}.
    std::string Make(const TimeBaseCase& c, const std::string& out) {
        std::string command = c.make;
        for (size_t at; (at = command.find("{av}")) != std::string::npos;) command.replace(at, 4, kAv);
        for (size_t at; (at = command.find("{out}")) != std::string::npos;) command.replace(at, 5, "'" + out + "'");
        EXPECT_EQ(RunCommand(command), 0) << command;
        return out;
    }
    // Converts along the case's chain, each step into one file; the last
    // output's path.
    std::string ConvertChain(const TimeBaseCase& c, const std::string& in, int index) {
        std::string at = in;
        const char* from = c.from;
        for (size_t k = 0; k < c.chain.size(); ++k) {
            const char* to = c.chain[k];
            const std::string stem = "tb" + std::to_string(index) + "_" + std::to_string(k);
            const std::string out = Temp(stem + "." + to);
            EXPECT_TRUE(Convert(at, from, out, to)) << c.chain[k];
            EXPECT_EQ(Shell("ls '" + TempPath(stem) + "'_* 2>/dev/null"), "") << "cut into several files";
            at = out;
            from = to;
        }
        return at;
    }
    // One time-base case; an assertion that fails ends this case only.
    void CheckTimeBase(const TimeBaseCase& c, int index) {
        const std::string in = Make(c, Temp("tb" + std::to_string(index) + "_src." + c.from));
        const Timeline source = TimelineOf(in);
        const Timeline out = TimelineOf(ConvertChain(c, in, index));
        ASSERT_EQ(source.video.size(), c.frames);
        if (!c.joined) {
            EXPECT_NEAR(source.Span(), c.span, 0.041);
        }
        ASSERT_EQ(out.video.size(), c.frames);
        EXPECT_NEAR(out.Span(), c.joined ? c.span : source.Span(), c.slack);
        EXPECT_EQ(DuplicatesOf(out.video), 0u);
        // No time wrapped: the output starts within seconds of 0.
        EXPECT_GE(out.video.front(), 0.0);
        EXPECT_LT(out.video.front(), 3.0);
        if (!c.audio) return;
        ASSERT_FALSE(out.audio.empty());
        ASSERT_FALSE(source.audio.empty());
        EXPECT_GE(out.audio.front(), 0.0);
        EXPECT_LT(out.audio.back(), 10.0);
        EXPECT_NEAR(out.Offset(), source.Offset(), 0.005)
            << "source audio " << source.audio.front() << " video " << source.video.front() << "; out audio "
            << out.audio.front() << " video " << out.video.front();
    }
    void Report() const {
        std::ostringstream table;
        table << "source -> target: decoded frames / source frames, backward steps, span s / source span s, "
                 "PCR steps back, DTS complaints\n";
        for (const Row& r : rows_) {
            table << r.what << ": " << r.frames << "/" << r.sourceFrames << ", " << r.backward << ", " << r.span
                  << "/" << r.sourceSpan << ", " << r.pcrBack << ", " << r.dts << "\n";
        }
        std::cout << table.str();
    }

    std::vector<std::string> files_;
    std::vector<Row> rows_;
};

#if defined(NDEBUG) && UINTPTR_MAX > 0xFFFFFFFFu
TEST_F(TimingPeers, EveryTargetKeepsThePresentationTimes) {
#else
TEST_F(TimingPeers, DISABLED_EveryTargetKeepsThePresentationTimes) {  // release pass only
#endif
    const char* const targets[] = {"ps", "ts", "rtp", "mp4"};
    for (const Source& s : kSources) {
        const std::string in = Temp(s.name);
        ASSERT_EQ(RunCommand(std::string("ffmpeg -v error -y ") + kPattern + " " + s.make + " '" + in + "'"), 0);
        const std::vector<double> source = SourceTimes(s, in);
        ASSERT_EQ(source.size(), 60u) << s.name;
        for (const char* to : targets) {
            const std::string what = std::string(s.name) + " -> " + to;
            const std::string out = Temp(std::string(s.name) + "." + to);
            // MPEG-2 video has no RTP payload here.
            const bool carried = !(s.videoCodec == VC_MPEG2 && std::string(to) == "rtp");
            ASSERT_EQ(Convert(in, s.from, out, to), carried) << what;
            if (!carried) continue;
            if (std::string(to) != "rtp") {
                Check(s, source, out, to, what);
                continue;
            }
            const std::string ts = Temp(std::string(s.name) + ".rtp.ts");
            ASSERT_TRUE(Convert(out, "rtp", ts, "ts")) << what;
            Check(s, source, ts, "ts", what + " -> ts");
        }
    }
    // Chains through MP4 and back.
    const struct {
        const Source* source;
        std::vector<const char*> path;
    } chains[] = {
        {&kSources[3], {"mp4", "ts"}},
        {&kSources[0], {"ps", "mp4", "ps"}},
        {&kSources[0], {"rtp", "mp4"}},
    };
    for (const auto& c : chains) {
        std::string at = TempPath(c.source->name);
        const std::vector<double> source = SourceTimes(*c.source, at);
        const char* from = c.source->from;
        std::string what = c.source->name;
        for (const char* to : c.path) {
            what += std::string(" -> ") + to;
            std::string name = "chain_" + what;
            std::replace(name.begin(), name.end(), ' ', '_');
            std::replace(name.begin(), name.end(), '>', '_');
            const std::string next = Temp(name + "." + to);
            ASSERT_TRUE(Convert(at, from, next, to)) << what;
            at = next;
            from = to;
        }
        Check(*c.source, source, at, from, what);
    }
    Report();
}

// Time bases from other writers: audio that starts before the video, AAC
// priming behind an edit list, MPEG-4 Part 2 with B frames and at 29.97
// fps, joined streams whose clocks restart, a hole in the video. Each case
// goes along a short chain into one file, which ffprobe reads back: every
// picture, the span and the audio against the video as in the source, no
// time wrapped, none twice.
TEST_F(TimingPeers, TimeBasesFromOtherWritersSurvive) {
    int index = 0;
    for (const TimeBaseCase& c : kTimeBaseCases) {
        SCOPED_TRACE(c.name);
        CheckTimeBase(c, index++);
    }
}

// An hour of 29.97 fps pictures lasts 3600 s within a frame in MP4 and in a
// transport stream (no 33 ms frames), and an hour at 25 fps exactly 3600 s.
#if defined(NDEBUG) && UINTPTR_MAX > 0xFFFFFFFFu
TEST_F(TimingPeers, AnHourLastsAnHour) {
#else
TEST_F(TimingPeers, DISABLED_AnHourLastsAnHour) {  // release pass only
#endif
    const struct {
        const char* rate;
        double fps;
    } rates[] = {{"30000/1001", 30000.0 / 1001.0}, {"25", 25.0}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.rate);
        const std::string tag = r.fps == 25.0 ? "25" : "2997";
        const std::string in = Temp("hour" + tag + ".264");
        ASSERT_EQ(RunCommand(std::string("ffmpeg -v error -y -f lavfi -i color=c=gray:size=64x64:rate=") + r.rate +
                             " -t 3600 -c:v libx264 -preset ultrafast -g 300 -bf 0 -f h264 '" + in + "'"),
                  0);
        const std::string mp4 = Temp("hour" + tag + ".mp4"), ts = Temp("hour" + tag + ".ts");
        ASSERT_TRUE(Convert(in, "h264", mp4, "mp4"));
        ASSERT_TRUE(Convert(in, "h264", ts, "ts"));
        const std::vector<double> mp4Duration = Numbers(
            Shell("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 '" + mp4 + "'"));
        ASSERT_EQ(mp4Duration.size(), 1u);
        EXPECT_NEAR(mp4Duration[0], 3600.0, 1.0 / r.fps);
        std::vector<double> pts = Numbers(Shell("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time "
                                                "-of csv=p=0 '" + ts + "'"));
        ASSERT_FALSE(pts.empty());
        const double tsDuration = Span(pts) + 1.0 / r.fps;
        EXPECT_NEAR(tsDuration, 3600.0, 1.0 / r.fps);
        if (r.fps == 25.0) {
            EXPECT_NEAR(mp4Duration[0], 3600.0, 1e-6);
            EXPECT_NEAR(tsDuration, 3600.0, 1e-6);
        }
        std::cout.precision(10);
        std::cout << r.rate << " fps, one hour: mp4 " << mp4Duration[0] << " s, ts " << tsDuration << " s\n";
    }
}

}  // namespace
}  // namespace muxora::testing
