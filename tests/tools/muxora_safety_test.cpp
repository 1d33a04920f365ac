// The muxora tool with the files of careful users: it never destroys one,
// tells every failure with its reason and a non-zero exit, reads pipes,
// FIFOs and files that change under it, and ends cleanly on SIGINT and
// SIGTERM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/peer_tools.h"
#include "tools/tool_shell.h"

namespace muxora::testing {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One source of each kind, all from the bundled sample: ps (read by the
// library), ts (with the 40-byte header), rtp (framed packets), mp4 and
// bare H.264 (fed in pieces).
const char kMakeSources[] =
    "cp \"$SAMPLES/sample.ps\" in.ps && cp \"$SAMPLES/sample_video.264\" in.264 &&\n"
    "$M convert --quiet in.ps in.ts 2>/dev/null && $M convert --quiet in.ps in.rtp 2>/dev/null &&\n"
    "$M convert --quiet in.ps in.mp4 2>/dev/null";

class MuxoraSafety : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(MuxoraToolPath().c_str(), X_OK) != 0) GTEST_SKIP() << "no tool at " << MuxoraToolPath();
        ShellRun made = shell_.Run(kMakeSources);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    // The frames ffprobe counts in a file's video stream.
    std::string FfprobeVideoPackets(const std::string& name) const {
        const std::string out = shell_.Run("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                           "stream=nb_read_packets -of csv=p=0 " + name + " | head -n 1").out;
        return out;
    }
    ToolShell shell_;
};

TEST_F(MuxoraSafety, RefusesToWriteOverItsInput) {
    struct Case {
        const char* what;
        const char* prepare;
        const char* input;
        const char* output;
    } cases[] = {
        {"same name", "", "in.ts", "in.ts"},
        {"other spelling", "", "in.ts", "./in.ts"},
        {"output a symbolic link to the input", "ln -s in.ts link.ts", "in.ts", "link.ts"},
        {"input a symbolic link to the output", "ln -s in.ps link.ps", "link.ps", "in.ps"},
        {"hard link", "ln in.ps hard.ps", "hard.ps", "in.ps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = Digest(shell_, "in.ts") + Digest(shell_, "in.ps");
        ShellRun r = shell_.Run(std::string(c.prepare) + "\n$M convert -y " + c.input + " " + c.output);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Has(r.err, std::string("muxora: ") + c.output + " is the input file")) << r.err;
        EXPECT_EQ(Digest(shell_, "in.ts") + Digest(shell_, "in.ps"), before);
        shell_.Run("rm -f link.ts link.ps hard.ps");
    }
}

// An existing output is replaced only with -y, and only by a run that has
// a result; no temporary file is left either way.
TEST_F(MuxoraSafety, ExistingOutputKeptUnlessReplacedBySuccess) {
    ASSERT_EQ(shell_.Run("$M convert --quiet in.ps keep.mp4 && $M convert --quiet in.ps keep.ts && "
                         "chmod 640 keep.mp4 keep.ts && "
                         "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libx265 "
                         "-f mpegts hevc.ts || : && head -c 4000 /dev/zero > zeros.264").status, 0);
    const std::string listing = shell_.Listing();
    struct Case {
        const char* args;
        int status;
        const char* message;
        bool replaced;
    } cases[] = {
        {"in.ps keep.mp4", 1, "muxora: keep.mp4 exists; not replaced (-y replaces it)\n", false},
        {"in.264 keep.ts", 1, "muxora: keep.ts exists; not replaced (-y replaces it)\n", false},
        {"-y --from h264 zeros.264 keep.mp4", 1, "zeros.264: it does not look like h264", false},
        {"-y --from ts in.264 keep.ts", 1, "muxora: in.264: it does not look like ts", false},
        {"-y --to rtp $DATA/es/mpeg2_25fps.m2v keep.ts", 1, "the rtp target carries no MPEG-2 video", false},
        {"-y --audio nosuch.alaw in.264 keep.ts", 1,
         "muxora: cannot open nosuch.alaw: No such file or directory\n", false},
        {"-y in.264 keep.mp4", 0, "(h264) -> keep.mp4: video", true},
        {"--overwrite in.264 keep.ts", 0, "(h264) -> keep.ts: video", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string mp4 = Digest(shell_, "keep.mp4"), ts = Digest(shell_, "keep.ts");
        ShellRun r = shell_.Run(std::string("$M convert --quiet ") + c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // one message, no second false one
        EXPECT_EQ(mp4 != Digest(shell_, "keep.mp4") || ts != Digest(shell_, "keep.ts"), c.replaced);
        EXPECT_EQ(shell_.Listing(), listing);  // nothing left beside them
    }
    // What replaces a file keeps its permissions.
    EXPECT_EQ(shell_.Run("stat -c %a keep.mp4 keep.ts").out, "640\n640\n");
    // A symbolic link as the output: its target is replaced, the link stays.
    EXPECT_EQ(shell_.Run("ln -s keep.ts link.ts && $M convert --quiet -y in.ps link.ts 2>/dev/null && "
                         "$M convert --quiet in.ps direct.ts 2>/dev/null && test -L link.ts && "
                         "cmp keep.ts direct.ts && echo replaced").out, "replaced\n");
    shell_.Run("rm -f link.ts direct.ts");
    if (Has(shell_.Listing(), "hevc.ts")) {
        ShellRun r = shell_.Run("$M convert -y hevc.ts keep.mp4");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "muxora: hevc.ts (ts): HEVC video (stream type 0x24) is not supported\n");
    }
}

// Every source kind into a file system with no room: exit 1 with the
// system's reason, and no file left behind. A tiny tmpfs of a mount
// namespace of the test's own where one can be made; else /dev/full for the
// targets the tool writes itself.
TEST_F(MuxoraSafety, FullDeviceIsToldForEverySourceKind) {
    const char* sources[] = {"in.ps", "in.ts", "in.rtp", "in.mp4", "in.264"};
    const char* targets[] = {"mp4", "ts", "rtp", "ps"};
    // 4 KiB left: less than any of the outputs.
    std::string script = "mkdir -p full && mount -t tmpfs -o size=16k tmpfs full || exit 77\n"
                         "head -c 12288 /dev/zero > full/fill\n";
    for (const char* s : sources) {
        for (const char* t : targets) {
            script += std::string("$M convert --quiet ") + s + " full/out." + t + "; echo \"" + s + " " + t +
                      " $? $(ls -A full)\"\n";
        }
    }
    script += "umount full\n";
    FILE* f = std::fopen(shell_.Path("full.sh").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    // A mount namespace of our own; as root without one, the mount is undone at the end.
    ShellRun r = shell_.Run("export M; if unshare -rm true 2>/dev/null; then unshare -rm sh full.sh; "
                            "elif [ \"$(id -u)\" = 0 ]; then sh full.sh; else exit 77; fi");
    if (r.status == 77 || r.out.empty()) {
        // No mount: the tool-written targets into /dev/full.
        for (const char* s : sources) {
            for (const char* t : {"ts", "rtp", "ps"}) {
                SCOPED_TRACE(std::string(s) + " -> /dev/full as " + t);
                ShellRun f = shell_.Run(std::string("$M convert --quiet --to ") + t + " " + s + " /dev/full");
                EXPECT_EQ(f.status, 1);
                EXPECT_TRUE(Has(f.err, "cannot write /dev/full: No space left on device")) << f.err;
            }
        }
        GTEST_SKIP() << "no tmpfs could be mounted; only /dev/full was tried";
    }
    for (const char* s : sources) {
        for (const char* t : targets) {
            const std::string line = std::string(s) + " " + t + " 1 fill\n";  // exit 1, nothing left beside
            EXPECT_TRUE(Has(r.out, line)) << line << r.out;
        }
    }
    size_t reasons = 0;
    for (size_t at = r.err.find("No space left on device"); at != std::string::npos;
         at = r.err.find("No space left on device", at + 1)) {
        ++reasons;
    }
    EXPECT_EQ(reasons, sizeof sources / sizeof *sources * (sizeof targets / sizeof *targets)) << r.err;
}

// A long stream from a FIFO the test writes, stopped by a signal after a
// part: the output is complete (ffprobe reads as many frames as the summary
// names), in place, and the exit status is 128 + the signal.
TEST_F(MuxoraSafety, StopSignalsEndWithACompleteOutput) {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    ASSERT_EQ(shell_.Run("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 60 -c:v libx264 "
                         "-preset ultrafast -g 25 -f mpegts long.ts").status, 0);
    const std::string total = FfprobeVideoPackets("long.ts");
    struct Case {
        const char* signal;
        const char* output;
        int status;
    } cases[] = {
        {"INT", "cut.mp4", 130}, {"TERM", "cut.mp4", 143}, {"INT", "cut.ts", 130}, {"TERM", "cut.ts", 143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signal) + " " + c.output);
        shell_.Run(std::string("rm -f fifo ") + c.output + "; mkfifo fifo");
        ShellRun r = shell_.Run(std::string("$M convert --plain fifo ") + c.output + " & pid=$!\n"
                                "exec 3>fifo\nhead -c 1500000 long.ts >&3\nsleep 0.3\n"
                                "kill -" + c.signal + " $pid\nwait $pid\necho $?\nexec 3>&-");
        EXPECT_EQ(r.out, std::to_string(c.status) + "\n") << r.err;
        EXPECT_TRUE(Has(r.err, std::string("muxora: stopped by SIG") + c.signal + "; " + c.output +
                                   " holds what was converted until then")) << r.err;
        const size_t at = r.err.find(": video ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string frames = r.err.substr(at + 8, r.err.find(' ', at + 8) - at - 8);
        EXPECT_EQ(FfprobeVideoPackets(c.output), frames + "\n");
        EXPECT_GT(std::stoul(frames), 100u);
        EXPECT_LT(std::stoul(frames), std::stoul(total));
        EXPECT_FALSE(Has(shell_.Listing(), ".muxora-")) << shell_.Listing();
    }
}

// A stop signal at each moment before the first frame, and a reader of
// standard output that goes away: the run ends at once with its status,
// says why (the closed pipe quietly), and leaves no output and no
// temporary file behind.
TEST_F(MuxoraSafety, EarlyStopsAndAClosedReaderLeaveNothingBehind) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    ASSERT_EQ(shell_.Run("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 20 -c:v libx264 "
                         "-preset ultrafast -g 25 -f mpegts long.ts && i=0; while [ $i -lt 600 ]; do "
                         "printf '\\107\\037\\377\\020'; head -c 184 /dev/zero; i=$((i+1)); done > nulls.ts")
                  .status, 0);
    struct Case {
        const char* what;
        const char* script;
        const char* status;
        const char* message;
    } cases[] = {
        {"while waiting for a FIFO's writer",
         "$M convert fifo out.mp4 & pid=$!; sleep 0.5; kill -INT $pid; wait $pid; echo $?",
         "130", "muxora: stopped by SIGINT before fifo was opened\n"},
        {"while the detection waits for bytes",
         "$M convert --to mp4 fifo out.mp4 & pid=$!; exec 3>fifo; head -c 3000 long.ts >&3; sleep 0.5; "
         "kill -TERM $pid; wait $pid; echo $?; exec 3>&-",
         "143", "muxora: stopped by SIGTERM before the input could be read\n"},
        // The tables (SDT, PAT, PMT) and null packets: sure of the format,
        // then a read that waits.
        {"in a read that blocks before the first frame",
         "$M convert --from ts fifo out.mp4 & pid=$!; exec 3>fifo; head -c 564 long.ts >&3; cat nulls.ts >&3; "
         "sleep 0.5; kill -INT $pid; wait $pid; echo $?; exec 3>&-",
         "130", "muxora: stopped by SIGINT before the first frame; nothing was written\n"},
        {"a reader of standard output that closes",
         "{ $M convert --quiet --plain --to ts long.ts -; echo $? > status; } | head -c 1000 > /dev/null; "
         "cat status; rm status",
         "141", ""},  // quietly, as a tool that SIGPIPE ends
    };
    shell_.Run("mkfifo fifo; : > err.txt");
    const std::string before = shell_.Listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shell_.Run("rm -f fifo out.mp4; mkfifo fifo");
        ShellRun r = shell_.Run(std::string("exec 2>err.txt; ") + c.script);
        const std::string err = shell_.Run("cat err.txt").out;
        EXPECT_EQ(r.out, std::string(c.status) + "\n") << err;
        if (*c.message == '\0') {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_TRUE(Has(err, c.message)) << err;
        }
        EXPECT_EQ(shell_.Listing(), before) << err;
    }
}

// Standard input and output, through pipes, give the bytes file to file
// gives; so does a FIFO source.
TEST_F(MuxoraSafety, PipesAndFifosGiveTheBytesOfFiles) {
    struct Case {
        const char* input;
        const char* to;
    } cases[] = {
        {"in.ps", "ts"}, {"in.ts", "rtp"}, {"in.rtp", "ps"}, {"in.264", "ps"}, {"in.ps", "rtp"}, {"in.rtp", "ts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.to);
        const std::string to = c.to;
        ShellRun r = shell_.Run(std::string("$M convert --quiet -y ") + c.input + " file." + to +
                                " && cat " + c.input + " | $M convert --quiet --to " + to + " - - | cat > piped." +
                                to + " && rm -f fifo && mkfifo fifo && { cat " + c.input +
                                " > fifo & } && $M convert --quiet -y fifo fifo." + to);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string file = Digest(shell_, "file." + to);
        EXPECT_EQ(Digest(shell_, "piped." + to), file);
        EXPECT_EQ(Digest(shell_, "fifo." + to), file);
        EXPECT_TRUE(Has(r.err, "muxora: standard input (")) << r.err;
        EXPECT_TRUE(Has(r.err, ") -> standard output: video ")) << r.err;
    }
}

// A live stream from a FIFO starts to come out before its first MiB has
// arrived: the detection stops reading once the format is sure.
TEST_F(MuxoraSafety, LiveStreamStartsAtOnce) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    ShellRun r = shell_.Run(
        "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 20 -c:v libx264 -preset ultrafast "
        "-f mpegts live.ts && mkfifo in.fifo || exit 1\n"
        "$M convert --quiet --to ts --plain in.fifo - > out.ts & pid=$!\n"
        "exec 3>in.fifo\nhead -c 200000 live.ts >&3\n"
        "i=0; while [ ! -s out.ts ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
        "[ -s out.ts ] && echo started\nexec 3>&-\nwait $pid");
    EXPECT_EQ(r.out, "started\n") << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

// What cannot be done with a pipe is refused up front with the reason.
TEST_F(MuxoraSafety, FileOnlyFormatsAndPipesAreRefused) {
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"cat in.mp4 | $M convert - out.ps",
         "muxora: standard input (mp4) is read from a file only, seeking to its index; it cannot come from a "
         "pipe or standard input: give its path\n"},
        {"$M convert --to mp4 in.ps - > out.bin",
         "muxora: the mp4 target is written by seeking back in a file; it cannot go to standard output\n"},
        {"mkfifo out.mp4; $M convert in.ps out.mp4",
         "muxora: the mp4 target is written by seeking back in a file; out.mp4 is a pipe or device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ShellRun r = shell_.Run(c.script);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err, c.message);
    }
}

// A bare-video source cut short while the tool waits for the output FIFO's
// reader: every frame up to the cut arrives, with a message and exit 1.
TEST_F(MuxoraSafety, SourceShrinkingDuringTheRun) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    ASSERT_EQ(shell_.Run("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 60 -c:v libx264 -preset ultrafast "
                         "-g 25 -qp 10 -f h264 big.264 && mkfifo out.fifo").status, 0);
    // Cut once the tool has read its first MiB (its position in the file says
    // so) and waits for the output FIFO's reader.
    ShellRun r = shell_.Run(
        "$M convert --quiet --to ts --plain big.264 out.fifo & pid=$!\n"
        "i=0; until grep -qs '^pos:[[:space:]]*1048576$' /proc/$pid/fdinfo/*; do\n"
        "  i=$((i+1)); [ $i -gt 200 ] && break; sleep 0.05; done\n"
        "truncate -s 1500000 big.264; cat out.fifo > out.ts; wait $pid; echo $?");
    EXPECT_EQ(r.out, "1\n") << r.err;
    EXPECT_TRUE(Has(r.err, "muxora: big.264 shrank while it was read: 1500000 of ")) << r.err;
    EXPECT_TRUE(Has(r.err, "bytes arrived; out.fifo holds every frame that arrived\n")) << r.err;
    if (!HaveTool("ffprobe")) return;
    const size_t at = r.err.find(": video ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(FfprobeVideoPackets("out.ts"), r.err.substr(at + 8, r.err.find(' ', at + 8) - at - 8) + "\n");
}

// A source the library reads itself (program stream, MP4, ASF), cut short
// while the library reads it into a file it writes: told as the bare-video
// source above is, the output kept with every frame read before the cut,
// exit 1, never as a failed write.
TEST_F(MuxoraSafety, FileModeSourceShrinkingDuringTheRun) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    // About 100 MB, so that the library reads it for a good while.
    ASSERT_EQ(shell_.Run("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 60 -c:v libx264 -preset ultrafast "
                         "-g 25 -qp 10 -f h264 part.264 && for i in $(seq 40); do cat part.264; done > big.264 && "
                         "rm part.264")
                  .status,
              0);
    for (const char* source : {"ps", "mp4", "asf"}) {
        ASSERT_EQ(shell_.Run(std::string("$M convert --quiet big.264 whole.") + source).status, 0);
        for (const char* target : {"mp4", "ps", "avi"}) {
            SCOPED_TRACE(std::string(source) + " -> " + target);
            // Cut to 5 MB once the library's reader is 10 to 50 MB in (the
            // tool's own reads are the first MiB, and an MP4's moov at the
            // end).
            const std::string in = std::string("s.") + source, out = std::string("out.") + target;
            ShellRun r = shell_.Run("cp whole." + std::string(source) + " " + in + "\n$M convert --quiet " + in + " " +
                                    out +
                                    " & pid=$!\n"
                                    "i=0; while [ $i -lt 20000 ] && kill -0 $pid 2>/dev/null; do i=$((i+1))\n"
                                    "  awk '/^pos:/ && $2 >= 10000000 && $2 <= 50000000 { found = 1 } END { exit !found }' "
                                    "/proc/$pid/fdinfo/* 2>/dev/null && break; sleep 0.001; done\n"
                                    "truncate -s 5000000 " + in + "; wait $pid; echo $?");
            EXPECT_EQ(r.out, "1\n") << r.err;
            EXPECT_TRUE(Has(r.err, "muxora: " + in + " shrank while it was read: 5000000 of ")) << r.err;
            EXPECT_TRUE(Has(r.err, " bytes are left; " + out + " holds every frame that arrived\n")) << r.err;
            EXPECT_FALSE(Has(r.err, "cannot write")) << r.err;
            EXPECT_FALSE(Has(r.err, "not carried")) << r.err;
            const size_t at = r.err.find(": video ");
            ASSERT_NE(at, std::string::npos) << r.err;
            const std::string frames = r.err.substr(at + 8, r.err.find(' ', at + 8) - at - 8);
            EXPECT_GT(std::stoul(frames), 0u) << r.err;
            if (HaveTool("ffprobe")) {
                EXPECT_EQ(FfprobeVideoPackets(out), frames + "\n") << r.err;
            }
            shell_.Run("rm -f " + in + " " + out);
        }
        shell_.Run(std::string("rm -f whole.") + source);
    }
}

