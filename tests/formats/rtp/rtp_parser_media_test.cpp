// Motion JPEG, audio, private packets, configuration records and device time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/calendar_time.h"
#include "formats/rtp/rtp_parser_fixture.h"

namespace muxora::testing::rtptest {
namespace {

// ---- Motion JPEG -------------------------------------------------------------

// ITU-T T.81 K.1 and K.2 (row by row).
const uint8_t kAnnexKLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
// Kept in row order like the luminance table, so both must go through ZigZag before they are
// compared with a DQT segment.
const uint8_t kAnnexKChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// A row-by-row table in zig-zag order, walking the anti-diagonals.
std::vector<uint8_t> ZigZag(const uint8_t (&table)[64]) {
    // The 15 diagonals are those of equal row + col. On even ones the row falls from d to 0, on
    // odd ones it rises: d = 1 gives (0,1), (1,0) and d = 2 gives (2,0), (1,1), (0,2). From d = 8
    // on, part of the walk lies outside the table and is skipped, so 64 values come out.
    std::vector<uint8_t> out;
    for (int d = 0; d < 15; ++d) {
        for (int k = 0; k <= d; ++k) {
            int row = d % 2 == 0 ? d - k : k;
            int col = d - row;
            if (row < 8 && col < 8) out.push_back(table[row * 8 + col]);
        }
    }
    return out;
}

// The entropy-coded data of a baseline JPEG (after the SOS segment, EOI included).
std::vector<uint8_t> ScanData(const std::vector<uint8_t>& jpeg) {
    // Starts behind the two-byte SOI and steps from segment to segment. The length field counts
    // itself but not the marker, hence 2 + length. Four bytes must be left to read a marker and
    // its length. Without an SOS segment the result is empty.
    size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        uint32_t marker = jpeg[i + 1], length = Be16(jpeg, i + 2);
        if (marker == 0xDA) return std::vector<uint8_t>(jpeg.begin() + i + 2 + length, jpeg.end());
        i += 2 + length;
    }
    return {};
}

// RFC 2435 packets of one frame: 1000 bytes of scan data each.
std::vector<std::vector<uint8_t>> JpegPackets(const std::vector<uint8_t>& scan, uint8_t q,
                                              uint8_t w8, uint8_t h8, uint16_t seq, uint32_t ts,
                                              const std::vector<uint8_t>& tables = {}) {
    // Each payload starts with the eight-byte JPEG header: a type-specific byte, the 24-bit
    // offset, type 1, Q, and width and height in units of 8 pixels. The second packet has offset
    // 1000 = 0x0003E8, stored as 0, 3, 0xE8.
    std::vector<std::vector<uint8_t>> packets;
    for (size_t off = 0; off < scan.size(); off += 1000) {
        size_t n = std::min<size_t>(1000, scan.size() - off);
        std::vector<uint8_t> payload = {0, uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off),
                                        1, q, w8, h8};
        // Tables travel in the first packet only and do not count in the offset, which is a
        // position in the scan data.
        if (off == 0) Append(payload, tables);
        payload.insert(payload.end(), scan.begin() + off, scan.begin() + off + n);
        // The marker goes on the packet that reaches the end of the scan, which tells the parser
        // that the frame is complete.
        packets.push_back(RtpPacket(26, off + n == scan.size(), seq++, ts, payload));
    }
    return packets;
}

