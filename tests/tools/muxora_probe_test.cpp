// muxora probe: the frame list against ffprobe's packets, the JSON form
// read by a JSON reader, the exit status when no frame is found, and bare
// H.264 detected whatever NAL unit comes first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer_tools.h"
#include "tools/tool_shell.h"

namespace muxora::testing {
namespace {

// Runs the tool's probe command through a shell and checks its text and JSON output, its messages
// and its exit status. Frame lists from the tool and from ffprobe are parsed into the same
// VideoFrame form and compared by position. JSON goes through small Python scripts, so a real
// parser decides whether it can be read. Within a test, later commands use scripts and streams
// that earlier ones wrote, so the order of the shell calls matters.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MuxoraProbe : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so no test fails merely because the
    // tool was not built.
    void SetUp() override {
        if (access(MuxoraToolPath().c_str(), X_OK) != 0) GTEST_SKIP() << "no tool at " << MuxoraToolPath();
    }
    // Googletest builds a new fixture object for each test, so each one has its own shell and must
    // make the files it needs.
    ToolShell shell_;
};

// The common form of both lists. The time is a double because ffprobe's seconds keep a fraction of
// a millisecond.
struct VideoFrame {
    bool key;
    double ms;
};

// "frame 3: P, 102 bytes, time stamp 1566 ms, ..." lines of video frames.
std::vector<VideoFrame> OurVideoFrames(const std::string& probe) {
    std::vector<VideoFrame> frames;
    std::istringstream lines(probe);
    std::string line;
    while (std::getline(lines, line)) {
        char type[16];
        unsigned index, size, ms;
        // The width 15 leaves room for the terminating null in type. Only a line that yields all
        // four values counts: the example above gives 3, "P", 102 and 1566, and a line of the
        // summary stops short and is skipped.
        if (std::sscanf(line.c_str(), "frame %u: %15[^,], %u bytes, time stamp %u ms", &index, type, &size, &ms) != 4) {
            continue;
        }
        const std::string t = type;
        // Other types are dropped because ffprobe is asked for the video stream only.
        if (t == "I" || t == "P" || t == "B") frames.push_back({t == "I", static_cast<double>(ms)});
    }
    return frames;
}

// "1.466733,K_" lines of ffprobe -show_packets, in decode order.
std::vector<VideoFrame> FfprobeVideoFrames(const std::string& csv) {
    std::vector<VideoFrame> frames;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        double seconds;
        char flags[8] = {};
        // A packet without a time has no number for %lf to read, so it is left out and shows up
        // later as a difference in list size.
        if (std::sscanf(line.c_str(), "%lf,%7s", &seconds, flags) != 2) continue;
        // "1.466733,K_" becomes a key frame at 1466.733 ms.
        frames.push_back({flags[0] == 'K', seconds * 1000.0});
    }
    return frames;
}

TEST_F(MuxoraProbe, FrameListAgreesWithFfprobePackets) {
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    for (const char* fixture : {"ts/h264_bframes.ts", "ts/h264_mp2.ts", "ts/mpeg4_mp2.ts"}) {
        SCOPED_TRACE(fixture);
        ShellRun ours = shell_.Run(std::string("$M probe --frames $DATA/") + fixture);
        ASSERT_EQ(ours.status, 0) << ours.err;
        ShellRun theirs = shell_.Run(std::string("ffprobe -v error -select_streams v -show_entries "
                                                 "packet=pts_time,flags -of csv=p=0 $DATA/") + fixture);
        const std::vector<VideoFrame> a = OurVideoFrames(ours.out), b = FfprobeVideoFrames(theirs.out);
        // This has to be an ASSERT: the loop below indexes b by the size of a.
        ASSERT_EQ(a.size(), b.size()) << ours.out << theirs.out;
        // Two empty lists are equal in size and would pass without comparing a frame.
        ASSERT_FALSE(a.empty());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].key, b[i].key) << "frame " << i;
            // Our stamps are whole milliseconds and ffprobe's are finer, so 1466 against 1466.733
            // differs by 0.733 and must pass.
            EXPECT_LE(std::fabs(a[i].ms - b[i].ms), 1.0) << "frame " << i << ": " << a[i].ms << " vs " << b[i].ms;
        }
    }
}

// The JSON form, read back by a JSON reader: the same facts as the text.
TEST_F(MuxoraProbe, JsonIsReadByAJsonReader) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 missing";
    // Plain d[...] lookups raise an error on a missing key, which gives python3, the last command
    // of the pipeline, a non-zero status. Only the frame list uses get, because a run without
    // --frames is read by the same script. JSON null prints as None.
    const std::string reader =
        "import json, sys\n"
        "d = json.load(sys.stdin)\n"
        "f = d.get('frames', [])\n"
        "print(d['format'], d['leadingHeader'], d['header']['videoCodecName'], d['header']['audioCodecName'],"
        " d['header']['audioSampleRate'])\n"
        "print(d['counts']['i'], d['counts']['p'], d['counts']['b'], d['counts']['audio'], d['counts']['private'])\n"
        "print(d['timeStamps']['first'], d['timeStamps']['last'], d['picture']['width'], d['picture']['height'],"
        " d['firstFrameTime'], d['note'], d['error'])\n"
        "print(len(f), sorted(f[0].keys()) if f else None, f[0]['type'] if f else None)\n"
        "print(sum(1 for x in f if x['type'] == 'audio'), f[-1]['time'] if f else None)\n";
    // The quoted 'EOF' keeps the shell from expanding anything in the script.
    shell_.Run("cat > read.py <<'EOF'\n" + reader + "EOF");
    ShellRun text = shell_.Run("$M probe $SAMPLES/sample.ps");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(Has(text.out, "frames: I 3, P 72, B 0, audio 74, private 0")) << text.out;
    EXPECT_TRUE(Has(text.out, "first frame at: no absolute time in the stream")) << text.out;

    ShellRun json = shell_.Run("$M probe --json --frames $SAMPLES/sample.ps | python3 read.py");
    ASSERT_EQ(json.status, 0) << json.err;
    // The 149 entries are the counts added up: 3 I, 72 P and 74 audio. The keys are sorted by the
    // script, so their order in the JSON does not matter.
    EXPECT_EQ(json.out,
              "ps True H.264 G.711 A-law 8000\n"
              "3 72 0 74 0\n"
              "0 2960 320 240 None None None\n"
              "149 ['frameNumber', 'index', 'size', 'time', 'timeStamp', 'type'] I\n"
              "74 None\n");
    ShellRun summary = shell_.Run("$M probe --json $SAMPLES/sample.ps | python3 read.py");
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_TRUE(Has(summary.out, "\n0 None None\n")) << summary.out;  // no frame list asked for
}