// An RTP file that ends inside a packet, from a file and from a pipe:
// every whole packet is converted, the output is in place, and the cut is
// told with exit 1.
TEST_F(MuxoraSafety, SourceEndingInsideAUnit) {
    ASSERT_EQ(shell_.Run("size=$(wc -c < in.rtp); head -c $((size - 100)) in.rtp > cut.rtp").status, 0);
    struct Case {
        const char* script;
        const char* name;
        const char* output;
    } cases[] = {
        {"$M convert --quiet cut.rtp out.ps", "cut.rtp", "out.ps"},
        {"cat cut.rtp | $M convert --quiet --to ps - - > piped.ps", "standard input", "standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ShellRun r = shell_.Run(c.script);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Has(r.err, std::string("muxora: ") + c.name + " ends inside a unit: its last ")) << r.err;
        EXPECT_TRUE(Has(r.err, std::string(" bytes were left out; ") + c.output + " holds every frame that arrived\n"))
            << r.err;
        EXPECT_TRUE(Has(r.err, ": video 74 (I 3, P 71, B 0), audio 74,")) << r.err;
    }
    EXPECT_EQ(Digest(shell_, "out.ps"), Digest(shell_, "piped.ps"));
}

// Too little memory is a message and exit 1, never a signal: limits from
// where the program cannot even be loaded up to where it runs.
TEST_F(MuxoraSafety, LowAddressSpaceIsAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#endif
    for (const char* args : {"in.ps out.ts", "in.264 out.ps", "in.rtp out.mp4", "in.mp4 out.rtp"}) {
        int refused = 0;
        for (int limit = 4000; limit <= 16000; limit += 400) {
            SCOPED_TRACE(std::string(args) + " under ulimit -v " + std::to_string(limit));
            ShellRun r = shell_.Run("(ulimit -v " + std::to_string(limit) + "; exec $M convert --quiet -y " + args +
                                    "); echo $?");
            if (Has(r.err, "error while loading shared libraries") || !Has(r.err, "muxora: ")) continue;
            EXPECT_TRUE(r.out == "0\n" || r.out == "1\n") << r.out << r.err;
            if (r.out != "1\n") continue;
            ++refused;
            EXPECT_TRUE(Has(r.err, "MUXORA_E_RESOURCE: out of memory") || r.err == "muxora: out of memory\n")
                << r.err;
        }
        EXPECT_GT(refused, 0) << args;
    }
}

// A run killed with SIGKILL cannot remove its temporary; it carries the
// run's process id, and the next run to the same output removes it once
// that process has ended. Another output's, and a running process's, stay.
TEST_F(MuxoraSafety, AKilledRunsTemporaryIsRemovedByTheNextRun) {
    ShellRun killed = shell_.Run(
        "rm -f fifo; mkfifo fifo\n"
        "$M convert --quiet fifo --from ps kill.mp4 & pid=$!\n"
        "exec 3>fifo\ncat in.ps in.ps >&3\n"
        "for i in $(seq 200); do ls | grep -q \"^kill\\.muxora-$pid-\" && break; sleep 0.05; done\n"
        "ls | grep \"^kill\\.muxora-$pid-......\\.mp4$\" || echo none\n"
        "kill -KILL $pid\nwait $pid\necho \"status $?\"\nexec 3>&-");
    ASSERT_TRUE(Has(killed.out, "status 137")) << killed.out << killed.err;
    ASSERT_FALSE(Has(killed.out, "none")) << killed.out;
    const std::string stale = killed.out.substr(0, killed.out.find('\n'));
    const std::string mark = "kill.muxora-";
    const std::string pid = stale.substr(mark.size(), stale.rfind('-') - mark.size());
    // Look-alikes that are not the killed run's: a running process's, and
    // those of other outputs.
    const std::string livePid =
        shell_.Run("sleep 100 >/dev/null 2>&1 & echo $! > live.pid; cat live.pid").out;
    ASSERT_FALSE(livePid.empty());
    const std::string running = mark + livePid.substr(0, livePid.size() - 1) + "-abcdef.mp4";
    const std::string others[] = {running, "other.muxora-" + pid + "-abcdef.mp4",
                                  mark + pid + "-abcdef.ts"};
    for (const std::string& name : others) shell_.Run("touch " + name);
    ShellRun next = shell_.Run("$M convert in.ps kill.mp4");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(Has(next.err, "muxora: removed " + stale + ", left by a run that has ended"))
        << next.err;
    const std::string listing = shell_.Listing();
    EXPECT_FALSE(Has(listing, stale)) << listing;
    for (const std::string& name : others) EXPECT_TRUE(Has(listing, name)) << listing;
    EXPECT_TRUE(Has(listing, "kill.mp4")) << listing;
    shell_.Run("kill $(cat live.pid)");
}

// An MP4 target cuts a new file where the frame rate changes: the cut is
// renamed into place by the same rule, named in the summary and counted.
TEST_F(MuxoraSafety, AutomaticCutsAreNamedAndCounted) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    ASSERT_EQ(shell_.Run("for r in 25 10; do ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=$r -t 1 "
                         "-c:v libx264 -bf 0 -f h264 r$r.264; done && cat r25.264 r10.264 > rates.264").status, 0);
    ShellRun r = shell_.Run("$M convert --quiet rates.264 rates.mp4");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "muxora: rates.264 (h264) -> rates.mp4, rates_AutoSwitch_1.mp4: video 35 (")) << r.err;
    if (HaveTool("ffprobe")) {
        EXPECT_EQ(FfprobeVideoPackets("rates.mp4"), "25\n");
        EXPECT_EQ(FfprobeVideoPackets("rates_AutoSwitch_1.mp4"), "10\n");
    }
    // A cut that would replace a file needs -y as the output does.
    ShellRun again = shell_.Run("mv rates.mp4 first.mp4; $M convert --quiet rates.264 rates.mp4");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "muxora: rates_AutoSwitch_1.mp4 exists; not replaced (-y replaces it)\n");
    EXPECT_FALSE(Has(shell_.Listing(), "rates.mp4")) << shell_.Listing();
    EXPECT_FALSE(Has(shell_.Listing(), ".muxora-")) << shell_.Listing();
    EXPECT_EQ(shell_.Run("$M convert --quiet -y rates.264 rates.mp4").status, 0);
}