// Asks the shell, whose command -v ends with status 0 when it finds the tool.
bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Collects what the command writes to standard output. The text is also empty when popen fails,
// and the exit status is not passed on, so callers judge by the text alone.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// The packets carry no JPEG file headers, so the parser writes them: 15 bytes of SOI and comment,
// two quantisation segments of 69, a frame header of 19, Huffman segments of 2 x (33 + 183) and a
// scan header of 14, together 618. The offsets checked below follow from this sum.
TEST_F(RtpParserTest, JpegFrameGetsTheAnnexKHeaderForQ50) {
    Open(VC_MJPEG);
    std::vector<uint8_t> scan = ScanData(ReadRtpData("cif_420.jpg"));
    // More than 2000 bytes make at least three packets, so the frame really is put together from
    // pieces.
    ASSERT_GT(scan.size(), 2000u);
    for (const auto& packet : JpegPackets(scan, 50, 352 / 8, 288 / 8, 0, kTs40)) {
        ASSERT_EQ(Feed(packet), MUXORA_OK);
    }
    ASSERT_EQ(sink.frames.size(), 1u);
    const std::vector<uint8_t>& f = sink.frames[0].data;
    ASSERT_EQ(f.size(), 618 + scan.size());
    EXPECT_EQ(sink.frames[0].info.frameType, FRAME_I);
    EXPECT_EQ(sink.frames[0].info.width, 352u);
    EXPECT_EQ(sink.frames[0].info.height, 288u);

    auto at = [&](size_t from, size_t n) {
        return std::vector<uint8_t>(f.begin() + from, f.begin() + from + n);
    };
    // The comment segment's length 0x0B is 2 for the length field itself plus nine letters.
    const std::vector<uint8_t> start = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x0B, 't', 'e',
                                        'r',  'v',  'a',  'n',  'o',  'l',  'a'};
    EXPECT_EQ(at(0, 15), start);
    // The length 0x43 = 67 is 2 for itself, 1 for the table number and 64 for the values. Q 50
    // means a scale of 100 percent, so the Annex K values appear unchanged.
    EXPECT_EQ(at(15, 5), (std::vector<uint8_t>{0xFF, 0xDB, 0x00, 0x43, 0x00}));
    EXPECT_EQ(at(20, 64), ZigZag(kAnnexKLuma));
    EXPECT_EQ(at(84, 5), (std::vector<uint8_t>{0xFF, 0xDB, 0x00, 0x43, 0x01}));
    EXPECT_EQ(at(89, 64), ZigZag(kAnnexKChroma));
    // Height comes before width: 0x0120 = 288 and 0x0160 = 352. The first component is sampled 2 x
    // 2 (0x22) and the other two 1 x 1, the 4:2:0 layout of RTP JPEG type 1.
    const std::vector<uint8_t> sof = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x20, 0x01, 0x60, 0x03,
                                      0x00, 0x22, 0x00, 0x01, 0x11, 0x01, 0x02, 0x11, 0x01};
    EXPECT_EQ(at(153, 19), sof);
    // DHT segments: luminance DC, luminance AC, chrominance DC, chrominance AC.
    EXPECT_EQ(at(172, 5), (std::vector<uint8_t>{0xFF, 0xC4, 0x00, 0x1F, 0x00}));
    EXPECT_EQ(at(205, 5), (std::vector<uint8_t>{0xFF, 0xC4, 0x00, 0xB5, 0x10}));
    EXPECT_EQ(at(388, 5), (std::vector<uint8_t>{0xFF, 0xC4, 0x00, 0x1F, 0x01}));
    EXPECT_EQ(at(421, 5), (std::vector<uint8_t>{0xFF, 0xC4, 0x00, 0xB5, 0x11}));
    const std::vector<uint8_t> sos = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x00, 0x00,
                                      0x01, 0x11, 0x02, 0x11, 0x00, 0x3F, 0x00};
    EXPECT_EQ(at(604, 14), sos);
    EXPECT_EQ(at(618, scan.size()), scan);

    // The byte checks have already run at this point, so without ffprobe just the decoding part is
    // left out.
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    std::string path = ::testing::TempDir() + "rtp_q50.jpg";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);
    EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v -show_entries stream=width,height "
                  "-of csv=p=0 " + path),
              "352,288\n");
    // With -v error ffmpeg prints nothing for a frame it decodes without complaint, and 2>&1
    // brings its messages into the captured text.
    EXPECT_EQ(RunCommand("ffmpeg -v error -i " + path + " -f null - 2>&1"), "");
}

TEST_F(RtpParserTest, QuantTablesScaleWithQ) {
    struct Case {
        uint32_t q;
        uint8_t luma0, chroma63;  // base 16 and 99
    };
    // Below 50 the scale is 5000 / q, from 50 on it is 200 - 2q, and a value is (base x scale +
    // 50) / 100, held between 1 and 255. For q = 75 the scale is 50: 16 gives 850 / 100 = 8 and 99
    // gives 5000 / 100 = 50. For q = 10 it is 500, where 99 would become 495 and is held at 255.
    // For q = 100 it is 0 and the lower bound gives 1.
    const Case cases[] = {
        {0, 255, 255},   // taken as 1: scale 5000
        {1, 255, 255},  {10, 80, 255},  {25, 32, 198},
        {50, 16, 99},   {75, 8, 50},    {90, 3, 20},   {100, 1, 1},  {255, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        uint8_t luma[64], chroma[64];
        ScaleJpegQuantTables(c.q, luma, chroma);
        EXPECT_EQ(luma[0], c.luma0);
        EXPECT_EQ(chroma[63], c.chroma63);
    }
}

TEST_F(RtpParserTest, InBandQuantTablesReplaceTheScaledOnes) {
    Open(VC_MJPEG);
    std::vector<uint8_t> scan = ScanData(ReadRtpData("cif_420.jpg"));
    std::vector<uint8_t> tables = {0, 0, 0, 128};  // MBZ, precision 0, length 128
    // The values 1 to 128 tell the two tables apart: 1 to 64 are luminance, 65 to 128 chrominance.
    // They are sent in zig-zag order already and must come out unchanged.
    for (int i = 0; i < 128; ++i) tables.push_back(static_cast<uint8_t>(i + 1));
    for (const auto& packet : JpegPackets(scan, 255, 44, 36, 0, kTs40, tables)) {
        ASSERT_EQ(Feed(packet), MUXORA_OK);
    }
    // The next frame says length 0: the same tables again.
    for (const auto& packet : JpegPackets(scan, 255, 44, 36, 100, 2 * kTs40, {0, 0, 0, 0})) {
        // The parser has to keep the tables from one frame to the next. The jump of the sequence
        // number to 100 falls between two frames and costs neither of them.
        ASSERT_EQ(Feed(packet), MUXORA_OK);
    }
    ASSERT_EQ(sink.frames.size(), 2u);
    for (const RecordedFrame& frame : sink.frames) {
        const std::vector<uint8_t>& f = frame.data;
        ASSERT_EQ(f.size(), 618 + scan.size());
        // The first four bytes of tables are the quantisation header, so the luminance values
        // start at 4 and the chrominance values at 68.
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 20, f.begin() + 84),
                  std::vector<uint8_t>(tables.begin() + 4, tables.begin() + 68));
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 89, f.begin() + 153),
                  std::vector<uint8_t>(tables.begin() + 68, tables.end()));
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 618, f.end()), scan);
    }
}

