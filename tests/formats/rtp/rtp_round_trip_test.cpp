// Frames through RtpPacker and back through RtpParser; broken and random
// packets; the parser's stage operations.
#include <gtest/gtest.h>

#include "formats/rtp/rtp_parser_fixture.h"

namespace muxora::testing::rtptest {
namespace {

struct Chain {
    RtpPacker packer;
    RtpParser parser;
    RecordingPacker sink;
    Capture capture;

    void Open(uint32_t videoCodec, uint32_t audioCodec, uint32_t packSize) {
        ASSERT_EQ(packer.Init(), MUXORA_OK);
        ASSERT_EQ(parser.Init(), MUXORA_OK);
        auto header = MakeMediaInfo(SF_PS, videoCodec, audioCodec);
        packer.SetMediaInfo(header.data(), packSize);
        packer.RegisterOutputCallback(&Capture::Callback, capture.user());
        packer.Start(STAGE_RUNNING);
        header[8] = SF_RTP;
        parser.SetMediaInfo(header.data(), SF_PS);
        parser.SetTargetPacker(&sink);
        sink.Start(STAGE_RUNNING);
        parser.Start(STAGE_RUNNING);
    }
    // Packs one frame and hands its packets to the parser.
    uint32_t Send(FrameInfo info, const std::vector<uint8_t>& frame) {
        capture.records.clear();
        uint32_t rc = packer.InputFrame(frame.data(), static_cast<uint32_t>(frame.size()), &info);
        if (rc != MUXORA_OK) return rc;
        for (const Record& r : capture.records) {
            if (r.type == OUTPUT_HEADER) continue;
            rc = parser.InputData(0, r.bytes.data(), static_cast<uint32_t>(r.bytes.size()));
            if (rc != MUXORA_OK) return rc;
        }
        return MUXORA_OK;
    }
};

FrameInfo Described(uint32_t type, uint32_t ms) {
    FrameInfo info = MakeFrame(type, ms);
    info.year = 2025, info.month = 7, info.day = 14, info.hour = 8, info.minute = 30;
    info.second = 0, info.millisecond = 500;
    info.companyMark = 0x515A, info.descriptorVersion = 1, info.privateByte = 7;
    info.width = 352, info.height = 288, info.videoAttribute = 1;
    return info;
}

TEST(RtpRoundTrip, H264AudioAndPrivateFramesComeBackFrameForFrame) {
    for (uint32_t packSize : {512u, 1400u, 8192u}) {
        SCOPED_TRACE(packSize);
        Chain chain;
        chain.Open(VC_H264, AC_G711A, packSize);
        auto units = AccessUnits(ReadRtpData("cif_main.h264"));
        ASSERT_EQ(units.size(), 6u);
        struct Sent {
            uint32_t type, ms;
            std::vector<uint8_t> data;
        };
        std::vector<Sent> sent;
        for (size_t i = 0; i < units.size(); ++i) {
            uint32_t ms = static_cast<uint32_t>(40 * i + 1000);
            uint32_t type = HasIdr(units[i]) ? FRAME_I : FRAME_P;
            // Three-byte start codes in front of the SEI and the IDR slice.
            std::vector<uint8_t> frame = AnnexB(units[i]);
            ASSERT_EQ(chain.Send(Described(type, ms), frame), MUXORA_OK);
            // SEI units sent whole are left out; fragmented ones stay.
            std::vector<std::vector<uint8_t>> kept;
            for (const auto& u : units[i]) {
                if ((u[0] & 0x1F) != 6 || u.size() > packSize) kept.push_back(u);
            }
            sent.push_back({type, ms, AnnexB(kept)});
            std::vector<uint8_t> audio = Ramp(160, static_cast<uint8_t>(i));
            ASSERT_EQ(chain.Send(Described(FRAME_AUDIO, ms + 20), audio), MUXORA_OK);
            sent.push_back({FRAME_AUDIO, ms + 20, audio});
        }
        std::vector<uint8_t> priv = {0, 3, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_EQ(chain.Send(Described(FRAME_PRIVATE, 1300), priv), MUXORA_OK);
        sent.push_back({FRAME_PRIVATE, 1300, priv});

        // The last video frame is out once its marker packet arrived.
        ASSERT_EQ(chain.sink.frames.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            const RecordedFrame& got = chain.sink.frames[i];
            EXPECT_EQ(got.info.frameType, sent[i].type);
            EXPECT_EQ(got.info.timeStamp, sent[i].ms);
            EXPECT_TRUE(got.data == sent[i].data) << got.data.size() << " " << sent[i].data.size();
            if (sent[i].type == FRAME_AUDIO || sent[i].type == FRAME_PRIVATE) continue;
            EXPECT_EQ(got.info.width, 352u);
            EXPECT_EQ(got.info.height, 288u);
            EXPECT_FLOAT_EQ(got.info.frameInterval, 40.0f);
            EXPECT_EQ(got.info.companyMark, 0x515Au);
            EXPECT_EQ(got.info.privateByte, 7u);
            EXPECT_EQ(got.info.year, 2025u);
            EXPECT_EQ(got.info.hour, 8u);
            EXPECT_EQ(got.info.second, 0u);
        }
        // Device time: the I frame's own, P frames move on by 40 ms each.
        EXPECT_EQ(chain.sink.frames[0].info.millisecond, 500u);
        EXPECT_EQ(chain.sink.frames[2].info.millisecond, 540u);
        EXPECT_EQ(chain.sink.frames[4].info.millisecond, 580u);
    }
}

TEST(RtpRoundTrip, Mpeg4FramesComeBackWithTheirVolProperties) {
    // A VOL of 352 x 288 at 25 frames a second, then an I-VOP and a P-VOP.
    const std::vector<uint8_t> vol = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09,
                                      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0x84,
                                      0x40, 0x06, 0x88, 0x28, 0x81, 0x21, 0x8F};
    Chain chain;
    chain.Open(VC_MPEG4, AC_NONE, 512);
    std::vector<uint8_t> iFrame = vol;
    Append(iFrame, {0x00, 0x00, 0x01, 0xB6, 0x10});
    Append(iFrame, Ramp(1500));
    std::vector<uint8_t> pFrame = {0x00, 0x00, 0x01, 0xB6, 0x50};
    Append(pFrame, Ramp(700));
    FrameInfo i = Described(FRAME_I, 0);
    i.width = 0, i.height = 0;  // no size in the descriptor: the VOL tells it
    ASSERT_EQ(chain.Send(i, iFrame), MUXORA_OK);
    FrameInfo p = Described(FRAME_P, 40);
    ASSERT_EQ(chain.Send(p, pFrame), MUXORA_OK);
    ASSERT_EQ(chain.sink.frames.size(), 2u);
    EXPECT_EQ(chain.sink.frames[0].data, iFrame);
    EXPECT_EQ(chain.sink.frames[0].info.frameType, FRAME_I);
    EXPECT_EQ(chain.sink.frames[1].data, pFrame);
    EXPECT_EQ(chain.sink.frames[1].info.frameType, FRAME_P);
}

TEST_F(RtpParserTest, Mpeg2AndDeviceFramesWaitForBothDescriptors) {
    struct Case {
        const char* name;
        uint32_t videoCodec, payloadType;
        std::vector<uint8_t> iPayload, pPayload;
        std::vector<uint8_t> iFrame;
    };
    // RFC 2250 header: temporal reference, picture type in byte 2.
    const Case cases[] = {
        {"MPEG-2", VC_MPEG2, 32, {0, 0, 1, 0, 0, 0, 1, 0, 0xAA}, {0, 1, 2, 0, 0, 0, 1, 0, 0xBB},
         {0, 0, 1, 0, 0xAA}},
        {"device video", VC_DEVICE, 113, {0x03, 0x10, 9, 9, 9}, {0x04, 0x10, 8, 8, 8},
         {0x03, 0x10, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpParser p;
        RecordingPacker out;
        ASSERT_EQ(p.Init(), MUXORA_OK);
        auto header = MakeMediaInfo(SF_RTP, c.videoCodec);
        p.SetMediaInfo(header.data(), SF_PS);
        p.SetTargetPacker(&out);
        out.Start(STAGE_RUNNING);
        p.Start(STAGE_RUNNING);
        uint16_t seq = 0;
        auto video = [&](uint32_t ts, const std::vector<uint8_t>& payload) {
            auto packet = RtpPacket(c.payloadType, true, seq++, ts, payload);
            return p.InputData(0, packet.data(), static_cast<uint32_t>(packet.size()));
        };
        EXPECT_EQ(video(kTs40, c.iPayload), MUXORA_E_PRECONDITION);
        // The refused frame is gone: the next I frame is delivered alone.
        RtpPacker packer;
        Capture capture;
        packer.Init();
        auto packHeader = MakeMediaInfo(SF_PS, VC_MPEG4);
        packer.SetMediaInfo(packHeader.data(), 1400);
        packer.RegisterOutputCallback(&Capture::Callback, capture.user());
        packer.Start(STAGE_RUNNING);
        FrameInfo info = MakeFrame(FRAME_I, 0);
        info.width = 720, info.height = 576, info.bFrameCount = 1;
        uint8_t byte = 0;
        packer.InputFrame(&byte, 1, &info);
        for (int k : {1, 2}) {
            auto& b = capture.records[k].bytes;
            ASSERT_EQ(p.InputData(0, b.data(), static_cast<uint32_t>(b.size())), MUXORA_OK);
        }
        EXPECT_EQ(video(2 * kTs40, c.iPayload), MUXORA_OK);
        EXPECT_EQ(video(3 * kTs40, c.pPayload), MUXORA_OK);
        ASSERT_EQ(out.frames.size(), 2u);
        EXPECT_EQ(out.frames[0].data, c.iFrame);
        EXPECT_EQ(out.frames[0].info.frameType, FRAME_I);
        EXPECT_EQ(out.frames[0].info.width, 720u);
        EXPECT_EQ(out.frames[0].info.height, 576u);
        EXPECT_EQ(out.frames[1].info.frameType, FRAME_P);
        EXPECT_EQ(out.frames[1].info.frameNumber, out.frames[0].info.frameNumber + 1);
    }
}

// A whole B frame goes on after an I frame, a P frame, an audio frame or
// other B frames, beyond the announced count, which it carries.
TEST_F(RtpParserTest, BFramesGoOnAfterAnyFrame) {
    Open(VC_DEVICE, AC_G711U);
    FrameInfo described = MakeFrame(FRAME_I, 0);
    described.bFrameCount = 2;
    FeedDescriptors(described);
    const std::vector<uint8_t> i = {0x03, 0x10, 1, 1}, p = {0x04, 0x10, 2, 2}, b = {0x05, 0x10, 3, 3};
    const std::vector<const std::vector<uint8_t>*> video = {&i, &b, &p, &b, &b, &b, &p, nullptr, &b};
    uint32_t ts = kTs40;
    for (const std::vector<uint8_t>* payload : video) {
        if (payload == nullptr) {
            EXPECT_EQ(Feed(RtpPacket(0, true, 0, ts / 90 * 8, {1, 2})), MUXORA_OK);
        } else {
            EXPECT_EQ(Video(ts, true, *payload, 113), MUXORA_OK) << ts / kTs40;
        }
        ts += kTs40;
    }
    std::vector<uint32_t> types, numbers;
    for (const RecordedFrame& f : sink.frames) {
        types.push_back(f.info.frameType);
        if (f.info.frameType != FRAME_AUDIO) {
            numbers.push_back(f.info.frameNumber);
            EXPECT_EQ(f.info.bFrameCount, 2u);
        }
    }
    EXPECT_EQ(types, (std::vector<uint32_t>{FRAME_I, FRAME_B, FRAME_P, FRAME_B, FRAME_B, FRAME_B,
                                            FRAME_P, FRAME_AUDIO, FRAME_B}));
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(RtpParserTest, BrokenPacketsAreDroppedQuietly) {
    Open(VC_H264);
    Cif cif;
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        uint32_t result;
        bool counted;  // takes a video sequence number
        bool discards;
    };
    std::vector<uint8_t> csrcShort = RtpPacket(96, true, 1, kTs40, {0x65});
    csrcShort[0] = 0x83;  // three CSRCs announced, none there
    std::vector<uint8_t> badPadding = RtpPacket(96, true, 1, kTs40, {0x65, 1, 2, 9});
    badPadding[0] = 0xA0;
    std::vector<uint8_t> longExtension = RtpPacket(96, true, 1, kTs40, {0x40, 0, 0, 9, 0x65}, 0x90);
    const Case cases[] = {
        {"shorter than the fixed header", {0x80, 96, 0, 1, 0, 0}, MUXORA_E_PARA, false, false},
        {"CSRC list past the end", csrcShort, MUXORA_OK, false, true},
        {"padding longer than the payload", badPadding, MUXORA_OK, false, true},
        {"extension past the end", longExtension, MUXORA_OK, false, true},
        {"FU-A of one byte", RtpPacket(96, false, 1, kTs40, {0x7C}), MUXORA_OK, true, true},
        {"empty payload", RtpPacket(96, false, 1, kTs40, {}), MUXORA_E_PRECONDITION, true, true},
        {"payload type above 113", RtpPacket(120, true, 1, kTs40, {1}), MUXORA_E_SUPPORT, false,
         false},
        {"payload type not in use", RtpPacket(50, true, 1, kTs40, {1}), MUXORA_E_SUPPORT, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each begins after the start of a frame, which it must discard.
        sequence = 0;
        ASSERT_EQ(Video(kTs40, false, cif.sps()), MUXORA_OK);
        EXPECT_EQ(Feed(c.packet), c.result);
        sequence = c.counted ? 2 : 1;  // no gap: only the packet itself may discard
        ASSERT_EQ(Video(kTs40, true, cif.idr()), MUXORA_OK);
        ASSERT_EQ(sink.frames.size(), 1u);
        EXPECT_TRUE(sink.frames[0].data == (c.discards ? AnnexB({cif.idr()})
                                                       : AnnexB({cif.sps(), cif.idr()})));
        sink.frames.clear();
        parser.Stop();
        parser.Start(STAGE_RUNNING);
    }
}

TEST(RtpParserFuzz, RandomPacketsNeitherCrashNorOverrun) {
    const uint32_t codecs[] = {VC_H264, VC_MPEG4, VC_MJPEG, VC_MPEG2, VC_DEVICE};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const uint8_t payloadTypes[] = {0, 8, 14, 26, 32, 96, 98, 104, 112, 113};
    for (uint32_t codec : codecs) {
        SCOPED_TRACE(codec);
        RtpParser p;
        RecordingPacker out;
        ASSERT_EQ(p.Init(), MUXORA_OK);
        auto header = MakeMediaInfo(SF_RTP, codec, AC_AAC);
        header[16] = 0x44, header[17] = 0xAC;  // 44100 Hz
        p.SetMediaInfo(header.data(), SF_PS);
        p.SetTargetPacker(&out);
        out.Start(STAGE_RUNNING);
        p.Start(STAGE_RUNNING);
        std::vector<uint8_t> packet;
        for (int i = 0; i < 4000; ++i) {
            packet.resize(12 + next() % 300);
            for (auto& b : packet) b = static_cast<uint8_t>(next());
            packet[0] = static_cast<uint8_t>(0x80 | (packet[0] & 0x3F));
            packet[1] = static_cast<uint8_t>((packet[1] & 0x80) |
                                             payloadTypes[next() % sizeof payloadTypes]);
            packet[2] = static_cast<uint8_t>(i >> 8), packet[3] = static_cast<uint8_t>(i);
            p.InputData(0, packet.data(), static_cast<uint32_t>(packet.size()));
        }
        for (const RecordedFrame& f : out.frames) ASSERT_LE(f.data.size(), 0x200000u + 1024);
    }
}

TEST_F(RtpParserTest, StageOperations) {
    uint32_t percent = 0;
    EXPECT_EQ(parser.SetMediaInfo(nullptr, SF_PS), MUXORA_E_PARA);
    EXPECT_EQ(parser.OpenSourceFile("x.rtp"), MUXORA_E_SUPPORT);
    EXPECT_EQ(parser.GetPercent(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(parser.GetPercent(&percent), MUXORA_E_STOP);
    Open(VC_H264);
    EXPECT_EQ(parser.GetPercent(&percent), MUXORA_E_SUPPORT);
    EXPECT_EQ(percent, 0xFFFFFFFFu);

    // Stop hands on the P frame still held and forgets the I frame: after a
    // restart P frames wait for a new one.
    Cif cif;
    ASSERT_EQ(Video(kTs40, true, cif.idr()), MUXORA_OK);
    ASSERT_EQ(Video(2 * kTs40, false, cif.p1()), MUXORA_OK);
    ASSERT_EQ(parser.Stop(), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames[1].info.frameType, FRAME_P);
    EXPECT_EQ(Video(3 * kTs40, true, cif.p1()), MUXORA_E_STOP);
    parser.Start(STAGE_RUNNING);
    sequence = 0;  // expected again from 0
    EXPECT_EQ(Video(4 * kTs40, true, cif.p1()), MUXORA_E_PRECONDITION);
    EXPECT_EQ(Video(5 * kTs40, true, cif.idr()), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.frames[2].info.frameNumber, 1u);  // the count starts again
}

}  // namespace
}  // namespace muxora::testing::rtptest