// On a terminal (script(1) gives one) progress shows for every source
// kind: a bar where the size is known, the MiB read from a pipe; --quiet
// leaves it out.
TEST_F(MuxoraSafety, ProgressOnATerminalForEverySourceKind) {
    if (!HaveTool("script")) GTEST_SKIP() << "script missing";
    for (const char* input : {"in.ps", "in.ts", "in.rtp", "in.mp4", "in.264"}) {
        SCOPED_TRACE(input);
        ShellRun r = shell_.Run(std::string("script -qec \"$M convert -y ") + input + " out.ps\" /dev/null </dev/null");
        // The last state of the line: the bar full, the bytes, the speed.
        const size_t end = r.out.find("\x1b[K\r\n");
        ASSERT_NE(end, std::string::npos) << r.out;
        const std::string last = r.out.substr(r.out.rfind('\r', end) + 1, end - r.out.rfind('\r', end) - 1);
        EXPECT_TRUE(Has(last, "] 100%  0.")) << last;
        EXPECT_TRUE(Has(last, " MiB  ")) << last;
        EXPECT_TRUE(Has(last, " MB/s")) << last;
        ShellRun quiet = shell_.Run(std::string("script -qec \"$M convert -y --quiet ") + input +
                                    " out.ps\" /dev/null </dev/null");
        EXPECT_FALSE(Has(quiet.out, "%")) << quiet.out;
    }
    ShellRun piped = shell_.Run("script -qec \"cat in.ts | $M convert -y - out.ps\" /dev/null </dev/null");
    EXPECT_TRUE(Has(piped.out, "\r0.1 MiB  ")) << piped.out;  // no size: no bar
    EXPECT_FALSE(Has(piped.out, "%")) << piped.out;
}