// Every packet here has the marker and a time stamp of its own, so each one is a frame by itself.
TEST_F(RtpParserTest, JpegPacketsThatCannotBeRead) {
    Open(VC_MJPEG);
    EXPECT_EQ(Video(kTs40, true, {0, 0, 0, 0, 1, 50, 44}), MUXORA_E_PRECONDITION);  // 7 bytes
    // All eight header bytes are there, but the width byte is 0.
    EXPECT_EQ(Video(kTs40, true, {0, 0, 0, 0, 1, 50, 0, 36, 1, 2}), MUXORA_E_PRECONDITION);
    // Q 255 without tables and none held; a 16-bit table.
    EXPECT_EQ(Video(2 * kTs40, true, {0, 0, 0, 0, 1, 255, 44, 36, 0, 0, 0, 0}),
              MUXORA_E_PRECONDITION);
    // The second byte of the table header is the precision, and its 1 announces a 16-bit table.
    std::vector<uint8_t> wide = {0, 0, 0, 0, 1, 255, 44, 36, 0, 1, 0, 128};
    Append(wide, std::vector<uint8_t>(128, 1));
    EXPECT_EQ(Video(3 * kTs40, true, wide), MUXORA_E_PRECONDITION);
    // A fragment whose frame start was never seen is not a frame.
    EXPECT_EQ(Video(4 * kTs40, true, {0, 0, 3, 0xE8, 1, 50, 44, 36, 0xAB, 0xFF, 0xD9}), MUXORA_OK);
    EXPECT_TRUE(sink.frames.empty());
    // Without the EOI at its end the frame gets one.
    EXPECT_EQ(Video(5 * kTs40, true, {0, 0, 0, 0, 1, 50, 44, 36, 0xAB, 0xCD}), MUXORA_OK);
    // Two scan bytes follow the 618 header bytes, so the added FF D9 is found at 620.
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].data.size(), 618u + 4);
    EXPECT_EQ(Be16(sink.frames[0].data, 620), 0xFFD9u);
}

// ---- Audio --------------------------------------------------------------------

