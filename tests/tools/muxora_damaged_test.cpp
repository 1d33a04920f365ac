// Damaged sources through the muxora tool, one table for every family:
// files cut at several points, bytes flipped, lengths, sizes and counters
// made wrong. Each row names the exit status, a part of the message and
// the video frames that must come out; every row is also run for what no
// row may do: crash, hang, or leave a file behind when it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/peer_tools.h"
#include "tools/tool_shell.h"

namespace muxora::testing {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The damages, applied by name to a copy of a source: python3 damage.py IN
// OUT KIND ARG.
const char kDamageScript[] = R"(import sys
src, dst, kind, arg = sys.argv[1:5]
b = bytearray(open(src, 'rb').read())
def nth(pattern, n):
    i = -1
    for _ in range(n):
        i = b.find(pattern, i + 1)
    return i
if kind == 'cut':                  # the first ARG percent of the file
    b = b[:len(b) * int(arg) // 100]
elif kind == 'flip':               # 16 bytes at ARG percent flipped
    at = len(b) * int(arg) // 100
    for i in range(16): b[at + i] ^= 0xA5
elif kind == 'pes-length':         # the ARGth video PES declares 65520 bytes
    i = nth(b'\x00\x00\x01\xe0', int(arg)); b[i + 4:i + 6] = b'\xff\xf0'
elif kind == 'chunk-size':         # the ARGth AVI video chunk declares 2 GiB
    i = nth(b'00dc', int(arg)); b[i + 4:i + 8] = (0x7ffffff0).to_bytes(4, 'little')
elif kind == 'box-size':           # the first ARG box declares 2 GiB
    i = b.find(arg.encode()) - 4; b[i:i + 4] = (0x7ffffff0).to_bytes(4, 'big')
elif kind == 'stco':               # the first chunk offset points past the end
    i = b.find(b'stco'); b[i + 12:i + 16] = (0x7ffffff0).to_bytes(4, 'big')
elif kind == 'stsz':               # the first sample size runs past the end
    i = b.find(b'stsz'); b[i + 20:i + 24] = (0x7ffffff0).to_bytes(4, 'big')
elif kind == 'asf-data-size':      # the data object declares 2 GiB
    i = b.find(bytes.fromhex('3626b2758e66cf11a6d900aa0062ce6c'))
    b[i + 16:i + 24] = (0x7ffffff0).to_bytes(8, 'little')
elif kind == 'cc':                 # every continuity counter wrong
    for p in range(b.find(b'G'), len(b) - 187, 188): b[p + 3] ^= 0x05
elif kind == 'rtp-length':         # the ARGth RFC 4571 length declares 65520
    p = 0
    for _ in range(int(arg)): p += 2 + int.from_bytes(b[p:p + 2], 'big')
    b[p:p + 2] = b'\xff\xf0'
open(dst, 'wb').write(b)
)";

// Our own files of each family from the bundled sample (75 pictures, 74
// G.711 audio frames), and ffmpeg's own transport stream and MP4 (its moov
// first) with B frames and MPEG/AAC audio (100 pictures).
const char kMakeSources[] =
    "cp \"$SAMPLES/sample.ps\" in.ps && for t in ts avi asf mp4 rtp legacy; do\n"
    "  $M convert --quiet in.ps in.$t 2>/dev/null || exit 1; done\n"
    "if command -v ffmpeg >/dev/null; then\n"
    "  ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
    "-t 4 -c:v libx264 -g 25 -bf 2 -c:a mp2 -shortest ff.ts &&\n"
    "  ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
    "-t 4 -c:v libx264 -g 25 -bf 2 -c:a aac -shortest -movflags +faststart ff.mp4 || exit 1\n"
    "fi\n";

struct Row {
    const char* source;
    const char* damage;
    const char* arg;
    int status;           // 0 converted whole, 1 told (cut short, or refused)
    const char* message;  // a part of standard error; "" for none beyond the summary
    int minVideo, maxVideo;  // video frames in the summary; 0 0: refused, no output
};

// clang-format off
const Row kRows[] = {
    // Cut at several points: exit 1, every whole frame before the cut.
    {"in.ts",     "cut", "10", 1, "d.ts ends inside a transport packet: its last ",        6, 8},
    {"in.ts",     "cut", "50", 1, "d.ts ends inside a transport packet: its last ",       35, 37},
    {"in.ts",     "cut", "97", 1, "d.ts ends inside a transport packet: its last ",       72, 74},
    {"ff.ts",     "cut", "10", 1, "d.ts ends inside a transport packet: its last ",       10, 12},
    {"ff.ts",     "cut", "50", 1, "d.ts ends inside a transport packet: its last ",       49, 51},
    {"in.ps",     "cut", "10", 1, "d.ps ends inside a packet of ",                         6, 8},
    {"in.ps",     "cut", "50", 1, "d.ps ends inside a packet of ",                        33, 35},
    {"in.ps",     "cut", "97", 1, "d.ps ends inside a packet of ",                        72, 74},
    {"in.avi",    "cut", "10", 1, "d.avi: its avi structure cannot be read: it ends inside the hdrl list", 0, 0},
    {"in.avi",    "cut", "50", 1, "d.avi ends inside the movi list of its RIFF form, before the idx1 index", 31, 33},
    {"in.avi",    "cut", "97", 1, "d.avi ends inside a idx1 chunk of its RIFF form",      75, 75},
    {"in.asf",    "cut", "5",  1, "d.asf: no frame found (it ends inside its data object: ", 0, 0},
    // The whole payloads of the last data packet, cut in two, go on.
    {"in.asf",    "cut", "50", 1, "d.asf ends inside its data object: ", 39, 40},
    {"in.asf",    "cut", "97", 1, "d.asf ends inside its data object: ", 74, 75},
    {"in.mp4",    "cut", "50", 1, "d.mp4: its mp4 structure cannot be read: no moov box: the file was not finished", 0, 0},
    {"in.mp4",    "cut", "97", 1, "d.mp4: its mp4 structure cannot be read: its moov box runs past the end of the file", 0, 0},
    {"ff.mp4",    "cut", "10", 1, "d.mp4: no frame found (it has a sample table that points past the end of the file", 0, 0},
    {"ff.mp4",    "cut", "50", 1, "d.mp4 has a sample table that points past the end of the file: ", 44, 46},
    {"ff.mp4",    "cut", "97", 1, "d.mp4 has a sample table that points past the end of the file: ", 96, 98},
    {"in.rtp",    "cut", "50", 1, "d.rtp ends inside a unit: its last ",                  33, 35},
    {"in.legacy", "cut", "10", 1, "d.legacy ends inside a block of ",                      7, 9},
    {"in.legacy", "cut", "50", 1, "d.legacy ends inside a block of ",                     34, 36},
    {"in.legacy", "cut", "97", 1, "d.legacy ends inside a block of ",                     72, 74},
    // Nothing left, or all there.
    {"in.ts",     "cut", "0",   1, "d.ts: empty file",                                     0, 0},
    {"ff.mp4",    "cut", "100", 0, "",                                                   100, 100},
    // Bytes flipped inside the pictures: every frame comes, nothing to tell.
    {"in.ts",     "flip", "40", 0, "", 75, 75},
    {"ff.ts",     "flip", "40", 0, "", 100, 100},
    {"in.ps",     "flip", "40", 0, "", 75, 75},
    {"in.avi",    "flip", "40", 0, "", 75, 75},
    {"in.asf",    "flip", "40", 0, "", 75, 75},
    {"in.mp4",    "flip", "40", 0, "", 75, 75},
    {"ff.mp4",    "flip", "40", 0, "", 100, 100},
    {"in.rtp",    "flip", "40", 0, "", 75, 75},
    {"in.legacy", "flip", "40", 0, "", 75, 75},
    // Lengths and sizes made wrong.
    {"in.avi",    "chunk-size", "10", 0, "", 74, 75},
    {"in.mp4",    "stco", "", 1, "d.mp4 has a sample table that points past the end of the file: 1 of its ", 74, 74},
    {"in.mp4",    "stsz", "", 1, "d.mp4 has a sample table that points past the end of the file: 1 of its ", 74, 74},
    {"ff.mp4",    "stco", "", 1, "d.mp4 has a sample table that points past the end of the file: ", 97, 99},
    {"in.mp4",    "box-size", "moov", 1, "d.mp4: its mp4 structure cannot be read: its moov box runs past the end of the file", 0, 0},
    {"in.mp4",    "box-size", "stbl", 1, "d.mp4: its mp4 structure cannot be read: the media boxes of a track (mdhd, hdlr, stbl) cannot be read", 0, 0},
    {"ff.mp4",    "box-size", "mdat", 0, "", 100, 100},
    {"in.asf",    "asf-data-size", "", 1, "d.asf ends inside its data object: ", 75, 75},
    // One PES length wrong: the frames after it up to the next pack header.
    {"in.ps",     "pes-length", "10", 0, "", 74, 74},
    {"in.ps",     "pes-length", "40", 0, "", 74, 74},
    {"in.rtp",    "rtp-length", "20", 1, "d.rtp holds ", 74, 75},
    // Continuity counters are a reason to check a frame, not to drop it.
    {"in.ts",     "cc", "", 0, "", 75, 75},
};
// clang-format on

class MuxoraDamaged : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(MuxoraToolPath().c_str(), X_OK) != 0) GTEST_SKIP() << "no tool at " << MuxoraToolPath();
        if (!HaveTool("python3")) GTEST_SKIP() << "python3 missing";
        ShellRun made = shell_.Run(std::string(kMakeSources) + "cat > damage.py <<'EOF'\n" + kDamageScript + "EOF\n");
        ASSERT_EQ(made.status, 0) << made.err;
    }
    ToolShell shell_;
};