// --progress: key=value blocks for a program that drives the tool, the
// last one "progress=end" with every byte read; in a file or on standard
// output.
TEST_F(MuxoraSafety, ProgressBlocksForPrograms) {
    for (const char* where : {"p.txt", "-"}) {
        SCOPED_TRACE(where);
        const std::string out = std::string(where) == "-" ? " > p.txt" : "";
        ShellRun r = shell_.Run(std::string("$M convert -y --quiet --progress ") + where + " in.ts out.ps" + out +
                                " && wc -c < in.ts");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string blocks = shell_.Run("cat p.txt").out;
        const size_t last = blocks.rfind("bytes_in=");
        ASSERT_NE(last, std::string::npos) << blocks;
        const std::string end = blocks.substr(last);
        EXPECT_TRUE(Has(end, "bytes_in=" + r.out)) << end;  // wc's count and its newline
        EXPECT_TRUE(Has(end, "total_bytes=" + r.out)) << end;
        EXPECT_TRUE(Has(end, "percent=100\n")) << end;
        EXPECT_TRUE(Has(end, "\nspeed_mbps=")) << end;
        EXPECT_EQ(end.substr(end.size() - 13), "progress=end\n") << end;
    }
    ShellRun both = shell_.Run("$M convert --progress - --to ps in.ts -");
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, "muxora: standard output cannot be both OUTPUT and --progress\n");
}