TEST_F(RtpParserTest, AudioPayloadsByCodec) {
    struct Case {
        const char* name;
        uint32_t codec, rate, rtpTs;
        std::vector<uint8_t> payload;
        uint32_t result;
        size_t skip;
        uint32_t ms;
    };
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> aac = {0x00, 0x10, 0x00, 0x40};  // one AU header, size 8
    Append(aac, bytes);
    std::vector<uint8_t> aacWrongSize = {0x00, 0x10, 0x00, 0x48};
    Append(aacWrongSize, bytes);
    std::vector<uint8_t> aacTwoHeaders = {0x00, 0x20, 0x00, 0x40};
    Append(aacTwoHeaders, bytes);
    const Case cases[] = {
        {"mu-law", AC_G711U, 8000, 8000, bytes, MUXORA_OK, 0, 1000},
        {"A-law", AC_G711A, 8000, 12345, bytes, MUXORA_OK, 0, 1543},
        {"0x3000 drops a byte", 0x3000, 8000, 800, bytes, MUXORA_OK, 1, 100},
        {"G.722 at 16 kHz", AC_G722, 16000, 16000, bytes, MUXORA_OK, 0, 1000},
        {"device audio", 0x1012, 8000, 320, bytes, MUXORA_OK, 0, 20},
        {"MPEG audio", AC_MPEG, 44100, 90000, bytes, MUXORA_OK, 4, 1000},
        {"AAC time in 64 bits", AC_AAC, 44100, 66150, aac, MUXORA_OK, 4, 1500},
        {"AAC late in the run", AC_AAC, 48000, 4000000000u, aac, MUXORA_OK, 4, 83333333},
        {"AAC size mismatch", AC_AAC, 44100, 0, aacWrongSize, MUXORA_E_PRECONDITION, 0, 0},
        {"AAC two AU headers", AC_AAC, 44100, 0, aacTwoHeaders, MUXORA_E_PRECONDITION, 0, 0},
        {"AAC too short", AC_AAC, 44100, 0, {0, 0x10}, MUXORA_E_PRECONDITION, 0, 0},
        {"AAC without a rate: at 8 kHz, as the packer stamps it", AC_AAC, 0, 100, aac, MUXORA_OK, 4, 13},
        {"MPEG audio too short", AC_MPEG, 44100, 0, {0, 0, 0}, MUXORA_E_PRECONDITION, 0, 0},
        {"raw clock", 0x7261, 8000, 4242, bytes, MUXORA_OK, 0, 4242},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpParser p;
        RecordingPacker out;
        ASSERT_EQ(p.Init(), MUXORA_OK);
        auto header = MakeMediaInfo(SF_RTP, VC_MJPEG, c.codec);
        std::memcpy(&header[16], &c.rate, 4);
        p.SetMediaInfo(header.data(), SF_PS);
        p.SetTargetPacker(&out);
        out.Start(STAGE_RUNNING);
        p.Start(STAGE_RUNNING);
        auto jpeg = RtpPacket(26, true, 0, 0, {0, 0, 0, 0, 1, 50, 2, 2, 0xFF, 0xD9});
        ASSERT_EQ(p.InputData(0, jpeg.data(), static_cast<uint32_t>(jpeg.size())), MUXORA_OK);
        out.frames.clear();
        auto packet = RtpPacket(8, true, 0, c.rtpTs, c.payload);
        ASSERT_EQ(p.InputData(0, packet.data(), static_cast<uint32_t>(packet.size())), c.result);
        if (c.result != MUXORA_OK) {
            EXPECT_TRUE(out.frames.empty());
            continue;
        }
        ASSERT_EQ(out.frames.size(), 1u);
        const RecordedFrame& f = out.frames[0];
        EXPECT_EQ(f.info.frameType, FRAME_AUDIO);
        EXPECT_EQ(f.info.frameNumber, 0xFFFFFFFFu);
        EXPECT_EQ(f.info.frameInterval, 40.0f);
        EXPECT_EQ(f.info.timeStamp, c.ms);
        EXPECT_EQ(f.data, std::vector<uint8_t>(c.payload.begin() + c.skip, c.payload.end()));
    }
}

TEST_F(RtpParserTest, AudioWaitsForTheFirstIFrameAndEndsTheBAllowance) {
    Open(VC_DEVICE, AC_G711U);
    EXPECT_EQ(Feed(RtpPacket(0, true, 0, 800, {1, 2, 3})), MUXORA_OK);
    EXPECT_TRUE(sink.frames.empty());
    // An unknown audio codec is ignored.
    RtpParser quiet;
    RecordingPacker out;
    quiet.Init();
    auto header = MakeMediaInfo(SF_RTP, VC_H264, 0x1234);
    quiet.SetMediaInfo(header.data(), SF_PS);
    quiet.SetTargetPacker(&out);
    quiet.Start(STAGE_RUNNING);
    auto packet = RtpPacket(0, true, 0, 800, {1, 2, 3});
    EXPECT_EQ(quiet.InputData(0, packet.data(), static_cast<uint32_t>(packet.size())), MUXORA_OK);
    EXPECT_TRUE(out.frames.empty());
}