TEST_F(MuxoraDamaged, EveryFamilyTellsWhatIsWrongAndKeepsWhatArrived) {
    const bool ffmpeg = HaveTool("ffmpeg");
    for (const Row& row : kRows) {
        const std::string source = row.source;
        if (source.compare(0, 3, "ff.") == 0 && !ffmpeg) continue;
        const std::string ext = source.substr(source.find('.'));
        const std::string what = source + " " + row.damage + " " + row.arg;
        SCOPED_TRACE(what);
        ASSERT_EQ(shell_.Run("rm -rf out && mkdir out && python3 damage.py " + source + " d" + ext + " " + row.damage +
                             " '" + row.arg + "'")
                      .status,
                  0);
        // Bounded in time: a hang is a failure too.
        ShellRun r = shell_.Run("timeout 60 $M convert --quiet --plain d" + ext + " out/o.ts");
        const std::string left = shell_.Run("ls -A out").out;
        ASSERT_TRUE(r.status == 0 || r.status == 1) << "exit " << r.status << "\n" << r.err;
        const size_t at = r.err.find(": video ");
        const int video = at == std::string::npos ? 0 : std::stoi(r.err.substr(at + 8));
        EXPECT_EQ(r.status, row.status) << r.err;
        if (row.message[0] != '\0') {
            EXPECT_TRUE(Has(r.err, std::string("muxora: ") + row.message)) << r.err;
        } else {
            EXPECT_EQ(r.err.find('\n'), r.err.rfind('\n')) << "the summary alone: " << r.err;
        }
        if (row.maxVideo == 0) {
            EXPECT_EQ(at, std::string::npos) << r.err;
            EXPECT_EQ(left, "") << "nothing left behind on refusal";
            continue;
        }
        EXPECT_GE(video, row.minVideo) << r.err;
        EXPECT_LE(video, row.maxVideo) << r.err;
        EXPECT_EQ(left, "o.ts\n") << "the output, and nothing beside it";
        if (row.status == 1) {
            EXPECT_TRUE(Has(r.err, "; out/o.ts holds every frame that arrived\n")) << r.err;
        }
        // As many frames as the bytes allow: no fewer than a peer reads from
        // the damaged file (it may count the picture the cut ends in).
        if (HaveTool("ffprobe") && ext != ".rtp" && ext != ".legacy") {
            const std::string peer =
                shell_
                    .Run("ffprobe -v quiet -count_packets -select_streams v:0 -show_entries stream=nb_read_packets "
                         "-of csv=p=0 d" + ext + " | head -n 1")
                    .out;
            if (!peer.empty() && peer[0] >= '0' && peer[0] <= '9') {
                EXPECT_GE(video + 1, std::stoi(peer)) << "ffprobe reads " << peer;
            }
            // What we wrote reads back whole (where the pictures are whole).
            if (std::string(row.damage) == "flip") continue;
            const std::string back =
                shell_
                    .Run("ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets "
                         "-of csv=p=0 out/o.ts | head -n 1")
                    .out;
            EXPECT_EQ(back, std::to_string(video) + "\n") << r.err;
        }
    }
}

