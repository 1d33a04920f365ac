// Whole transforms through the exports: program stream to RTP and back, and
// transport stream to RTP and back; the frames at both ends must agree.
#include <gtest/gtest.h>

#include <string>

#include "formats/rtp/rtp_stream_support.h"
#include "formats/ts/ts_test_util.h"

namespace muxora::testing::rtptest {
namespace {

struct Output {
    // Stays empty when no header record arrives, which is why the tests check its size before they
    // pass it on as the next source header.
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> records;  // data records, one per callback
};

// One transform through the exports, fed one input piece per call.
Output Convert(const void* sourceHeader, uint32_t target,
               const std::vector<std::vector<uint8_t>>& pieces) {
    // The last value, 1400, is the size that the packet length check in the program stream test is
    // built on; change the two together.
    TransformParams params{sourceHeader, MUXORA_HEADER_SIZE, target, 1400};
    MUXORA_HANDLE handle = nullptr;
    EXPECT_EQ(ZTL_MUXORA_Create(&handle, &params), MUXORA_OK);
    Capture capture;
    EXPECT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(handle, &Capture::Callback, capture.user()),
              MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Start(handle, nullptr, nullptr), MUXORA_OK);
    for (const auto& piece : pieces) {
        ZTL_MUXORA_InputData(handle, INPUT_STREAM, piece.data(),
                             static_cast<uint32_t>(piece.size()));
    }
    EXPECT_EQ(ZTL_MUXORA_Stop(handle), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Release(handle), MUXORA_OK);
    Output out;
    // The records are sorted after Stop and Release, so output delivered during those calls is
    // included. Header records are kept apart from the data; if several arrive, the last one
    // stays.
    for (const Record& r : capture.records) {
        if (r.type == OUTPUT_HEADER) {
            out.header = r.bytes;
        } else {
            out.records.push_back(r.bytes);
        }
    }
    return out;
}

// Leaves the header record out, so the parsers get nothing but stream data.
std::vector<uint8_t> Joined(const Output& out) {
    std::vector<uint8_t> all;
    for (const auto& r : out.records) Append(all, r);
    return all;
}

// The picture's NAL units with four-byte start codes; RTP carries no access
// unit delimiters and SEI.
std::vector<uint8_t> Pictures(const std::vector<uint8_t>& frame) {
    return AnnexB(NalUnits(frame), true);
}

void ExpectSameFrames(const std::vector<RecordedFrame>& a, const std::vector<RecordedFrame>& b,
                      const std::string& what) {
    // Both checks end the comparison at once: the loop indexes b by a's positions, and with two
    // empty lists it would pass without comparing anything.
    ASSERT_EQ(b.size(), a.size()) << what;
    ASSERT_FALSE(a.empty());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(what + ", frame " + std::to_string(i));
        const FrameInfo& p = a[i].info;
        const FrameInfo& q = b[i].info;
        ASSERT_EQ(q.frameType, p.frameType);
        // Times are compared as distances from the first frame, since a conversion may move the
        // start of the clock. Frames at 1000 and 1040 ms agree with frames at 0 and 40 ms. The
        // subtraction is unsigned, so it also holds across a 32-bit wrap.
        EXPECT_EQ(q.timeStamp - b[0].info.timeStamp, p.timeStamp - a[0].info.timeStamp);
        if (p.frameType == FRAME_AUDIO) {
            EXPECT_EQ(b[i].data, a[i].data);
            continue;
        }
        EXPECT_TRUE(Pictures(b[i].data) == Pictures(a[i].data));
        EXPECT_EQ(q.width, p.width);
        EXPECT_EQ(q.height, p.height);
        EXPECT_EQ(q.companyMark, p.companyMark);
        EXPECT_EQ(q.descriptorVersion, p.descriptorVersion);
        EXPECT_EQ(q.privateByte, p.privateByte);
        EXPECT_EQ(q.frameInterval, p.frameInterval);
        const uint32_t want[] = {p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond};
        const uint32_t got[] = {q.year, q.month, q.day, q.hour, q.minute, q.second, q.millisecond};
        // The arrays are copied into vectors because EXPECT_EQ on the arrays themselves would
        // compare addresses instead of the seven values.
        EXPECT_EQ(std::vector<uint32_t>(got, got + 7), std::vector<uint32_t>(want, want + 7));
    }
}

TEST(RtpTransform, ProgramStreamToRtpAndBack) {
    const MediaInfoHeader psHeader = PsTestHeader(VC_H264, AC_G711A);
    const std::vector<uint8_t> ps = PackProgramStream(psHeader, DeviceFrames());
    const auto fromPs = ParseProgramStream(ps);
    ASSERT_EQ(fromPs.size(), 60u);  // 30 pictures, 30 audio frames

    Output rtp = Convert(&psHeader, SF_RTP, {ps});
    ASSERT_EQ(rtp.header.size(), MUXORA_HEADER_SIZE);
    EXPECT_EQ(rtp.header[8], SF_RTP);
    // The limit is the 12-byte RTP header, the 1400 bytes set in Convert and 4 bytes more, 1416 in
    // all.
    for (const auto& packet : rtp.records) ASSERT_LE(packet.size(), 12u + 1400 + 4);

    // One packet per call, as they would arrive.
    Output back = Convert(rtp.header.data(), SF_PS, rtp.records);
    ExpectSameFrames(fromPs, ParseProgramStream(Joined(back)), "PS to RTP to PS");
}

TEST(RtpTransform, TransportStreamToRtpAndBack) {
    const MediaInfoHeader psHeader = PsTestHeader(VC_H264, AC_G711A);
    const std::vector<uint8_t> ps = PackProgramStream(psHeader, DeviceFrames());
    Output ts = Convert(&psHeader, SF_TS, {ps});
    ASSERT_EQ(ts.header.size(), MUXORA_HEADER_SIZE);
    // The reference is the transport stream after the first conversion, not the program stream, so
    // a difference found at the end comes from the way through RTP.
    const auto fromTs = ParseTs(Joined(ts));
    ASSERT_EQ(fromTs.size(), 60u);

    // The whole transport stream goes in as one piece, while the way back below gets one packet
    // per call. The header record of each step describes the input of the next.
    Output rtp = Convert(ts.header.data(), SF_RTP, {Joined(ts)});
    ASSERT_EQ(rtp.header.size(), MUXORA_HEADER_SIZE);
    Output back = Convert(rtp.header.data(), SF_TS, rtp.records);
    ExpectSameFrames(fromTs, ParseTs(Joined(back)), "TS to RTP to TS");
}

}  // namespace
}  // namespace muxora::testing::rtptest
