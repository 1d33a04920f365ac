/*
 * Feeds single frames to the RTP packer and compares the packets it emits, byte by byte, with RTP
 * headers, fragments and padding worked out by hand. The fixture brings a packer up in the order
 * it needs (Init, media info, output callback, Start), and Send then pushes one frame through it.
 * Whatever the packer emits lands in the capture, the 40-byte header record ahead of the first
 * packet, so tests either index past that record or let Packets drop it. Tables whose cases need
 * different media information build a packer and capture for each case, so that no counter or
 * header carries over.
 */
#include "formats/rtp/rtp_packer.h"
#include "formats/rtp/rtp_structures.h"

#include <gtest/gtest.h>

#include <cstring>

#include "formats/rtp/rtp_test_support.h"
#include "support/test_stages.h"

namespace muxora::testing::rtptest {
namespace {

// GoogleTest constructs a new fixture object for each test, so sequence numbers and captured
// records start fresh every time.
class RtpPackerTest : public ::testing::Test {
protected:
    // The asserts return from Open only, so after a failure here the test body still runs on. The
    // media info names SF_PS as its format; the packer puts SF_RTP into the copy it sends out.
    void Open(uint32_t videoCodec, uint32_t audioCodec, uint32_t packSize) {
        ASSERT_EQ(packer.Init(), MUXORA_OK);
        auto header = MakeMediaInfo(SF_PS, videoCodec, audioCodec);
        ASSERT_EQ(packer.SetMediaInfo(header.data(), packSize), MUXORA_OK);
        ASSERT_EQ(packer.RegisterOutputCallback(&Capture::Callback, capture.user()), MUXORA_OK);
        ASSERT_EQ(packer.Start(STAGE_RUNNING), MUXORA_OK);
    }
    // Hands back the packer's result code unchecked, so that a test can expect a refusal as well
    // as success.
    uint32_t Send(uint32_t type, uint32_t ms, const std::vector<uint8_t>& data) {
        FrameInfo info = MakeFrame(type, ms);
        return packer.InputFrame(data.data(), static_cast<uint32_t>(data.size()), &info);
    }
    // The packets after the header record.
    std::vector<Record> Packets() const {
        std::vector<Record> out;
        for (const Record& r : capture.records) {
            if (r.type != OUTPUT_HEADER) out.push_back(r);
        }
        return out;
    }