// Audio ahead of the first I frame goes on in front of it, in arrival
// order with its own times; with no picture at all, at the stop.
TEST_F(RtpParserTest, AudioAheadOfTheFirstPictureGoesOnInFrontOfIt) {
    Open(VC_H264, AC_G711U);
    Cif cif;
    EXPECT_EQ(Feed(RtpPacket(0, true, 0, 8 * 0, {1, 2, 3})), MUXORA_OK);
    EXPECT_EQ(Feed(RtpPacket(0, true, 1, 8 * 40, {4, 5})), MUXORA_OK);
    EXPECT_EQ(Video(kTs40, true, cif.p1()), MUXORA_E_PRECONDITION);  // no I frame yet
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(Video(kTs40, false, cif.sps()), MUXORA_OK);
    EXPECT_EQ(Video(kTs40, false, cif.pps()), MUXORA_OK);
    EXPECT_EQ(Video(kTs40, true, cif.idr()), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.frames[0].data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(sink.frames[0].info.frameType, FRAME_AUDIO);
    EXPECT_EQ(sink.frames[0].info.timeStamp, 0u);
    EXPECT_EQ(sink.frames[1].data, (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(sink.frames[1].info.timeStamp, 40u);
    EXPECT_EQ(sink.frames[2].info.frameType, FRAME_I);
    EXPECT_EQ(sink.frames[2].info.width, 352u);

    parser.Stop();
    sink.frames.clear();
    Open(VC_H264, AC_G711U);
    EXPECT_EQ(Feed(RtpPacket(0, true, 0, 8 * 80, {6})), MUXORA_OK);
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(parser.Stop(), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].info.frameType, FRAME_AUDIO);
    EXPECT_EQ(sink.frames[0].info.timeStamp, 80u);
}

// ---- Private packets ----------------------------------------------------------

std::vector<uint8_t> PrivatePacket(bool marker, uint16_t seq, const std::vector<uint8_t>& payload) {
    // 0x90 sets the extension bit, which payload type 112 needs; the private type and word count
    // stand where the RTP extension header would. The time stamp of 90 x 500 ticks is 500 ms.
    return RtpPacket(112, marker, seq, 90 * 500, payload, 0x90);
}

TEST_F(RtpParserTest, PrivateType9OverThreePacketsIsOneFrame) {
    Open(VC_H264);
    // The first packet alone has the four-byte header, and its length covers the whole run: 4
    // words = 16 bytes = 4 + 6 + 6. The frame goes out with the marker and keeps the header, 20
    // bytes in all.
    const std::vector<uint8_t> p1 = {0x00, 0x09, 0x00, 0x04, 1, 2, 3, 4}, p2 = {5, 6, 7, 8, 9, 10},
                               p3 = {11, 12, 13, 14, 15, 16};
    EXPECT_EQ(Feed(PrivatePacket(false, 0, p1)), MUXORA_OK);
    EXPECT_EQ(Feed(PrivatePacket(false, 1, p2)), MUXORA_OK);
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(Feed(PrivatePacket(true, 2, p3)), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 1u);
    std::vector<uint8_t> joined = p1;
    Append(joined, p2);
    Append(joined, p3);
    EXPECT_EQ(sink.frames[0].data, joined);
    EXPECT_EQ(sink.frames[0].info.frameType, FRAME_PRIVATE);
    EXPECT_EQ(sink.frames[0].info.frameNumber, 0xFFFFFFFFu);
    EXPECT_EQ(sink.frames[0].info.timeStamp, 500u);
}

TEST_F(RtpParserTest, PrivatePacketTypes) {
    struct Case {
        const char* name;
        bool marker;
        std::vector<uint8_t> payload;
        uint32_t result;
        std::vector<uint8_t> frame;  // what reaches the packer
        uint8_t firstByte;
    };
    // The header is a 16-bit type and a 16-bit length in words. The first row declares one word,
    // so the fifth body byte 0xEE is cut off. Type 1 holds descriptors of tag, length and data:
    // the unknown tag 0x43 passes on everything from itself to the end of the body, without the
    // type 1 header, while a length of 9 cannot fit into a 4-byte body.
    const Case cases[] = {
        {"type 3 passes with its header", true, {0, 3, 0, 1, 9, 8, 7, 6, 0xEE}, MUXORA_OK,
         {0, 3, 0, 1, 9, 8, 7, 6}, 0x90},
        {"type 11 passes", true, {0, 11, 0, 0}, MUXORA_OK, {0, 11, 0, 0}, 0x90},
        {"type 3 may not span packets", false, {0, 3, 0, 1, 9, 8, 7, 6}, MUXORA_E_PRECONDITION,
         {}, 0x90},
        {"body shorter than declared", true, {0, 3, 0, 2, 9, 8, 7, 6}, MUXORA_E_PRECONDITION, {},
         0x90},
        {"no private header", true, {0, 3, 0}, MUXORA_E_PRECONDITION, {}, 0x90},
        {"type 6 is not known", true, {0, 6, 0, 0}, MUXORA_E_SUPPORT, {}, 0x90},
        {"payload type 112 needs the extension bit", true, {0, 3, 0, 0}, MUXORA_E_PRECONDITION,
         {}, 0x80},
        {"unknown descriptor tag hands the rest on", true,
         {0, 1, 0, 2, 0x43, 2, 0xAA, 0xBB, 0x50, 1, 2, 3}, MUXORA_OK,
         {0x43, 2, 0xAA, 0xBB, 0x50, 1, 2, 3}, 0x90},
        {"descriptor past the body", true, {0, 1, 0, 1, 0x43, 9, 0, 0}, MUXORA_E_PRECONDITION,
         {}, 0x90},
        {"short device time descriptor", true, {0, 1, 0, 1, 0x40, 2, 'Q', 'Z'},
         MUXORA_E_PRECONDITION, {}, 0x90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedParser connected(MakeMediaInfo(SF_RTP, VC_H264));
        RtpParser& p = connected.parser;
        RecordingPacker& out = connected.sink;
        auto packet = RtpPacket(112, c.marker, 0, 0, c.payload, c.firstByte);
        EXPECT_EQ(p.InputData(0, packet.data(), static_cast<uint32_t>(packet.size())), c.result);
        // An empty frame in the table means that nothing may reach the packer.
        if (c.frame.empty()) {
            EXPECT_TRUE(out.frames.empty());
        } else {
            ASSERT_EQ(out.frames.size(), 1u);
            EXPECT_EQ(out.frames[0].data, c.frame);
            EXPECT_EQ(out.frames[0].info.frameType, FRAME_PRIVATE);
        }
    }
}

// A configuration record: type 4096, subtype, two reserved bytes, data.
std::vector<uint8_t> ConfigPayload(uint32_t subtype, const std::vector<uint8_t>& data) {
    // The length field counts whole words, so the body is filled up to a multiple of 4. Text gets
    // the digit '0', which still decodes as hexadecimal, and raw data gets zero bytes.
    std::vector<uint8_t> body = {0, static_cast<uint8_t>(subtype), 0, 0};
    Append(body, data);
    while (body.size() % 4) body.push_back(subtype == 1 ? '0' : 0);
    // Eight characters of text make a body of 4 + 8 = 12 bytes and so a length of 3 words; the
    // four bytes written here are not counted.
    std::vector<uint8_t> p = {0x10, 0x00, static_cast<uint8_t>(body.size() / 4 >> 8),
                              static_cast<uint8_t>(body.size() / 4)};
    Append(p, body);
    return p;
}

std::vector<uint8_t> Hex(const std::vector<uint8_t>& bytes, bool lower) {
    // Two digits for each byte, the high half first, so the text is twice as long as the input.
    std::vector<uint8_t> text;
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    for (uint8_t b : bytes) {
        text.push_back(static_cast<uint8_t>(digits[b >> 4]));
        text.push_back(static_cast<uint8_t>(digits[b & 15]));
    }
    return text;
}

TEST_F(RtpParserTest, ConfigurationRecordsGoInFrontOfIdrFramesThatLackThem) {
    Cif cif;
    std::vector<uint8_t> config = AnnexB({cif.sps(), cif.pps()});
    // Each byte becomes two characters, so an even number of bytes gives a multiple of four
    // characters, and ConfigPayload adds no filler that would decode to an extra byte.
    if (config.size() % 2) config.push_back(0);  // whole words of text
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
    };
    const Case cases[] = {
        {"upper-case text", ConfigPayload(1, Hex(config, false))},
        {"lower-case text", ConfigPayload(1, Hex(config, true))},
        {"raw bytes", ConfigPayload(2, config)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedParser connected(MakeMediaInfo(SF_RTP, VC_H264));
        RtpParser& p = connected.parser;
        RecordingPacker& out = connected.sink;
        auto record = RtpPacket(112, true, 0, 0, c.payload, 0x90);
        ASSERT_EQ(p.InputData(0, record.data(), static_cast<uint32_t>(record.size())), MUXORA_OK);
        // Two IDR frames are sent to show that the parser keeps the record and puts it in front of
        // each, instead of using it up on the first.
        for (int frame = 0; frame < 2; ++frame) {
            // The slice is sent alone, without SPS and PPS, so the parameter sets in the output
            // come from the record.
            auto idr = RtpPacket(96, true, static_cast<uint16_t>(frame), kTs40 * (frame + 1),
                                 cif.idr());
            ASSERT_EQ(p.InputData(0, idr.data(), static_cast<uint32_t>(idr.size())), MUXORA_OK);
        }
        ASSERT_EQ(out.frames.size(), 2u);
        std::vector<uint8_t> expected = config;
        Append(expected, AnnexB({cif.idr()}));
        for (const RecordedFrame& f : out.frames) {
            EXPECT_EQ(f.data.size(), expected.size());
            EXPECT_TRUE(f.data == expected);
            EXPECT_EQ(f.info.width, 352u);
            EXPECT_EQ(f.info.height, 288u);
        }
    }
}

TEST_F(RtpParserTest, ConfigurationTextDecoding) {
    struct Case {
        std::string text;
        std::vector<uint8_t> bytes;
    };
    // Characters other than hexadecimal digits count as 255.
    const Case cases[] = {
        {"00000001", {0, 0, 0, 1}},
        {"7fA0", {0x7F, 0xA0}},
        {"G0zz", {0xF0, 0xEF}},  // (255 x 16 + 0) and (255 x 16 + 255), modulo 256
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ConnectedParser connected(MakeMediaInfo(SF_RTP, VC_H264));
        RtpParser& p = connected.parser;
        RecordingPacker& out = connected.sink;
        auto record = RtpPacket(112, true, 0, 0,
                                ConfigPayload(1, std::vector<uint8_t>(c.text.begin(), c.text.end())),
                                0x90);
        ASSERT_EQ(p.InputData(0, record.data(), static_cast<uint32_t>(record.size())), MUXORA_OK);
        // The record produces no output when it arrives. Its decoded bytes come out in front of
        // this IDR unit, so the start of the frame shows how the text was read.
        auto idr = RtpPacket(96, true, 0, kTs40, Nal(0x65, 20));
        ASSERT_EQ(p.InputData(0, idr.data(), static_cast<uint32_t>(idr.size())), MUXORA_OK);
        ASSERT_EQ(out.frames.size(), 1u);
        EXPECT_EQ(std::vector<uint8_t>(out.frames[0].data.begin(),
                                       out.frames[0].data.begin() + c.bytes.size()),
                  c.bytes);
    }
}

TEST_F(RtpParserTest, ConfigurationLongerThan1024BytesIsRefused) {
    Open(VC_H264);
    // Both sizes are whole words, so no filler is added and the limit is met exactly: 1024 bytes
    // of data pass and one word more does not. The subtype and reserved bytes are not part of that
    // count. The refused record does not keep the next one from being taken.
    EXPECT_EQ(Feed(RtpPacket(112, true, 0, 0, ConfigPayload(2, std::vector<uint8_t>(1028, 7)), 0x90)),
              MUXORA_E_OVERFLOW);
    EXPECT_EQ(Feed(RtpPacket(112, true, 1, 0, ConfigPayload(2, std::vector<uint8_t>(1024, 7)), 0x90)),
              MUXORA_OK);
}

// ---- Device time --------------------------------------------------------------

FrameInfo DeviceInfo(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s,
                     uint32_t ms) {
    // The fixed values below are the ones the device time test reads back after a trip through
    // packer and parser. The time stamp can be 0 because that test writes its own into the video
    // packets.
    FrameInfo info = MakeFrame(FRAME_I, 0);
    info.year = y, info.month = mo, info.day = d, info.hour = h, info.minute = mi;
    info.second = s, info.millisecond = ms;
    info.companyMark = 0x515A, info.descriptorVersion = 2, info.privateByte = 0x33;
    info.width = 704, info.height = 576, info.bFrameCount = 1, info.videoAttribute = 1;
    info.frameInterval = 40.0f;
    return info;
}

std::vector<uint32_t> DateOf(const FrameInfo& f) {
    // Runs from the largest unit to the smallest, so comparing two of these vectors compares the
    // points in time; the local time test relies on that order.
    return {f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond};
}

TEST_F(RtpParserTest, DeviceTimeAdvancesWithTheFramesAndCarriesIntoTheYear) {
    struct Case {
        const char* name;
        FrameInfo start;
        uint32_t iTs, pTs;  // RTP time stamps of the I and the P frame
        std::vector<uint32_t> pDate;
    };
    const Case cases[] = {
        {"new year", DeviceInfo(2023, 12, 31, 23, 59, 59, 990), 0, kTs40,
         {2024, 1, 1, 0, 0, 0, 30}},
        {"leap day", DeviceInfo(2024, 2, 28, 23, 59, 59, 980), 0, kTs40,
         {2024, 2, 29, 0, 0, 0, 20}},
        {"no leap day", DeviceInfo(2023, 2, 28, 23, 59, 59, 980), 0, kTs40,
         {2023, 3, 1, 0, 0, 0, 20}},
        {"end of a 30-day month", DeviceInfo(2024, 4, 30, 23, 59, 0, 0), 0, 60000 * 90,
         {2024, 5, 1, 0, 0, 0, 0}},
        // 0xFFFFFF00 / 90 = 47721856 ms, then 40 ms: 40 + 47721859 - 47721856 = 43.
        {"wrapped time stamp", DeviceInfo(2024, 6, 1, 12, 0, 0, 0), 0xFFFFFF00u, kTs40,
         {2024, 6, 1, 12, 0, 0, 43}},
    };
    Cif cif;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedParser connected(MakeMediaInfo(SF_RTP, VC_H264));
        RtpParser& p = connected.parser;
        RecordingPacker& out = connected.sink;
        // The packer's descriptor packets, then an I and a P frame.
        RtpPacker packer;
        Capture capture;
        packer.Init();
        auto packHeader = MakeMediaInfo(SF_PS, VC_H264);
        packer.SetMediaInfo(packHeader.data(), 1400);
        packer.RegisterOutputCallback(&Capture::Callback, capture.user());
        packer.Start(STAGE_RUNNING);
        FrameInfo info = c.start;
        std::vector<uint8_t> idr = AnnexB({cif.sps(), cif.pps(), cif.idr()});
        ASSERT_EQ(packer.InputFrame(idr.data(), static_cast<uint32_t>(idr.size()), &info),
                  MUXORA_OK);
        uint16_t seq = 0;
        // Record 0 is the packer's header record and not an RTP packet, so the loop starts at 1.
        for (size_t i = 1; i < capture.records.size(); ++i) {
            std::vector<uint8_t> packet = capture.records[i].bytes;
            // Just the video packets get the row's time stamp and a new sequence number; the
            // private packets are fed as the packer wrote them. Afterwards seq holds the number
            // with which the P frame follows without a gap.
            if ((packet[1] & 0x7F) == 96) {
                PutU32BE(&packet[4], c.iTs);
                PutU16BE(&packet[2], seq++);
            }
            ASSERT_EQ(p.InputData(0, packet.data(), static_cast<uint32_t>(packet.size())),
                      MUXORA_OK);
        }
        auto pFrame = RtpPacket(96, true, seq, c.pTs, cif.p1());
        ASSERT_EQ(p.InputData(0, pFrame.data(), static_cast<uint32_t>(pFrame.size())), MUXORA_OK);
        ASSERT_EQ(out.frames.size(), 2u);
        const FrameInfo& i = out.frames[0].info;
        EXPECT_EQ(DateOf(i), DateOf(c.start));
        EXPECT_EQ(i.companyMark, 0x515Au);
        EXPECT_EQ(i.descriptorVersion, 2u);
        EXPECT_EQ(i.privateByte, 0x33u);
        EXPECT_EQ(i.videoAttribute, 1u);
        EXPECT_EQ(i.bFrameCount, 1u);
        EXPECT_EQ(i.width, 704u);  // the descriptor's size wins over the SPS
        EXPECT_EQ(i.height, 576u);
        EXPECT_FLOAT_EQ(i.frameInterval, 40.0f);
        EXPECT_EQ(DateOf(out.frames[1].info), c.pDate);
    }
}

TEST_F(RtpParserTest, DeviceTimeInLongPadding) {
    struct Case {
        const char* name;
        std::vector<uint8_t> padding;  // nine time bytes, then filler and the count
        bool taken;
    };
    // The year takes two bytes, 0x07E8 = 2024, and so do the milliseconds, 0x03E7 = 999. The last
    // byte is the RTP padding count. With a count of 9 it falls on the ninth time byte, so such
    // padding has no room for a whole time.
    const Case cases[] = {
        {"valid", {0x07, 0xE8, 12, 31, 23, 59, 58, 0x03, 0xE7, 0, 0, 12}, true},
        {"year 1999", {0x07, 0xCF, 12, 31, 23, 59, 58, 0x03, 0xE7, 0, 0, 12}, false},
        {"second 60", {0x07, 0xE8, 12, 31, 23, 59, 60, 0x03, 0xE7, 0, 0, 12}, false},
        {"nine bytes of padding only", {0x07, 0xE8, 12, 31, 23, 59, 58, 0x03, 9}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedParser connected(MakeMediaInfo(SF_RTP, VC_H264));
        RtpParser& p = connected.parser;
        RecordingPacker& out = connected.sink;
        std::vector<uint8_t> payload = Nal(0x65, 31);
        Append(payload, c.padding);
        // 0xA0 is version 2 with the padding bit, without which the bytes after the unit would
        // count as payload.
        auto packet = RtpPacket(96, true, 0, kTs40, payload, 0xA0);
        ASSERT_EQ(p.InputData(0, packet.data(), static_cast<uint32_t>(packet.size())), MUXORA_OK);
        ASSERT_EQ(out.frames.size(), 1u);
        // Four bytes of start code and the 31 of the unit.
        EXPECT_EQ(out.frames[0].data.size(), 4u + 31);  // the padding is not frame data
        std::vector<uint32_t> date = DateOf(out.frames[0].info);
        if (c.taken) {
            EXPECT_EQ(date, (std::vector<uint32_t>{2024, 12, 31, 23, 59, 58, 999}));
        } else {
            // A time that is out of range or too short is dropped as a whole and the frame gets
            // the local time instead; the packet itself is still accepted.
            EXPECT_NE(date, (std::vector<uint32_t>{2024, 12, 31, 23, 59, 58, 999}));
            EXPECT_EQ(date[6], 0u);  // the local clock gives whole seconds
        }
    }
}

TEST_F(RtpParserTest, WithoutDeviceTimeFramesCarryTheLocalTime) {
    Open(VC_H264);
    CalendarTime before{}, after{};
    // The clock is read before and after the frame, so the check also holds when a second, or even
    // the year, turns over in between.
    ASSERT_TRUE(LocalCalendarNow(&before));
    ASSERT_EQ(Video(kTs40, true, Nal(0x65, 20)), MUXORA_OK);
    ASSERT_TRUE(LocalCalendarNow(&after));
    ASSERT_EQ(sink.frames.size(), 1u);
    std::vector<uint32_t> date = DateOf(sink.frames[0].info);
    // Milliseconds are 0 in both bounds, so when both readings fall in the same second the frame
    // must carry exactly that second and 0 milliseconds.
    std::vector<uint32_t> lo = {before.year, before.month, before.day, before.hour, before.minute,
                                before.second, 0};
    std::vector<uint32_t> hi = {after.year, after.month, after.day, after.hour, after.minute,
                                after.second, 0};
    EXPECT_LE(lo, date);
    EXPECT_LE(date, hi);
    EXPECT_FLOAT_EQ(sink.frames[0].info.frameInterval, 93206.0f);  // nothing tells the interval
}

}  // namespace
}  // namespace muxora::testing::rtptest
