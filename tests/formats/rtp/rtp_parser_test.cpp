/*
 * Feeds hand-built RTP packets to an RtpParser and checks the frames a recording packer receives
 * from it: their bytes, type and time stamp. The H.264 tests cover sequence numbers, aggregated
 * and fragmented NAL units, parameter sets and refused frames, and one test also runs MPEG-4,
 * MPEG-2 and device video. In most tests Open picks the codec, then Video sends one payload under
 * the fixture's running sequence number, so changing that number between calls simulates a loss.
 * Frames pile up in the sink, so the expected counts are cumulative until a test clears them.
 */
#include "formats/rtp/rtp_parser.h"

#include <gtest/gtest.h>

#include "formats/rtp/rtp_parser_fixture.h"

namespace muxora::testing::rtptest {
namespace {

// The low five bits of a NAL header give the unit type: 0x67 is 7 (SPS), 0x68 is 8 (PPS), 0x06 is
// 6 (SEI), 0x65 is 5 (IDR) and 0x41 is 1 (non-IDR slice). The tests below rely on these positions,
// so a changed sample stream fails here first.
TEST_F(RtpParserTest, FixtureHoldsTheExpectedAccessUnits) {
    Cif cif;
    ASSERT_EQ(cif.units.size(), 6u);
    EXPECT_EQ(cif.sps()[0], 0x67);
    EXPECT_EQ(cif.pps()[0], 0x68);
    EXPECT_EQ(cif.units[0][2][0], 0x06);
    EXPECT_EQ(cif.idr()[0], 0x65);
    EXPECT_EQ(cif.p1()[0], 0x41);
}

TEST_F(RtpParserTest, SequenceWrapContinuesAndAGapDropsTheBrokenFrame) {
    Open(VC_H264);
    Cif cif;
    // 65534, 65535, 0: one frame of SPS, PPS and IDR; then a P frame.
    sequence = 65534;
    EXPECT_EQ(Video(kTs40, false, cif.sps()), MUXORA_OK);
    EXPECT_EQ(Video(kTs40, false, cif.pps()), MUXORA_OK);
    EXPECT_EQ(Video(kTs40, true, cif.idr()), MUXORA_OK);
    EXPECT_EQ(Video(2 * kTs40, true, cif.p1()), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames[0].data, AnnexB({cif.sps(), cif.pps(), cif.idr()}));
    EXPECT_EQ(sink.frames[0].info.frameType, FRAME_I);
    EXPECT_EQ(sink.frames[0].info.width, 352u);
    EXPECT_EQ(sink.frames[0].info.height, 288u);
    EXPECT_EQ(sink.frames[1].data, AnnexB({cif.p1()}));
    EXPECT_EQ(sink.frames[1].info.frameType, FRAME_P);
    EXPECT_EQ(sink.frames[1].info.timeStamp, 80u);

    // 10, then 12: the rest of that frame is dropped, the next frame is whole.
    sink.frames.clear();
    sequence = 10;
    std::vector<uint8_t> fuStart = {0x7C, 0x81}, fuEnd = {0x5C, 0x41};
    Append(fuStart, Ramp(50, 1));
    Append(fuEnd, Ramp(50, 2));
    EXPECT_EQ(Video(3 * kTs40, false, fuStart), MUXORA_OK);
    // Video has already moved on from 10 to 11, so this skips 11 and the end fragment goes out as
    // 12. Its marker must not release the half-built frame. The P frame after it is 13, in
    // sequence again, and passes.
    ++sequence;
    EXPECT_EQ(Video(3 * kTs40, true, fuEnd), MUXORA_OK);
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(Video(4 * kTs40, true, cif.p1()), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].data, AnnexB({cif.p1()}));
}

TEST_F(RtpParserTest, FirstPacketOfARunMayCarryAnySequenceNumber) {
    Open(VC_H264);
    Cif cif;
    sequence = 4321;  // not the 0 first expected; the time stamp is the frame's own, 0
    EXPECT_EQ(Video(0, false, cif.sps()), MUXORA_OK);
    EXPECT_EQ(Video(0, true, cif.idr()), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].data, AnnexB({cif.sps(), cif.idr()}));
}