    RtpPacker packer;
    Capture capture;
};

// Joins NAL units into an Annex B frame. The first unit gets a four-byte start code in either
// mode; with fourByteCodes false the later ones get three bytes, so units A and B become 00 00 00
// 01 A 00 00 01 B.
std::vector<uint8_t> H264Frame(std::initializer_list<std::vector<uint8_t>> units,
                               bool fourByteCodes = true) {
    std::vector<uint8_t> frame;
    bool first = true;
    for (const auto& unit : units) {
        if (first || fourByteCodes) frame.push_back(0);
        Append(frame, {0, 0, 1});
        Append(frame, unit);
        first = false;
    }
    return frame;
}

// The size counts the header byte: Nal(0x65, 3000) is 0x65 and 2999 bytes after it.
std::vector<uint8_t> Nal(uint8_t header, size_t size) {
    std::vector<uint8_t> nal = Ramp(size, header);
    nal[0] = header;
    return nal;
}

// The pack size limits the NAL bytes in a fragment, not the whole packet, which is why packets of
// 1416 bytes are right for a pack size of 1400. The header byte of the unit counts toward the
// first piece but travels inside the two FU bytes, so the pieces carry 1399 + 1400 + 200 = 2999
// bytes.
TEST_F(RtpPackerTest, IdrLargerThanPackSizeGoesOutAsThreeFuAFragments) {
    Open(VC_H264, AC_NONE, 1400);
    std::vector<uint8_t> idr = Nal(0x65, 3000);
    ASSERT_EQ(Send(FRAME_I, 1000, H264Frame({idr})), MUXORA_OK);

    ASSERT_EQ(capture.records.size(), 6u);
    EXPECT_EQ(capture.records[0].type, uint32_t{OUTPUT_HEADER});
    ASSERT_EQ(capture.records[0].bytes.size(), 40u);
    EXPECT_EQ(capture.records[0].bytes[8], SF_RTP);  // the copy carries its own format

    // Two private packets, then the fragments; data after the two FU bytes.
    struct Expected {
        uint8_t byte0, byte1;
        uint16_t sequence;
        uint8_t fuIndicator, fuHeader;
        uint32_t nalBytes, packetSize;
    };
    // FU indicator 0x7C is the top three bits of 0x65 (0x60) with type 28; the FU header is type 5
    // with 0x80 for the start or 0x40 for the end. The last packet has 14 + 200 = 214 bytes,
    // padded to 216.
    const Expected expected[] = {
        {0x80 | 0x20, 96, 0, 0x7C, 0x85, 1399, 1416},  // S, padded 1413 -> 1416
        {0x80 | 0x20, 96, 1, 0x7C, 0x05, 1400, 1416},  // middle, 1414 -> 1416
        {0x80 | 0x20, 0x80 | 96, 2, 0x7C, 0x45, 200, 216},  // E and marker
    };
    // No fragment carries the NAL header byte as it stands, so the rebuilt unit has to begin with
    // it.
    std::vector<uint8_t> rebuilt = {idr[0]};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Record& r = capture.records[3 + i];
        const Expected& e = expected[i];
        EXPECT_EQ(r.type, uint32_t{OUTPUT_VIDEO});
        ASSERT_EQ(r.bytes.size(), e.packetSize);
        EXPECT_EQ(r.bytes[0], e.byte0);
        EXPECT_EQ(r.bytes[1], e.byte1);
        EXPECT_EQ(Be16(r.bytes, 2), e.sequence);
        EXPECT_EQ(Be32(r.bytes, 4), 90000u);
        EXPECT_EQ(Be32(r.bytes, 8), 0x7Bu);
        EXPECT_EQ(r.bytes[12], e.fuIndicator);
        EXPECT_EQ(r.bytes[13], e.fuHeader);
        // All three packets are padded, and the last byte of a padded packet holds the number of
        // padding bytes, itself included: 3, 2 and 2 here.
        uint32_t pad = r.bytes.back();
        EXPECT_EQ(14 + e.nalBytes + pad, e.packetSize);
        rebuilt.insert(rebuilt.end(), r.bytes.begin() + 14, r.bytes.begin() + 14 + e.nalBytes);
    }
    EXPECT_EQ(rebuilt, idr);
}

// Date fields run across byte borders, so the values are picked to put bits on both sides of each
// split. Day 29 is 11101 in binary: its upper four bits end the byte 0x2E and its lowest bit opens
// 0xB6.
TEST_F(RtpPackerTest, IFrameIsPrecededByDeviceTimeAndVideoDescriptorPackets) {
    Open(VC_H264, AC_NONE, 1400);
    FrameInfo info = MakeFrame(FRAME_I, 1000);
    info.year = 2024, info.month = 2, info.day = 29;
    info.hour = 13, info.minute = 45, info.second = 30, info.millisecond = 123;
    info.companyMark = 0x515A, info.descriptorVersion = 2, info.privateByte = 0x5A;
    info.width = 704, info.height = 576, info.interlaced = 1, info.bFrameCount = 2;
    info.videoAttribute = 0, info.frameInterval = 40.0f;
    std::vector<uint8_t> frame = H264Frame({Nal(0x65, 100)});
    ASSERT_EQ(packer.InputFrame(frame.data(), static_cast<uint32_t>(frame.size()), &info),
              MUXORA_OK);

    const std::vector<uint8_t> timePacket = {
        0x90, 0xF0, 0x00, 0x00,  // V=2, X; M, PT 112; private sequence 0
        0x00, 0x01, 0x5F, 0x90,  // 1000 ms x 90
        0x00, 0x00, 0x00, 0x7B,  // SSRC
        0x00, 0x01, 0x00, 0x04,  // profile 1, four words
        0x40, 0x0E, 0x51, 0x5A,  // tag, length, "QZ"
        0x00, 0x02, 0x18,        // version 2, 2024 - 2000
        0x2E,                    // month 2, day 29 >> 1
        0xB6,                    // day bit, hour 13, minute >> 4
        0xD7,                    // minute & 15, second >> 2
        0xA3,                    // second & 3, 0x20, 123 >> 5
        0xD9,                    // 123 & 31, low bits 1
        0x5A, 0xFF, 0xFF, 0xFF,  // private byte
    };
    // In the flag byte 0xC0, 0x80 stands for interlaced and 2 << 5 = 0x40 for the two B frames.
    // The last three bytes hold ticks << 1 | 1 as one big-endian number: 40 ms × 90 = 3600 ticks
    // gives 7201, or 0x001C21.
    const std::vector<uint8_t> videoPacket = {
        0x90, 0xF0, 0x00, 0x01, 0x00, 0x01, 0x5F, 0x90, 0x00, 0x00, 0x00, 0x7B,
        0x00, 0x02, 0x00, 0x04,  // profile 2, four words
        0x42, 0x0E, 0x00, 0x00, 0xA0, 0x21,
        0x02, 0xC0, 0x02, 0x40,  // 704 x 576
        0xC0,                    // interlaced, two B frames, attribute 0 (version 2)
        0x03,                    // interlaced
        0xFF,
        0x00, 0x1C, 0x21,        // 3600 ticks: >> 15, >> 7, << 1 | 1
    };
    // Stops the test before the indexing below could run past the end of the records.
    ASSERT_GE(capture.records.size(), 4u);
    EXPECT_EQ(capture.records[1].bytes, timePacket);
    EXPECT_EQ(capture.records[1].type, uint32_t{OUTPUT_VIDEO});
    EXPECT_EQ(capture.records[2].bytes, videoPacket);
    EXPECT_EQ(capture.records[2].type, uint32_t{OUTPUT_VIDEO});
    // The video counter is separate: the frame's single NAL unit is number 0.
    EXPECT_EQ(Be16(capture.records[3].bytes, 2), 0u);
}

// Calls the descriptor writer directly, so the offsets count from its tag byte, without the
// 12-byte RTP header and the 4-byte extension header in front.
TEST_F(RtpPackerTest, VideoDescriptorFlagsFollowVersionAndInterlace) {
    struct Case {
        uint32_t version, attribute, interlaced, bFrames;
        float interval;
        uint8_t flags, scan;
        uint8_t ticks[3];
    };
    // The flag byte is interlaced << 7, B frames << 5 and the attribute at 0x10: three B frames
    // with attribute 1 give 0x60 | 0x10 = 0x70. The scan byte has 0x10 set only when the picture
    // is not interlaced.
    const Case cases[] = {
        {1, 0, 0, 0, 40.0f, 0x10, 0x13, {0x00, 0x1C, 0x21}},   // attribute forced to 1
        {2, 1, 0, 3, 33.4f, 0x70, 0x13, {0x00, 0x17, 0x7D}},   // 3006 ticks
        {3, 0, 1, 1, 1000.0f, 0xA0, 0x03, {0x02, 0xBF, 0x21}},  // 90000 ticks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version * 100 + c.bFrames);
        FrameInfo info = MakeFrame(FRAME_I, 0);
        info.descriptorVersion = c.version, info.videoAttribute = c.attribute;
        info.interlaced = c.interlaced, info.bFrameCount = c.bFrames;
        info.frameInterval = c.interval;
        // Sixteen bytes are exactly the descriptor's size, so w.ok() also shows that it does not
        // outgrow them.
        uint8_t out[16];
        ByteWriter w(out, sizeof out);
        WriteRtpVideoDescriptor(w, info);
        ASSERT_TRUE(w.ok());
        EXPECT_EQ(out[10], c.flags);
        EXPECT_EQ(out[11], c.scan);
        EXPECT_EQ(std::vector<uint8_t>(out + 13, out + 16),
                  std::vector<uint8_t>(c.ticks, c.ticks + 3));
    }
}

// The length of 161 is chosen to need padding; 160 bytes would make a packet of 172, already a
// multiple of four. The padding is zeros with the count 3 in the last byte.
TEST_F(RtpPackerTest, G711AFrameIsOnePaddedPacket) {
    Open(VC_H264, AC_G711A, 1400);
    ASSERT_EQ(Send(FRAME_AUDIO, 500, Ramp(161)), MUXORA_OK);
    std::vector<Record> packets = Packets();
    ASSERT_EQ(packets.size(), 1u);
    const Record& r = packets[0];
    EXPECT_EQ(r.type, uint32_t{OUTPUT_AUDIO});
    ASSERT_EQ(r.bytes.size(), 176u);                      // 12 + 161 = 173, padded
    EXPECT_EQ(r.bytes[0], 0xA0);                          // version 2, padding
    EXPECT_EQ(r.bytes[1], 0x80 | 8);                      // marker, PCMA
    EXPECT_EQ(Be32(r.bytes, 4), 4000u);                   // 500 ms at 8 kHz
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + 12, r.bytes.begin() + 173), Ramp(161));
    EXPECT_EQ(r.bytes[173], 0);
    EXPECT_EQ(r.bytes[174], 0);
    EXPECT_EQ(r.bytes[175], 3);
}

