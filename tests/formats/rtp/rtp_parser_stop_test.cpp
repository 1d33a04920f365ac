// Stop before the marker of the last frame: what was assembled from whole
// units goes on, a unit cut short or a frame broken by a lost packet does
// not.
#include <gtest/gtest.h>

#include "formats/rtp/rtp_parser_fixture.h"

namespace muxora::testing::rtptest {
namespace {

struct Packet {
    uint32_t ts;
    bool marker;
    std::vector<uint8_t> payload;
    uint16_t lostBefore = 0;  // sequence numbers skipped in front of it
};

struct ExpectedFrame {
    std::vector<uint8_t> bytes;
    uint32_t frameType;
    uint32_t timeStamp;
};

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) Append(out, p);
    return out;
}

// FU-A fragments of one NAL unit (RFC 6184, 5.8): start, middles, end.
std::vector<std::vector<uint8_t>> FuA(const std::vector<uint8_t>& nal, size_t pieces) {
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | 28);
    const size_t step = (nal.size() - 1 + pieces - 1) / pieces;
    std::vector<std::vector<uint8_t>> out;
    for (size_t from = 1; from < nal.size(); from += step) {
        const size_t to = std::min(nal.size(), from + step);
        uint8_t fu = nal[0] & 0x1F;
        if (from == 1) fu |= 0x80;
        if (to == nal.size()) fu |= 0x40;
        std::vector<uint8_t> p = {indicator, fu};
        p.insert(p.end(), nal.begin() + static_cast<long>(from), nal.begin() + static_cast<long>(to));
        out.push_back(p);
    }
    return out;
}

std::vector<uint8_t> StapA(std::initializer_list<std::vector<uint8_t>> units) {
    std::vector<uint8_t> out = {0x78};  // F 0, NRI 3, type 24
    for (const auto& u : units) {
        out.push_back(static_cast<uint8_t>(u.size() >> 8));
        out.push_back(static_cast<uint8_t>(u.size()));
        Append(out, u);
    }
    return out;
}