TEST_F(RtpParserTest, FuARunsRebuildTheNalUnit) {
    Open(VC_H264);
    Cif cif;
    const std::vector<uint8_t>& idr = cif.idr();
    // S, middle, E: FU indicator NRI from the header, type 28.
    uint8_t indicator = static_cast<uint8_t>((idr[0] & 0xE0) | 28);
    // Integer division leaves a remainder, which the last part takes: 100 bytes after the header
    // would split into 33, 33 and 34.
    size_t third = (idr.size() - 1) / 3;
    std::vector<uint8_t> parts[3];
    const uint8_t headers[3] = {0x85, 0x05, 0x45};
    // The NAL header is not sent as data. It has to be rebuilt from the top three bits of the
    // indicator and the low five of the FU header: 0x60 | 0x05 gives 0x65.
    size_t from = 1;
    for (int i = 0; i < 3; ++i) {
        size_t to = i == 2 ? idr.size() : from + third;
        parts[i] = {indicator, headers[i]};
        parts[i].insert(parts[i].end(), idr.begin() + from, idr.begin() + to);
        from = to;
    }
    EXPECT_EQ(Video(kTs40, false, cif.sps()), MUXORA_OK);
    EXPECT_EQ(Video(kTs40, false, cif.pps()), MUXORA_OK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Video(kTs40, i == 2, parts[i]), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].data, AnnexB({cif.sps(), cif.pps(), idr}));

    // S and E together: appended as a continuation, without a start code.
    std::vector<uint8_t> both = {0x5C, 0xC1, 0xAA, 0xBB};
    EXPECT_EQ(Video(2 * kTs40, false, cif.p1()), MUXORA_OK);
    EXPECT_EQ(Video(2 * kTs40, true, both), MUXORA_OK);
    // The expected bytes are the P slice followed directly by AA BB; neither a start code nor a
    // rebuilt 0x41 header stands between them.
    ASSERT_EQ(sink.frames.size(), 2u);
    std::vector<uint8_t> expected = AnnexB({cif.p1()});
    Append(expected, {0xAA, 0xBB});
    EXPECT_EQ(sink.frames[1].data, expected);
}

