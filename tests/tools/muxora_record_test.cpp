// muxora record end to end over UDP on 127.0.0.1, in real time: Debian's
// ffmpeg sends H.264 as RTP and H.264 with AAC as a transport stream, and
// rtp_replay.py replays an RTP file of our packer (H.264 with G.711, one
// SSRC) at its pace, in order or with packets swapped and left out; ffprobe
// counts the frames of what was recorded. A few seconds each, so the
// release pass only.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/peer_tools.h"
#include "tools/tool_shell.h"

namespace muxora::testing {
namespace {

class MuxoraRecord : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(NDEBUG) || defined(__i386__)
        GTEST_SKIP() << "real-time runs are for the release pass";
#endif
        for (const char* tool : {"ffmpeg", "ffprobe", "python3"}) {
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        }
    }
    // Ports of this process's own.
    std::string Port(int k) const { return std::to_string(20000 + (getpid() % 5000) * 8 + k); }
    // Video frames ffprobe decodes in a file of the shell's directory.
    int VideoFrames(const std::string& name) {
        const ShellRun r = shell.Run("ffprobe -v error -select_streams v -count_frames -show_entries "
                                     "stream=nb_read_frames -of csv=p=0 " + name);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        return std::atoi(r.out.c_str());
    }
    int AudioPackets(const std::string& name) {
        const ShellRun r = shell.Run("ffprobe -v error -select_streams a -count_packets -show_entries "
                                     "stream=nb_read_packets -of csv=p=0 " + name);
        return std::atoi(r.out.c_str());
    }
    // An RTP file of our packer: 6 s of H.264 at 25 frames/s, a key frame a
    // second, with G.711 A-law.
    void MakeDeviceRtp() {
        const ShellRun r = shell.Run(
            "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 6 -c:v libx264 -g 25 -bf 0 "
            "-preset veryfast -f h264 cam.264 && "
            "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=8000 -t 6 -f alaw cam.alaw && "
            "$M convert --quiet --audio cam.alaw cam.264 cam.rtp");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ToolShell shell;
};

const char kReplay[] = "python3 \"$DATA/../tools/rtp_replay.py\"";

TEST_F(MuxoraRecord, FfmpegRtpAndTransportStreamIntoMp4AndTs) {
    const std::string rtp = Port(0), ts = Port(1);
    const ShellRun r = shell.Run(
        "$M record --quiet --duration 6 udp://127.0.0.1:" + rtp + " rtp.mp4 2>rtp.log &\n"
        "$M record --quiet --duration 6 udp://127.0.0.1:" + ts + " ts.ts 2>ts.log &\n"
        "sleep 0.3\n"
        "ffmpeg -v error -re -f lavfi -i testsrc=size=320x240:rate=25 -t 3 -c:v libx264 -g 25 -bf 0 "
        "-preset veryfast -f rtp rtp://127.0.0.1:" + rtp + " >/dev/null &\n"
        "ffmpeg -v error -re -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 "
        "-t 3 -map 0:v -map 1:a -c:v libx264 -g 25 -bf 2 -preset veryfast -c:a aac -f mpegts "
        "'udp://127.0.0.1:" + ts + "?pkt_size=1316'\n"
        "wait\ncat rtp.log ts.log >&2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // 75 frames were sent; those before the recorder's first I frame are
    // the most that may be missing.
    for (const char* file : {"rtp.mp4", "ts.ts"}) {
        const int frames = VideoFrames(file);
        EXPECT_LE(frames, 75) << file << "\n" << r.err;
        EXPECT_GE(frames, 50) << file << "\n" << r.err;
    }
}

// A transport stream's first datagrams hold the PMT and video only; the
// recorder waits for an audio frame header before it writes the MP4, so
// the esds says 48 kHz stereo as the stream does (not 8000 Hz mono), every
// AAC frame decodes, and it is what the same stream gives through
// standard input.
TEST_F(MuxoraRecord, LiveTransportStreamGetsTheRateOfItsAac) {
    const std::string a = Port(7);
    const std::string make =
        "ffmpeg -v error -re -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 "
        "-t 3 -map 0:v -map 1:a -c:v libx264 -g 25 -bf 2 -preset veryfast -c:a aac -ac 2 -f mpegts ";
    const ShellRun r = shell.Run(
        "$M record --quiet --duration 6 udp://127.0.0.1:" + a + " live.mp4 2>live.log &\n"
        "sleep 0.3\n" + make + "'udp://127.0.0.1:" + a + "?pkt_size=1316'\nwait\n"
        "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 "
        "-map 0:v -map 1:a -c:v libx264 -g 25 -bf 2 -preset veryfast -c:a aac -ac 2 -f mpegts - | "
        "$M record --quiet - piped.mp4 2>piped.log\n"
        "cat live.log piped.log >&2\n"
        "for f in live.mp4 piped.mp4; do ffprobe -v error -select_streams a -show_entries stream=sample_rate,channels "
        "-of csv=p=0 $f; ffmpeg -v error -i $f -f null - 2>&1 | wc -l; done\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Rate and channels, then the count of ffmpeg's error lines, per file.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"48000,2", "0", "48000,2", "0"})) << r.out << r.err;
    // Audio from the first I frame on: at least 2 of the 3 s.
    EXPECT_GE(AudioPackets("live.mp4"), 2 * 48000 / 1024) << r.err;
}

TEST_F(MuxoraRecord, OurRtpReplayedAtItsPaceIntoMp4AndTs) {
    MakeDeviceRtp();
    const std::string a = Port(2), b = Port(3);
    const ShellRun r = shell.Run(
        "$M record --quiet --duration 9 udp://127.0.0.1:" + a + " cam.mp4 2>mp4.log &\n"
        "$M record --quiet --duration 9 udp://127.0.0.1:" + b + " cam.ts 2>ts.log &\n"
        "sleep 0.3\n" +
        std::string(kReplay) + " cam.rtp 127.0.0.1 " + a + " &\n" + kReplay + " cam.rtp 127.0.0.1 " + b +
        "\nwait\ncat mp4.log ts.log >&2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "sent 150 video frames, 149 audio packets")) << r.out;
    EXPECT_EQ(VideoFrames("cam.mp4"), 150) << r.err;
    EXPECT_EQ(VideoFrames("cam.ts"), 150) << r.err;
    // The transport stream carries the G.711 too; MP4 leaves it out and says so.
    EXPECT_TRUE(Has(r.err, "-> cam.ts: video 150 (I 6, P 144, B 0), audio 149;")) << r.err;
    if (AudioPackets("cam.mp4") != 149) {
        EXPECT_TRUE(Has(r.err, "the audio of udp://127.0.0.1:" + a + " (G.711")) << r.err;
    }
    EXPECT_TRUE(Has(r.err, "lost 0")) << r.err;
}

// The status line on a terminal: the rate of the last second (not a spike
// from the datagrams that waited for the detection), and for an MP4, whose
// frames are counted only at the end, the bytes written so far.
TEST_F(MuxoraRecord, TheStatusLineShowsTheRateOfTheLastSecond) {
    if (!HaveTool("script")) GTEST_SKIP() << "script missing";
    MakeDeviceRtp();
    const std::string a = Port(6);
    const ShellRun r = shell.Run(
        "script -qec \"$M record --duration 5 udp://127.0.0.1:" + a + " cam.mp4\" /dev/null </dev/null > tty.txt &\n"
        "sleep 0.3\n" + std::string(kReplay) + " cam.rtp 127.0.0.1 " + a + " > /dev/null\nwait\n"
        "tr '\\r' '\\n' < tty.txt | grep Mbit/s");
    ASSERT_EQ(r.status, 0) << r.err;
    // The stream is about 0.3 Mbit/s; no line may say ten times as much.
    size_t lines = 0;
    for (size_t at = r.out.find("Mbit/s"); at != std::string::npos; at = r.out.find("Mbit/s", at + 1)) {
        const size_t start = r.out.rfind("  ", at - 2);
        const double mbits = std::atof(r.out.c_str() + start + 2);
        EXPECT_LT(mbits, 3.0) << r.out;
        ++lines;
    }
    EXPECT_GE(lines, 3u) << r.out;
    EXPECT_TRUE(Has(r.out, "  written ")) << r.out;
    EXPECT_FALSE(Has(r.out, "frames -")) << r.out;
}

// Every 11th packet sent after the one behind it, every 37th video packet
// left out: the frames that arrived whole are recorded, the others not.
TEST_F(MuxoraRecord, ReorderedPacketsArePutBackAndDroppedOnesCounted) {
    MakeDeviceRtp();
    const std::string a = Port(4);
    const ShellRun r = shell.Run(
        "$M record --quiet --duration 9 udp://127.0.0.1:" + a + " cam.mp4 2>mp4.log &\n"
        "sleep 0.3\n" +
        std::string(kReplay) + " cam.rtp 127.0.0.1 " + a + " --drop 37 --swap 11\n"
        "wait\ncat mp4.log >&2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    int dropped = 0, broken = 0;
    const size_t at = r.out.find("dropped ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "dropped %d packets of %d frames", &dropped, &broken), 2);
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(VideoFrames("cam.mp4"), 150 - broken) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "lost " + std::to_string(dropped) + ",")) << r.err;
    EXPECT_TRUE(Has(r.err, "late or doubled 0")) << r.err;
    EXPECT_FALSE(Has(r.err, "reordered 0;")) << r.err;
}

// SIGINT half way: Stop runs, the MP4 gets its index and decodes whole.
TEST_F(MuxoraRecord, SigintMidRunLeavesACompleteMp4) {
    MakeDeviceRtp();
    const std::string a = Port(5);
    const ShellRun r = shell.Run(
        "$M record --quiet udp://127.0.0.1:" + a + " cam.mp4 2>mp4.log &\n"
        "rec=$!\nsleep 0.3\n" +
        std::string(kReplay) + " cam.rtp 127.0.0.1 " + a + " >/dev/null &\n"
        "sleep 3.5\nkill -INT $rec\nwait $rec\necho \"status $?\"\nwait\ncat mp4.log >&2\n"
        "ffmpeg -v error -i cam.mp4 -f null - 2>decode.log; echo \"decoded $?\"; cat decode.log\n");
    EXPECT_TRUE(Has(r.out, "status 130")) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "decoded 0")) << r.out;
    EXPECT_EQ(Lines(r.out).size(), 2u) << "ffmpeg decodes without a message: " << r.out;
    const int frames = VideoFrames("cam.mp4");
    EXPECT_GE(frames, 50) << r.err;
    EXPECT_LT(frames, 150) << r.err;
    EXPECT_TRUE(Has(r.err, "-> cam.mp4: video " + std::to_string(frames) + " ")) << r.err;
}

}  // namespace
}  // namespace muxora::testing

namespace muxora::testing {
namespace {

// The summary's bytes out are the bytes of the files written, also for the
// targets whose packer writes its file without handing the bytes out.
TEST(MuxoraRecordSummary, BytesOutAreTheFilesWritten) {
    for (const char* tool : {"ffmpeg", "stat"}) {
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    ToolShell shell;
    ShellRun made = shell.Run(
        "ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
        "-c:v libx264 -bf 0 -g 25 -c:a aac -f mpegts in.ts");
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* to : {"avi", "asf", "mp4", "ts"}) {
        SCOPED_TRACE(to);
        const std::string out = std::string("rec.") + to;
        const ShellRun r = shell.Run("$M record --quiet --to " + std::string(to) + " - " + out + " < in.ts");
        ASSERT_EQ(r.status, 0) << r.err;
        const ShellRun size = shell.Run("stat -c %s " + out);
        const std::string bytes = size.out.substr(0, size.out.find('\n'));
        ASSERT_FALSE(bytes.empty());
        EXPECT_NE(bytes, "0");
        EXPECT_TRUE(Has(r.err, ", " + bytes + " bytes out;")) << r.err;
    }
}

}  // namespace
}  // namespace muxora::testing