// Each codec fixes a payload type, a time stamp clock and the bytes that stand between the RTP
// header and the audio. One second of time makes the expected stamp equal to the clock rate.
TEST_F(RtpPackerTest, AudioPayloadTypesAndClocks) {
    struct Case {
        uint32_t codec, sampleRate, payloadType, ticksFor1000ms;
        std::vector<uint8_t> prefix;
    };
    const std::vector<uint8_t> none;
    // RFC 3640: AU-headers-length 16, AU-size 20 and AU-Index 0
    const std::vector<uint8_t> au = {0x00, 0x10, 0x00, 0xA0};
    const Case cases[] = {
        {AC_G711U, 0, 0, 8000, none}, {AC_G711A, 0, 8, 8000, none},
        {AC_G711A, 16000, 8, 8000, none},  // the payload's clock, whatever the header says
        {AC_MPEG, 44100, 14, 90000, {0, 0, 0, 0}},  // RFC 2250 header: offset 0
        {0x1011, 0, 98, 8000, none},  {0x1013, 0, 98, 8000, none},  {AC_G722, 0, 98, 8000, none},
        {0x7260, 0, 103, 8000, none}, {0x7261, 0, 103, 8000, none}, {0x7262, 0, 102, 8000, none},
        // AAC counts its samples (RFC 3640, 3.3); 8 kHz when no rate is known.
        {AC_AAC, 48000, 104, 48000, au}, {AC_AAC, 44100, 104, 44100, au}, {AC_AAC, 0, 104, 8000, au},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        // The codec and sample rate come from the media information, so each case sets up its own
        // packer.
        RtpPacker p;
        Capture cap;
        ASSERT_EQ(p.Init(), MUXORA_OK);
        auto header = MakeMediaInfo(SF_TS, VC_H264, c.codec);
        std::memcpy(&header[16], &c.sampleRate, 4);  // audioSampleRate
        p.SetMediaInfo(header.data(), 1400);
        p.RegisterOutputCallback(&Capture::Callback, cap.user());
        p.Start(STAGE_RUNNING);
        FrameInfo info = MakeFrame(FRAME_AUDIO, 1000);
        std::vector<uint8_t> frame = Ramp(20);
        ASSERT_EQ(p.InputFrame(frame.data(), 20, &info), MUXORA_OK);
        ASSERT_EQ(cap.records.size(), 2u);
        const std::vector<uint8_t>& b = cap.records[1].bytes;
        EXPECT_EQ(b[1], 0x80 | c.payloadType);
        EXPECT_EQ(Be32(b, 4), c.ticksFor1000ms);
        const size_t n = c.prefix.size();
        ASSERT_EQ(b.size(), PaddedRtpLength(static_cast<uint32_t>(12 + n + 20)));
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.begin() + 12 + n), c.prefix);
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12 + n, b.begin() + 32 + n), frame);
    }
}