// MP4 files of codings no packer takes, made by ffmpeg: video of such a
// coding is named and nothing is written (whatever the target), audio of
// such a coding is named and left out, and the video goes on.
TEST_F(MuxoraDamaged, CodingsNoTargetCarriesAreNamed) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const char kInput[] = "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -t 2 ";
    const struct {
        const char* make;  // after the lavfi input; the file is x.mp4
        const char* message;
        int status;
    } cases[] = {
        {"-c:v libx265 -x265-params log-level=none -tag:v hvc1", "x.mp4 (mp4): video: HEVC (hvc1) is not supported; nothing written\n", 1},
        {"-c:v libx265 -x265-params log-level=none", "x.mp4 (mp4): video: HEVC (hev1) is not supported; nothing written\n", 1},
        {"-c:v libvpx-vp9", "x.mp4 (mp4): video: VP9 (vp09) is not supported; nothing written\n", 1},
        {"-f lavfi -i sine=sample_rate=48000 -c:v libx264 -c:a libopus -shortest",
         "x.mp4: audio: Opus (Opus) is not supported; left out\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.make);
        if (shell_.Run(std::string("rm -f x.mp4; ") + kInput + c.make + " x.mp4").status != 0) {
            std::printf("[ skipped  ] ffmpeg cannot write: %s\n", c.make);
            continue;
        }
        for (const char* target : {"ts", "ps", "avi", "mp4"}) {
            SCOPED_TRACE(target);
            ShellRun r = shell_.Run(std::string("rm -rf out && mkdir out && $M convert --quiet x.mp4 out/o.") + target);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_TRUE(Has(r.err, std::string("muxora: ") + c.message)) << r.err;
            const std::string left = shell_.Run("ls -A out").out;
            if (c.status != 0) {
                EXPECT_EQ(left, "") << "nothing written";
            } else {
                // Every picture of the source, and no audio.
                const std::string source =
                    shell_
                        .Run("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                             "stream=nb_read_packets -of csv=p=0 x.mp4 | head -n 1")
                        .out;
                ASSERT_FALSE(source.empty());
                EXPECT_TRUE(Has(r.err, ": video " + source.substr(0, source.size() - 1) + " (")) << r.err;
                EXPECT_TRUE(Has(r.err, ", audio 0, ")) << r.err;
            }
        }
    }
}

}  // namespace
}  // namespace muxora::testing