TEST_F(RtpParserTest, StopHandsOnTheWholeUnitsOfTheLastFrame) {
    Cif cif;
    const auto idrFu = FuA(cif.idr(), 3);
    const auto p1Fu = FuA(cif.p1(), 2);
    const std::vector<uint8_t> sps = cif.sps(), pps = cif.pps(), idr = cif.idr(), p1 = cif.p1();
    const std::vector<uint8_t> idrFrame = AnnexB({sps, pps, idr});
    // A second slice of the IDR picture, cut short.
    const auto sliceFu = FuA(Nal(0x65, 90), 3);

    // MPEG-4: a GOV header and an I-VOP (vop_coding_type 00), each packet
    // beginning with its start code; then the VOP cut over two packets.
    const std::vector<uint8_t> gov = Joined({{0, 0, 1, 0xB3}, Ramp(4)});
    const std::vector<uint8_t> vop = Joined({{0, 0, 1, 0xB6, 0x10}, Ramp(300)});
    const std::vector<uint8_t> vopHead(vop.begin(), vop.begin() + 120), vopTail(vop.begin() + 120, vop.end());

    // MPEG-2 (RFC 2250): byte 2 holds B 0x10, E 0x08 and the picture type (1 I).
    const std::vector<uint8_t> slices = Joined({{0, 0, 1, 0x00}, Ramp(40), {0, 0, 1, 0x01}, Ramp(60)});
    const std::vector<uint8_t> mpeg2Whole = Joined({{0, 0, 0x19, 0}, slices});
    const std::vector<uint8_t> mpeg2Begins = Joined({{0, 0, 0x11, 0}, slices});
    const std::vector<uint8_t> mpeg2Ends = Joined({{0, 0, 0x09, 0}, Ramp(30)});

    // JPEG (RFC 2435): offset, type 1, Q 50, 320 x 240.
    auto jpeg = [](uint32_t offset, size_t n) {
        return Joined({{0, static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
                        static_cast<uint8_t>(offset), 1, 50, 40, 30},
                       Ramp(n)});
    };

    struct Case {
        const char* name;
        uint32_t videoCodec, payloadType;
        bool descriptors;  // MPEG-2 and device video wait for them
        std::vector<Packet> packets;
        std::vector<ExpectedFrame> frames;  // all frames, those before Stop too
    };
    const Case cases[] = {
        {"H.264 single NAL units", VC_H264, 96, false,
         {{kTs40, false, sps}, {kTs40, false, pps}, {kTs40, false, idr}},
         {{idrFrame, FRAME_I, 40}}},
        {"H.264 STAP-A", VC_H264, 96, false,
         {{kTs40, false, StapA({sps, pps})}, {kTs40, false, StapA({idr})}},
         {{idrFrame, FRAME_I, 40}}},
        {"H.264 FU-A run that reached its end bit", VC_H264, 96, false,
         {{kTs40, false, sps}, {kTs40, false, pps}, {kTs40, false, idrFu[0]}, {kTs40, false, idrFu[1]},
          {kTs40, false, idrFu[2]}},
         {{idrFrame, FRAME_I, 40}}},
        {"H.264 FU-A without its end behind whole units", VC_H264, 96, false,
         {{kTs40, false, sps}, {kTs40, false, pps}, {kTs40, false, idr}, {kTs40, false, sliceFu[0]},
          {kTs40, false, sliceFu[1]}},
         {{idrFrame, FRAME_I, 40}}},
        {"H.264 P frame, whole NAL unit before an FU-A without its end", VC_H264, 96, false,
         {{kTs40, false, sps}, {kTs40, false, pps}, {kTs40, true, idr}, {2 * kTs40, false, p1},
          {2 * kTs40, false, sliceFu[0]}},
         {{idrFrame, FRAME_I, 40}, {AnnexB({p1}), FRAME_P, 80}}},
        {"H.264 FU-A without its end, nothing whole", VC_H264, 96, false,
         {{kTs40, false, sps}, {kTs40, false, pps}, {kTs40, true, idr}, {2 * kTs40, false, p1Fu[0]}},
         {{idrFrame, FRAME_I, 40}}},
        {"H.264 gap inside the frame", VC_H264, 96, false,
         {{kTs40, false, sps}, {kTs40, false, pps, 1}, {kTs40, false, idr}},
         {}},
        {"H.264 gap in front of the frame's first packet", VC_H264, 96, false,
         {{kTs40, false, sps}, {kTs40, false, pps}, {kTs40, true, idr}, {2 * kTs40, false, p1, 1}},
         {{idrFrame, FRAME_I, 40}}},
        {"H.264 frame with its marker", VC_H264, 96, false,
         {{kTs40, false, sps}, {kTs40, false, pps}, {kTs40, true, idr}},
         {{idrFrame, FRAME_I, 40}}},
        {"MPEG-4 packets of whole units", VC_MPEG4, 96, false,
         {{kTs40, false, gov}, {kTs40, false, vop}},
         {{Joined({gov, vop}), FRAME_I, 40}}},
        {"MPEG-4 VOP cut over packets", VC_MPEG4, 96, false,
         {{kTs40, false, gov}, {kTs40, false, vopHead}, {kTs40, false, vopTail}},
         {}},
        {"MPEG-2 packets of whole slices", VC_MPEG2, 32, true,
         {{kTs40, false, mpeg2Whole}, {kTs40, false, mpeg2Whole}},
         {{Joined({slices, slices}), FRAME_I, 40}}},
        {"MPEG-2 slice cut over packets", VC_MPEG2, 32, true,
         {{kTs40, false, mpeg2Begins}, {kTs40, false, mpeg2Ends}},
         {}},
        {"device video", VC_DEVICE, 113, true,
         {{kTs40, false, {0x03, 0x10, 9, 9}}, {kTs40, false, {9, 9, 9, 9}}},
         {}},
        {"JPEG without its last fragment", VC_MJPEG, 26, false,
         {{kTs40, false, jpeg(0, 200)}, {kTs40, false, jpeg(200, 200)}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.frames.clear();
        Open(c.videoCodec);
        if (c.descriptors) FeedDescriptors(MakeFrame(FRAME_I, 0));
        for (const Packet& p : c.packets) {
            sequence = static_cast<uint16_t>(sequence + p.lostBefore);
            ASSERT_EQ(Video(p.ts, p.marker, p.payload, c.payloadType), MUXORA_OK);
        }
        ASSERT_EQ(parser.Stop(), MUXORA_OK);
        ASSERT_EQ(sink.frames.size(), c.frames.size());
        for (size_t k = 0; k < c.frames.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(sink.frames[k].data, c.frames[k].bytes);
            EXPECT_EQ(sink.frames[k].info.frameType, c.frames[k].frameType);
            EXPECT_EQ(sink.frames[k].info.timeStamp, c.frames[k].timeStamp);
        }
        // A second Stop has nothing left to hand on.
        ASSERT_EQ(parser.Stop(), MUXORA_OK);
        EXPECT_EQ(sink.frames.size(), c.frames.size());
    }
}

// The packer's answer to the last frame: a failed write is Stop's answer,
// a refusal of the one frame is not.
TEST_F(RtpParserTest, StopReportsAFailedWriteOfTheLastFrame) {
    Cif cif;
    const uint32_t answers[] = {MUXORA_E_FILE, MUXORA_E_SUPPORT};
    for (uint32_t answer : answers) {
        SCOPED_TRACE(answer);
        Open(VC_H264);
        EXPECT_EQ(Video(kTs40, false, cif.sps()), MUXORA_OK);
        EXPECT_EQ(Video(kTs40, false, cif.idr()), MUXORA_OK);
        sink.frameResult = answer;
        EXPECT_EQ(parser.Stop(), answer == MUXORA_E_FILE ? answer : MUXORA_OK);
        sink.frameResult = MUXORA_OK;
    }
}

}  // namespace
}  // namespace muxora::testing::rtptest