// The header record waits for a frame that can be packed: after a refused one not even that record
// has gone out.
TEST_F(RtpPackerTest, UnknownAudioCodecIsRefused) {
    Open(VC_H264, 0x3000, 1400);
    EXPECT_EQ(Send(FRAME_AUDIO, 0, Ramp(10)), MUXORA_E_SUPPORT);
    EXPECT_TRUE(capture.records.empty());
}

TEST_F(RtpPackerTest, SequenceNumbersCountPerClassAndRestartAfterStop) {
    Open(VC_H264, AC_G711U, 1400);
    auto run = [&] {
        EXPECT_EQ(Send(FRAME_I, 0, H264Frame({Nal(0x67, 8), Nal(0x65, 50)})), MUXORA_OK);
        EXPECT_EQ(Send(FRAME_AUDIO, 20, Ramp(160)), MUXORA_OK);
        EXPECT_EQ(Send(FRAME_P, 40, H264Frame({Nal(0x41, 30)})), MUXORA_OK);
        EXPECT_EQ(Send(FRAME_PRIVATE, 50, Ramp(16)), MUXORA_OK);
        EXPECT_EQ(Send(FRAME_AUDIO, 60, Ramp(160)), MUXORA_OK);
    };
    // (payload type, sequence) of every record in order; the header first.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {112, 0}, {112, 1}, {96, 0}, {96, 1}, {0, 0}, {96, 2}, {112, 2}, {0, 1},
    };
    // The second round expects the same numbers and a new header record, which shows that Stop
    // followed by Start resets both.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        capture.records.clear();
        run();
        ASSERT_EQ(capture.records.size(), expected.size() + 1);
        EXPECT_EQ(capture.records[0].type, uint32_t{OUTPUT_HEADER});
        for (size_t i = 0; i < expected.size(); ++i) {
            const std::vector<uint8_t>& b = capture.records[i + 1].bytes;
            EXPECT_EQ(b[1] & 0x7Fu, expected[i].first) << i;
            EXPECT_EQ(Be16(b, 2), expected[i].second) << i;
        }
        // Record 7 is the private frame: the header record and six packets come before it.
        EXPECT_EQ(capture.records[7].type, uint32_t{OUTPUT_PRIVATE});
        EXPECT_EQ(capture.records[7].bytes[0], 0x90);  // extension bit, no extension header
        ASSERT_EQ(packer.Stop(), MUXORA_OK);
        EXPECT_EQ(Send(FRAME_P, 80, H264Frame({Nal(0x41, 30)})), MUXORA_E_STOP);
        packer.Start(STAGE_RUNNING);
    }
}