// The packet with the marker bit completes a frame: the frame reaches the
// packer within that call, and not before.
TEST_F(RtpParserTest, AFrameGoesOnWithThePacketThatCarriesTheMarker) {
    Cif cif;
    const std::vector<uint8_t>& idr = cif.idr();
    const uint8_t indicator = static_cast<uint8_t>((idr[0] & 0xE0) | 28);
    const size_t half = idr.size() / 2;
    std::vector<uint8_t> fuStart = {indicator, static_cast<uint8_t>(0x80 | (idr[0] & 0x1F))};
    fuStart.insert(fuStart.end(), idr.begin() + 1, idr.begin() + static_cast<long>(half));
    std::vector<uint8_t> fuEnd = {indicator, static_cast<uint8_t>(0x40 | (idr[0] & 0x1F))};
    fuEnd.insert(fuEnd.end(), idr.begin() + static_cast<long>(half), idr.end());
    // An I-VOP (vop_coding_type 00) in two packets.
    std::vector<uint8_t> vop = {0x00, 0x00, 0x01, 0xB6, 0x10};
    Append(vop, Ramp(600));
    const std::vector<uint8_t> vopStart(vop.begin(), vop.begin() + 300), vopEnd(vop.begin() + 300, vop.end());
    struct Case {
        const char* name;
        uint32_t videoCodec, payloadType;
        bool descriptors;  // MPEG-2 and device video wait for them
        std::vector<std::vector<uint8_t>> packets;  // the last one with the marker
        std::vector<uint8_t> frame;
    };
    // MPEG-2: RFC 2250 header, picture type 1 (I) in byte 2.
    const Case cases[] = {
        {"H.264, parameter sets and an FU-A", VC_H264, 96, false, {cif.sps(), cif.pps(), fuStart, fuEnd},
         AnnexB({cif.sps(), cif.pps(), idr})},
        {"MPEG-4", VC_MPEG4, 96, false, {vopStart, vopEnd}, vop},
        {"MPEG-2", VC_MPEG2, 32, true, {{0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0xAA, 0xBB}},
         {0, 0, 1, 0, 0xAA, 0xBB}},
        {"device video", VC_DEVICE, 113, true, {{0x03, 0x10, 9, 9}, {9, 9, 9, 9}}, {0x03, 0x10, 9, 9, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stop comes before the clear because it can hand on a frame left unfinished by the
        // previous case, which would upset the counts below.
        parser.Stop();
        sink.frames.clear();
        Open(c.videoCodec);
        if (c.descriptors) FeedDescriptors(MakeFrame(FRAME_I, 0));
        for (size_t k = 0; k < c.packets.size(); ++k) {
            const bool marker = k + 1 == c.packets.size();
            ASSERT_EQ(Video(kTs40, marker, c.packets[k], c.payloadType), MUXORA_OK) << "packet " << k;
            ASSERT_EQ(sink.frames.size(), marker ? 1u : 0u) << "packet " << k;
        }
        // For MPEG-2 the four header bytes of each packet are gone: 00 00 01 00 from the first and
        // AA BB from the second remain. Device video keeps its payloads whole, simply joined.
        EXPECT_EQ(sink.frames[0].data, c.frame);
        EXPECT_EQ(sink.frames[0].info.frameType, FRAME_I);
        EXPECT_EQ(sink.frames[0].info.timeStamp, 40u);
    }
}

TEST_F(RtpParserTest, ParameterSetsWaitForTheirPicture) {
    struct Case {
        const char* name;
        uint32_t spsTs, ppsTs;
    };
    // At 90 ticks per millisecond the second case puts the SPS at 38 ms and the PPS at 39 ms. The
    // frame must still carry the 40 ms of its IDR picture.
    const Case cases[] = {
        {"marker on each, same time stamp", kTs40, kTs40},
        {"time stamps of their own", kTs40 - 2 * 90, kTs40 - 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser and sink for each case, so parameter sets held from one case cannot
        // complete the picture of the next.
        ConnectedParser connected(MakeMediaInfo(SF_RTP, VC_H264));
        RtpParser& p = connected.parser;
        RecordingPacker& out = connected.sink;
        Cif cif;
        uint16_t seq = 0;
        // Sets the marker on each packet, so neither a marker nor a new time stamp may send
        // parameter sets out alone. The sequence number rises by one per call, which keeps loss
        // handling out of the test.
        auto feed = [&](uint32_t ts, const std::vector<uint8_t>& payload) {
            auto packet = RtpPacket(96, true, seq++, ts, payload);
            return p.InputData(0, packet.data(), static_cast<uint32_t>(packet.size()));
        };
        EXPECT_EQ(feed(c.spsTs, cif.sps()), MUXORA_OK);
        EXPECT_EQ(feed(c.ppsTs, cif.pps()), MUXORA_OK);
        EXPECT_TRUE(out.frames.empty());
        EXPECT_EQ(feed(kTs40, cif.idr()), MUXORA_OK);
        ASSERT_EQ(out.frames.size(), 1u);
        EXPECT_EQ(out.frames[0].data, AnnexB({cif.sps(), cif.pps(), cif.idr()}));
        EXPECT_EQ(out.frames[0].info.frameType, FRAME_I);
        EXPECT_EQ(out.frames[0].info.timeStamp, 40u);
    }
}

TEST_F(RtpParserTest, RefusedFrameIsNotSentAgainWithTheNext) {
    Open(VC_H264);
    Cif cif;
    EXPECT_EQ(Video(kTs40, true, cif.p1()), MUXORA_E_PRECONDITION);  // before any I frame
    EXPECT_EQ(Video(2 * kTs40, true, cif.sps()), MUXORA_OK);
    EXPECT_EQ(Video(2 * kTs40, true, cif.idr()), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].data, AnnexB({cif.sps(), cif.idr()}));

    sink.frameResult = MUXORA_E_SUPPORT;  // the packer refuses the next frame
    EXPECT_EQ(Video(3 * kTs40, true, cif.p1()), MUXORA_E_SUPPORT);
    sink.frameResult = MUXORA_OK;
    EXPECT_EQ(Video(4 * kTs40, true, cif.p1()), MUXORA_OK);
    // The sink records a frame even when it refuses it, hence three: the IDR frame, the refused P
    // frame and the accepted one. The last must hold one P slice, not two.
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.frames[2].data, AnnexB({cif.p1()}));
}

TEST_F(RtpParserTest, StapAUnitsAreStoredOneByOne) {
    Open(VC_H264);
    Cif cif;
    std::vector<uint8_t> stap = {0x78};
    // The const reference makes all three addresses pointers to const; a braced list in a
    // range-for needs one common element type.
    const Cif& c = cif;
    for (const std::vector<uint8_t>* unit : {&c.sps(), &c.pps(), &c.units[0][2]}) {
        stap.push_back(static_cast<uint8_t>(unit->size() >> 8));
        stap.push_back(static_cast<uint8_t>(unit->size()));
        Append(stap, *unit);
    }
    EXPECT_EQ(Video(kTs40, false, stap), MUXORA_OK);
    EXPECT_EQ(Video(kTs40, true, cif.idr()), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 1u);
    // The SEI unit was in the aggregate too, but is not in the frame.
    EXPECT_EQ(sink.frames[0].data, AnnexB({cif.sps(), cif.pps(), cif.idr()}));
    // A size past the payload ends the frame being built.
    std::vector<uint8_t> broken = {0x78, 0x00, 0x40, 0x67};
    // The broken aggregate announces 0x0040, 64 bytes, with only one left. The call still returns
    // MUXORA_OK, but the whole P slice stored before it is lost too, so the count stays at 1.
    EXPECT_EQ(Video(2 * kTs40, false, cif.p1()), MUXORA_OK);
    EXPECT_EQ(Video(2 * kTs40, true, broken), MUXORA_OK);
    EXPECT_EQ(sink.frames.size(), 1u);
}

TEST_F(RtpParserTest, ProfileExtensionValueDropsNalHeaderAndGoesToScrambling) {
    Open(VC_H264);
    std::vector<uint8_t> nal = Nal(0x65, 40);
    // X bit; profile 0x4000, two words, first byte 0x80, byte 5 high nibble 3.
    std::vector<uint8_t> payload = {0x40, 0x00, 0x00, 0x02, 0x80, 0, 0, 0, 0, 0x3F, 0, 0};
    Append(payload, nal);
    // The first RTP byte 0x90 is version 2 plus the X bit. Two extension words are 8 bytes, so the
    // NAL unit starts after 12 bytes of payload, and byte 5 of those 8, 0x3F, yields scrambling 3.
    ASSERT_EQ(Feed(RtpPacket(96, true, 0, kTs40, payload, 0x90)), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].info.frameType, FRAME_I);
    EXPECT_EQ(sink.frames[0].info.scrambling, 3u);
    std::vector<uint8_t> expected = {0, 0, 0, 1};
    expected.insert(expected.end(), nal.begin() + 1, nal.end());
    EXPECT_EQ(sink.frames[0].data, expected);
}

}  // namespace
}  // namespace muxora::testing::rtptest