TEST_F(MuxoraSafety, ConventionsOfTheCommandLine) {
    ShellRun version = shell_.Run("$M --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(Has(version.out, "muxora ")) << version.out;
    EXPECT_TRUE(Has(version.out, "(library version 0x9CCC230A)")) << version.out;
    for (const char* help : {"--help", "convert --help"}) {
        ShellRun r = shell_.Run(std::string("$M ") + help);
        EXPECT_EQ(r.status, 0);
        for (const char* line : {"Exit status:", "  130   stopped by SIGINT (143: SIGTERM)", "  2     bad command line"}) {
            EXPECT_TRUE(Has(r.out, line)) << help << ": " << line;
        }
    }
    EXPECT_TRUE(Has(shell_.Run("$M convert --help").out, "-y, --overwrite"));
    for (const char* bad : {"frobnicate", "convert in.ps", "convert --pack-size 9 in.ps out.ps", "probe"}) {
        EXPECT_EQ(shell_.Run(std::string("$M ") + bad).status, 2) << bad;
    }
    // -v tells what was detected; --quiet leaves only the summary line.
    ShellRun verbose = shell_.Run("$M convert -v in.ps v.ts");
    EXPECT_TRUE(Has(verbose.err, "muxora: in.ps: ps, video H.264, audio G.711 A-law; read by the library\n"))
        << verbose.err;
    ShellRun quiet = shell_.Run("$M convert --quiet in.ps q.ts");
    EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
}

}  // namespace
}  // namespace muxora::testing