// The frames go in as FRAME_P although they hold IDR slices, because the frame type decides
// whether descriptor packets are added; this way there are exactly four packets, one per NAL unit.
TEST_F(RtpPackerTest, ThreeByteStartCodesSplitNalUnits) {
    Open(VC_H264, AC_NONE, 1400);
    const std::vector<uint8_t> sps = Nal(0x67, 10), sei = Nal(0x06, 7), slice = Nal(0x65, 40),
                               slice2 = Nal(0x65, 33);
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
    };
    Case cases[] = {
        {"four-byte codes", H264Frame({sps, sei, slice, slice2})},
        {"three-byte codes after the first", H264Frame({sps, sei, slice, slice2}, false)},
        {"three-byte codes throughout", H264Frame({sps, sei, slice, slice2}, false)},
    };
    cases[2].frame.erase(cases[2].frame.begin());  // 00 00 01 at the front too
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.records.clear();
        ASSERT_EQ(Send(FRAME_P, 40, c.frame), MUXORA_OK);
        std::vector<Record> packets = Packets();
        ASSERT_EQ(packets.size(), 4u);
        const std::vector<uint8_t>* units[] = {&sps, &sei, &slice, &slice2};
        for (size_t i = 0; i < 4; ++i) {
            const std::vector<uint8_t>& b = packets[i].bytes;
            // The 40-byte slice makes a packet of 52 bytes without padding, so the last byte is a
            // count only when the padding bit is set.
            uint32_t pad = (b[0] & 0x20) ? b.back() : 0;
            EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.end() - pad), *units[i]) << i;
            // The marker bit closes the frame, not the NAL unit, so only the fourth packet has it.
            EXPECT_EQ(b[1] >> 7, i == 3 ? 1 : 0) << i;
        }
    }
}

