// RTP written by a real peer: ffmpeg sends to a UDP port on the loopback
// interface, the test keeps every datagram as one packet and hands them to
// the parser.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "formats/rtp/rtp_parser_fixture.h"

namespace muxora::testing::rtptest {
namespace {

bool HaveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// Runs ffmpeg with `args` sending RTP to a fresh port and returns the datagrams.
std::vector<std::vector<uint8_t>> CaptureFfmpegRtp(const std::string& args) {
    std::vector<std::vector<uint8_t>> packets;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return packets;
    int size = 8 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(s);
        return packets;
    }
    std::string command = "ffmpeg -nostdin -v error -re " + args + " -f rtp rtp://127.0.0.1:" +
                          std::to_string(ntohs(addr.sin_port)) + " >/dev/null 2>&1";
    FILE* peer = popen(command.c_str(), "r");
    if (peer == nullptr) {
        close(s);
        return packets;
    }
    // The pipe ends when ffmpeg has exited; then the socket is drained.
    std::vector<uint8_t> buffer(65536);
    pollfd fds[2] = {{s, POLLIN, 0}, {fileno(peer), POLLIN, 0}};
    bool peerDone = false;
    while (poll(fds, peerDone ? 1 : 2, peerDone ? 200 : 20000) > 0) {
        if (fds[0].revents & POLLIN) {
            ssize_t n = recv(s, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            packets.emplace_back(buffer.begin(), buffer.begin() + n);
        }
        if (!peerDone && (fds[1].revents & (POLLIN | POLLHUP))) {
            char sink[64];
            peerDone = read(fds[1].fd, sink, sizeof sink) <= 0;
        }
    }
    pclose(peer);
    close(s);
    return packets;
}

const char kSource[] = "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 25 ";

TEST_F(RtpParserTest, H264FromFfmpegGivesEveryFrame) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string encode = std::string(kSource) +
                               "-pix_fmt yuv420p -c:v libx264 -threads 1 -preset ultrafast "
                               "-crf 40 -g 10 -bf 0 ";
    std::string reference = ::testing::TempDir() + "rtp_peer.h264";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y " + encode + "-f h264 " + reference).c_str()),
              0);
    std::vector<std::vector<uint8_t>> packets = CaptureFfmpegRtp(encode);
    ASSERT_GT(packets.size(), 25u);

    Open(VC_H264);
    for (const auto& packet : packets) {
        ASSERT_EQ(packet[1] & 0x7F, 96);
        uint32_t rc = Feed(packet);
        EXPECT_TRUE(rc == MUXORA_OK) << std::hex << rc;
    }
    ASSERT_EQ(parser.Stop(), MUXORA_OK);

    std::FILE* in = std::fopen(reference.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> stream;
    for (int c; (c = std::fgetc(in)) != EOF;) stream.push_back(static_cast<uint8_t>(c));
    std::fclose(in);
    auto units = AccessUnits(stream);
    ASSERT_EQ(units.size(), 25u);
    // The last frame has no next time stamp to end it: its marker does.
    ASSERT_EQ(sink.frames.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sink.frames[i].info.frameType, HasIdr(units[i]) ? FRAME_I : FRAME_P);
        EXPECT_TRUE(sink.frames[i].data == AnnexB(units[i], true));
        EXPECT_EQ(sink.frames[i].info.width, 352u);
        EXPECT_EQ(sink.frames[i].info.height, 288u);
        if (i > 0) {
            EXPECT_EQ(sink.frames[i].info.timeStamp - sink.frames[i - 1].info.timeStamp, 40u);
        }
    }
}

TEST_F(RtpParserTest, MotionJpegFromFfmpegDecodesFrameByFrame) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::vector<std::vector<uint8_t>> packets = CaptureFfmpegRtp(
        std::string(kSource) + "-pix_fmt yuvj420p -c:v mjpeg -huffman default -q:v 5 ");
    ASSERT_GT(packets.size(), 25u);

    Open(VC_MJPEG);
    for (const auto& packet : packets) {
        ASSERT_EQ(packet[1] & 0x7F, 26);
        uint32_t rc = Feed(packet);
        EXPECT_TRUE(rc == MUXORA_OK) << std::hex << rc;
    }
    ASSERT_EQ(sink.frames.size(), 25u);
    std::string path = ::testing::TempDir() + "rtp_peer.mjpeg";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (const RecordedFrame& f : sink.frames) {
        EXPECT_EQ(f.info.frameType, FRAME_I);
        EXPECT_EQ(f.info.width, 352u);
        EXPECT_EQ(f.info.height, 288u);
        std::fwrite(f.data.data(), 1, f.data.size(), out);
    }
    std::fclose(out);
    std::string probe = "ffprobe -v error -count_frames -select_streams v "
                        "-show_entries stream=width,height,nb_read_frames -of csv=p=0 -f mjpeg " +
                        path;
    std::string answer;
    if (FILE* p = popen(probe.c_str(), "r")) {
        char buf[128];
        while (fgets(buf, sizeof buf, p)) answer += buf;
        pclose(p);
    }
    EXPECT_EQ(answer, "352,288,25\n");
    // Decoding the whole run reports no error.
    EXPECT_EQ(std::system(("ffmpeg -nostdin -v error -xerror -f mjpeg -i " + path +
                           " -f null - 2>/dev/null").c_str()),
              0);
}

}  // namespace
}  // namespace muxora::testing::rtptest
