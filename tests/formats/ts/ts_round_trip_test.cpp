// Streams through whole transforms of the public interface: program stream to
// transport stream and back, and transport stream to transport stream, fed
// in pieces of many sizes; the frames found at each end must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZTLMuxora.h"
#include "formats/ps/ps_parser.h"
#include "formats/ps/ps_test_util.h"
#include "formats/ts/ts_test_util.h"

namespace muxora {
namespace {

using testing::Bytes;
using testing::RecordedFrame;

// Device pictures at 40 ms with a G.711 frame after each; the device time
// moves a second per picture, so a frame shows whose time it carries.
std::vector<testing::InputFrameRecord> DeviceStreamFrames() {
    std::vector<testing::InputFrameRecord> frames;
    const auto units = testing::LoadAccessUnits("h264_nob");
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t ms = 5000 + static_cast<uint32_t>(i) * 40;
        FrameInfo info = testing::VideoFrameInfo(units[i].frameType, 100 + static_cast<uint32_t>(i), ms);
        info.width = 160;  // as the SPS says, which the parsers read
        info.height = 120;
        info.second = static_cast<uint32_t>(i) % 60;
        frames.push_back({info, units[i].bytes});
        frames.push_back({testing::AudioFrameInfo(ms), testing::Pattern(320, static_cast<uint32_t>(i))});
    }
    return frames;
}

// One transform through the exports; the output without its header record,
// which comes back in `header`.
Bytes Convert(const void* sourceHeader, uint32_t target, const Bytes& input, size_t piece,
              Bytes* header = nullptr) {
    TransformParams params{sourceHeader, MUXORA_HEADER_SIZE, target, 5120};
    MUXORA_HANDLE handle = nullptr;
    EXPECT_EQ(ZTL_MUXORA_Create(&handle, &params), MUXORA_OK);
    testing::Capture capture;
    EXPECT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(handle, &testing::Capture::Callback,
                                                    capture.user()), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Start(handle, nullptr, nullptr), MUXORA_OK);
    for (size_t at = 0; at < input.size(); at += piece) {
        const size_t n = input.size() - at < piece ? input.size() - at : piece;
        EXPECT_EQ(ZTL_MUXORA_InputData(handle, INPUT_STREAM, input.data() + at,
                                       static_cast<uint32_t>(n)), MUXORA_OK);
    }
    EXPECT_EQ(ZTL_MUXORA_Stop(handle), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Release(handle), MUXORA_OK);
    if (header != nullptr && !capture.records.empty() &&
        capture.records.front().type == OUTPUT_HEADER) {
        *header = capture.records.front().bytes;
    }
    return capture.Stream();
}

struct Split {
    std::vector<RecordedFrame> video, audio;
};
Split ByKind(const std::vector<RecordedFrame>& frames) {
    Split s;
    for (const auto& f : frames) (f.info.frameType == FRAME_AUDIO ? s.audio : s.video).push_back(f);
    return s;
}

// The bytes with every start code made three bytes long: the transport
// stream parser gives the units before the first slice four-byte ones.
Bytes ThreeByteStartCodes(const Bytes& frame) {
    Bytes out;
    out.reserve(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) {
        if (frame[i] == 0 && i + 3 < frame.size() && frame[i + 1] == 0 && frame[i + 2] == 0 &&
            frame[i + 3] == 1) {
            continue;
        }
        out.push_back(frame[i]);
    }
    return out;
}

// Frame for frame: bytes, type, number, size, time since the first frame and
// the device time. The transport stream carries the device time in the PMT
// before each I frame, so read from it a picture shows its group's time.
void ExpectSameFrames(const std::vector<RecordedFrame>& a, const std::vector<RecordedFrame>& b,
                      bool groupTime, const std::string& what) {
    const Split x = ByKind(a);
    const Split y = ByKind(b);
    ASSERT_EQ(y.video.size(), x.video.size()) << what;
    ASSERT_EQ(y.audio.size(), x.audio.size()) << what;
    ASSERT_FALSE(x.video.empty()) << what;
    for (size_t i = 0; i < x.audio.size(); ++i) {
        EXPECT_EQ(y.audio[i].data, x.audio[i].data) << what << " audio " << i;
    }
    const uint32_t t0x = x.video[0].info.timeStamp;
    const uint32_t t0y = y.video[0].info.timeStamp;
    const FrameInfo* group = nullptr;
    for (size_t i = 0; i < x.video.size(); ++i) {
        const FrameInfo& q = y.video[i].info;
        if (x.video[i].info.frameType == FRAME_I) group = &x.video[i].info;
        ASSERT_NE(group, nullptr) << what;
        const FrameInfo& p = x.video[i].info;
        const FrameInfo& t = groupTime ? *group : p;
        EXPECT_EQ(ThreeByteStartCodes(y.video[i].data), ThreeByteStartCodes(x.video[i].data))
            << what << " frame " << i;
        EXPECT_EQ(q.frameType, p.frameType) << what << " frame " << i;
        EXPECT_EQ(q.frameNumber, p.frameNumber) << what << " frame " << i;
        EXPECT_EQ(q.timeStamp - t0y, p.timeStamp - t0x) << what << " frame " << i;
        EXPECT_EQ(q.width, p.width) << what;
        EXPECT_EQ(q.height, p.height) << what;
        EXPECT_EQ(q.companyMark, p.companyMark) << what;
        EXPECT_EQ(q.descriptorVersion, p.descriptorVersion) << what;
        EXPECT_EQ(q.privateByte, p.privateByte) << what;
        EXPECT_EQ(q.frameInterval, p.frameInterval) << what;
        const uint32_t want[] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond};
        const uint32_t got[] = {q.year, q.month, q.day, q.hour, q.minute, q.second, q.millisecond};
        for (size_t k = 0; k < 7; ++k) EXPECT_EQ(got[k], want[k]) << what << " frame " << i << " field " << k;
    }
}

TEST(TsRoundTrip, ProgramStreamToTransportStreamAndBack) {
    const MediaInfoHeader psHeader = testing::PsTestHeader(VC_H264, AC_G711A);
    const Bytes ps = testing::PackProgramStream(psHeader, DeviceStreamFrames());
    const auto fromPs = testing::ParseProgramStream(ps);
    for (size_t piece : {1, 188, 1000, 4096, 1 << 20}) {
        const std::string what = "pieces of " + std::to_string(piece);
        Bytes tsHeader;
        const Bytes ts = Convert(&psHeader, SF_TS, ps, piece, &tsHeader);
        ASSERT_EQ(tsHeader.size(), MUXORA_HEADER_SIZE) << what;
        EXPECT_EQ(tsHeader[8], SF_TS) << what;
        const auto fromTs = testing::ParseTs(ts);
        ExpectSameFrames(fromPs, fromTs, true, what + ", PS to TS");

        // Back in a program stream, the device time of the I frames is all
        // the transport stream kept, and all the program stream needs.
        const Bytes back = Convert(tsHeader.data(), SF_PS, ts, piece);
        ExpectSameFrames(fromPs, testing::ParseProgramStream(back), false, what + ", PS to TS to PS");

        const Bytes again = Convert(tsHeader.data(), SF_TS, ts, piece);
        ExpectSameFrames(fromTs, testing::ParseTs(again), false, what + ", TS to TS");
    }
}

}  // namespace
}  // namespace muxora