// Neither kind of data is searched for start codes; both are cut by length alone, 3000 = 1400 +
// 1400 + 200, with the marker on the last piece. Here the 12 header bytes come on top of the pack
// size.
TEST_F(RtpPackerTest, Mpeg4AndPrivateDataAreCutAtThePackSize) {
    struct Case {
        uint32_t frameType, payloadType, dataType, byte0;
    };
    const Case cases[] = {
        {FRAME_P, 96, OUTPUT_VIDEO, 0x80},
        {FRAME_PRIVATE, 112, OUTPUT_PRIVATE, 0x90},
    };
    Open(VC_MPEG4, AC_NONE, 1400);
    std::vector<uint8_t> data = Ramp(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameType);
        capture.records.clear();
        ASSERT_EQ(Send(c.frameType, 40, data), MUXORA_OK);
        std::vector<Record> packets = Packets();
        ASSERT_EQ(packets.size(), 3u);
        const uint32_t sizes[] = {1400, 1400, 200};
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < 3; ++i) {
            const std::vector<uint8_t>& b = packets[i].bytes;
            EXPECT_EQ(packets[i].type, c.dataType);
            EXPECT_EQ(b.size(), 12 + sizes[i]);  // multiples of 4: no padding
            EXPECT_EQ(b[0], c.byte0);
            EXPECT_EQ(b[1], (i == 2 ? 0x80 : 0) | c.payloadType);
            EXPECT_EQ(Be32(b, 4), 3600u);
            joined.insert(joined.end(), b.begin() + 12, b.end());
        }
        EXPECT_EQ(joined, data);
    }
}