// Names with quotes, backslashes and control characters come back from
// the JSON form as they are, in the input, the error and the note.
TEST_F(MuxoraProbe, JsonEscapesNamesAndMessages) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 missing";
    shell_.Run("cat > names.py <<'EOF'\n"
               "import json, sys\n"
               "d = json.load(sys.stdin)\n"
               "print(repr(d['input']), repr(d['error']), repr(d['note']))\n"
               "EOF");
    // Each round writes one 188-byte transport stream packet, 4 header bytes and 184 zeros. The
    // single quotes make the shell take the backslash, the double quote and the tab of the name
    // literally.
    ASSERT_EQ(shell_.Run("i=0; while [ $i -lt 20 ]; do printf '\\107\\037\\377\\020'; head -c 184 /dev/zero; "
                         "i=$((i+1)); done > 'a\\b\"c\t.ts'").status, 0);
    ShellRun r = shell_.Run("$M probe --json 'a\\b\"c\t.ts' | python3 names.py");
    // Python's repr doubles the backslash and shows the tab as \t, so the expected text holds
    // escapes that are not in the name itself.
    EXPECT_EQ(r.out, "'a\\\\b\"c\\t.ts' 'a\\\\b\"c\\t.ts: no frame found' "
                     "'no program map table was found in the first megabyte'\n") << r.err;
}

TEST_F(MuxoraProbe, ExitsWithOneWhenNoFrameIsFound) {
    // Null packets (PID 0x1FFF) only: a transport stream without a program.
    ASSERT_EQ(shell_.Run("i=0; while [ $i -lt 20 ]; do printf '\\107\\037\\377\\020'; head -c 184 /dev/zero; "
                         "i=$((i+1)); done > nulls.ts && head -c 4000 /dev/zero > zeros.264").status, 0);
    // The zeros are refused even with the format named, since a run of zero bytes never completes
    // an H.264 start code, which ends in 01.
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"nulls.ts", "muxora: nulls.ts: no frame found\n"},
        {"--json nulls.ts", "muxora: nulls.ts: no frame found\n"},
        {"--from h264 zeros.264", "muxora: zeros.264: it does not look like h264\n"},
        {"missing.ts", "muxora: cannot open missing.ts: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ShellRun r = shell_.Run(std::string("$M probe ") + c.args);
        EXPECT_EQ(r.status, 1);
        // The whole of standard error is compared, so a second message would fail the test too.
        EXPECT_EQ(r.err, c.message);
    }
    ShellRun note = shell_.Run("$M probe nulls.ts");
    EXPECT_TRUE(Has(note.out, "note: no program map table was found in the first megabyte\n")) << note.out;
    ShellRun json = shell_.Run("$M probe --json nulls.ts");
    // The closing brace right after it pins the error as the last member of the object.
    EXPECT_TRUE(Has(json.out, "\"error\": \"nulls.ts: no frame found\"\n}\n")) << json.out;
}

// Bare H.264 that begins with other NAL units than a parameter set.
TEST_F(MuxoraProbe, BareH264FoundWhateverNalUnitComesFirst) {
    // The byte after the start code holds the unit type in its low five bits: octal 006 is type 6,
    // 011 is type 9 and 014 is type 12.
    struct Case {
        const char* what;
        const char* unit;  // printf octal escapes of the unit put in front
    } cases[] = {
        {"sequence parameter set (as it is)", ""},
        {"SEI, recovery point", "\\0\\0\\0\\001\\006\\006\\001\\204\\200"},
        {"access unit delimiter", "\\0\\0\\0\\001\\011\\020"},
        {"filler data", "\\0\\0\\0\\001\\014\\377\\377\\200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty unit leaves the sample unchanged. The && chain makes the status cover both
        // probes, by path and through a pipe, and both reports end up in the same output.
        ShellRun r = shell_.Run(std::string("{ printf '") + c.unit + "'; cat $SAMPLES/sample_video.264; } > in.bin"
                                " && $M probe in.bin && cat in.bin | $M probe -");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Has(r.out, "input: in.bin\nformat: h264\n")) << r.out;
        EXPECT_TRUE(Has(r.out, "input: standard input\nformat: h264\n")) << r.out;
    }
}

}  // namespace
}  // namespace muxora::testing