// Two failures are told apart: a frame too short to hold a four-byte start code is a precondition
// error, while one that is long enough but has no start code, or a codec this target does not
// carry, is unsupported. In every case nothing is emitted, the header record included.
TEST_F(RtpPackerTest, RefusedFrames) {
    struct Case {
        const char* name;
        uint32_t videoCodec, frameType, infoCodec;
        std::vector<uint8_t> frame;
        uint32_t result;
    };
    const Case cases[] = {
        {"H.264 shorter than a start code", VC_H264, FRAME_P, 0, {0, 0, 1}, MUXORA_E_PRECONDITION},
        {"H.264 without a start code", VC_H264, FRAME_P, 0, {0, 1, 0, 0x41, 5},
         MUXORA_E_SUPPORT},
        {"device video found as such", VC_DEVICE, FRAME_P, VC_DEVICE, {0, 0, 0, 1, 0x41},
         MUXORA_E_SUPPORT},
        {"Motion JPEG video", VC_MJPEG, FRAME_P, 0, {0xFF, 0xD8, 0xFF, 0xD9}, MUXORA_E_SUPPORT},
        {"MPEG-2 video", VC_MPEG2, FRAME_P, 0, {0, 0, 1, 0}, MUXORA_E_SUPPORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpPacker p;
        Capture cap;
        ASSERT_EQ(p.Init(), MUXORA_OK);
        auto header = MakeMediaInfo(SF_PS, c.videoCodec, AC_NONE);
        p.SetMediaInfo(header.data(), 1400);
        p.RegisterOutputCallback(&Capture::Callback, cap.user());
        p.Start(STAGE_RUNNING);
        FrameInfo info = MakeFrame(c.frameType, 0);
        info.videoCodec = c.infoCodec;
        EXPECT_EQ(p.InputFrame(c.frame.data(), static_cast<uint32_t>(c.frame.size()), &info),
                  c.result);
        EXPECT_TRUE(cap.records.empty());
    }
}

// The null checks work before Init, and a null file name is reported as a bad parameter ahead of
// the answer that this packer writes no files.
TEST_F(RtpPackerTest, StageOperations) {
    EXPECT_EQ(packer.SetMediaInfo(nullptr, 1400), MUXORA_E_PARA);
    EXPECT_EQ(packer.UpdateMediaInfo(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(packer.OpenTargetFile(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(packer.OpenTargetFile("out.rtp"), MUXORA_E_SUPPORT);
    EXPECT_EQ(packer.SwitchTargetFile("out.rtp"), MUXORA_E_SUPPORT);
    Open(VC_H264, AC_NONE, 1400);
    EXPECT_EQ(packer.InputFrame(nullptr, 0, nullptr), MUXORA_E_PARA);
    // A corrected header keeps the pack size and gets the RTP format.
    auto header = MakeMediaInfo(SF_PS, VC_MPEG4, AC_NONE);
    ASSERT_EQ(packer.UpdateMediaInfo(header.data()), MUXORA_OK);
    // The update arrives before the first frame, so the one header record already shows MPEG-4.
    // The data has no start codes and would be refused as H.264; as MPEG-4 it leaves in pieces of
    // 1400 and 100 bytes.
    ASSERT_EQ(Send(FRAME_P, 0, Ramp(1500)), MUXORA_OK);
    ASSERT_EQ(capture.records.size(), 3u);
    EXPECT_EQ(capture.records[0].bytes[8], SF_RTP);
    EXPECT_EQ(capture.records[0].bytes[10], VC_MPEG4);
    EXPECT_EQ(capture.records[1].bytes.size(), 12u + 1400);
}

// Both limits, 512 and 8192, are accepted, and the values just outside them fall back. At 8192 the
// first piece is only 8180 bytes, since the 12-byte header has to fit into the same 8192.
TEST_F(RtpPackerTest, PackSizeOutsideItsRangeFallsBackTo5120) {
    struct Case {
        uint32_t packSize, firstPiece;
    };
    const Case cases[] = {{511, 5120}, {512, 512}, {8192, 8180}, {8193, 5120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packSize);
        RtpPacker p;
        Capture cap;
        ASSERT_EQ(p.Init(), MUXORA_OK);
        auto header = MakeMediaInfo(SF_PS, VC_MPEG4, AC_NONE);
        p.SetMediaInfo(header.data(), c.packSize);
        p.RegisterOutputCallback(&Capture::Callback, cap.user());
        p.Start(STAGE_RUNNING);
        FrameInfo info = MakeFrame(FRAME_P, 0);
        // With 9000 bytes even the largest piece leaves a remainder, so at least two packets
        // follow the header record.
        std::vector<uint8_t> frame = Ramp(9000);
        ASSERT_EQ(p.InputFrame(frame.data(), 9000, &info), MUXORA_OK);
        ASSERT_GE(cap.records.size(), 3u);
        EXPECT_EQ(cap.records[1].bytes.size(), 12 + c.firstPiece);
    }
}

TEST_F(RtpPackerTest, PacketsNeverExceedTheBufferAtTheLargestPackSize) {
    Open(VC_H264, AC_G711U, 8192);
    std::vector<uint8_t> big = Nal(0x65, 20000);
    // With the 12-byte header this unit would need 8197 bytes, so it has to be fragmented although
    // 8185 is below the pack size.
    std::vector<uint8_t> near = Nal(0x41, 8185);  // fits the pack size, not one packet
    ASSERT_EQ(Send(FRAME_P, 0, H264Frame({big, near})), MUXORA_OK);
    std::vector<uint8_t> rebuilt;
    std::vector<std::vector<uint8_t>> units;
    for (const Record& r : Packets()) {
        ASSERT_LE(r.bytes.size(), 8192u);
        ASSERT_EQ(r.bytes[12] & 0x1F, 28);  // both units are fragmented
        uint32_t pad = (r.bytes[0] & 0x20) ? r.bytes.back() : 0;
        // The start bit opens a new unit, whose header byte is put together from the top three
        // bits of the FU indicator and the type in the FU header; the end bit completes it.
        if (r.bytes[13] & 0x80) rebuilt = {static_cast<uint8_t>((r.bytes[12] & 0xE0) |
                                                                (r.bytes[13] & 0x1F))};
        rebuilt.insert(rebuilt.end(), r.bytes.begin() + 14, r.bytes.end() - pad);
        if (r.bytes[13] & 0x40) units.push_back(rebuilt);
    }
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0], big);
    EXPECT_EQ(units[1], near);

    // An audio frame is never fragmented: one that cannot fit is refused whole.
    capture.records.clear();
    // The header and 8180 bytes fill 8192 exactly; one byte more is an overflow and leaves no
    // packet behind.
    EXPECT_EQ(Send(FRAME_AUDIO, 0, Ramp(8180)), MUXORA_OK);
    EXPECT_EQ(Send(FRAME_AUDIO, 0, Ramp(8181)), MUXORA_E_OVERFLOW);
    ASSERT_EQ(Packets().size(), 1u);
    EXPECT_EQ(Packets()[0].bytes.size(), 8192u);
}

}  // namespace
}  // namespace muxora::testing::rtptest
