/*
 * Feeds small hand-built frames of several codecs to AnalyzeVideoFrame and checks its return code
 * and the frame type, size and rate it writes. The three codec tests list their frames as
 * FrameCase rows and pass them to ExpectAnalysis, which gives each row a zeroed record, so a 0
 * left there means the call stored no such value. One further test reuses a record over two calls,
 * since a frame without a sequence header must leave the earlier size in place.
 */
#include "codec/video_analysis.h"

#include <gtest/gtest.h>

#include <vector>

#include "ZTLMuxora.h"
#include "codec/h264_test_streams.h"
#include "codec/mpeg4_test_streams.h"

namespace muxora {
namespace {

using namespace muxora::estest;

// 45 macroblocks of 16 pixels give a width of 720, and 30 map units give 480 lines. The rate is
// timeScale / (2 * unitsInTick), so 60000 / 2002 or about 29.97 frames a second; the factor 2 is
// there because an H.264 tick counts fields.
SpsFields Ntsc720() {
    SpsFields f;
    f.widthMbs = 45;
    f.heightMapUnits = 30;
    f.vui = f.timing = true;
    f.unitsInTick = 1001;
    f.timeScale = 60000;
    return f;
}

SliceFields Slice(uint32_t nalType, uint32_t sliceType, bool threeByteStart = false) {
    SliceFields f;
    f.nalType = nalType;
    f.sliceType = sliceType;
    f.threeByteStart = threeByteStart;
    return f;
}

// One frame and what its analysis must give. Rows that fail expect frameType 0, the value the
// zeroed record started with.
struct FrameCase {
    const char* name;
    std::vector<uint8_t> frame;
    uint32_t result;
    uint16_t frameType;
    bool sized;  // the frame carries a sequence header that gives the size and rate below
};

// Checks the record after failed calls too: a frame can be refused for want of a picture and still
// have delivered its size, so sized does not follow from result.
void ExpectAnalysis(uint32_t codec, const std::vector<FrameCase>& cases, uint16_t width, uint16_t height,
                    float frameRate) {
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        VideoFrameAnalysis a{};
        EXPECT_EQ(AnalyzeVideoFrame(codec, c.frame.data(), c.frame.size(), &a), c.result);
        EXPECT_EQ(a.frameType, c.frameType);
        EXPECT_EQ(a.width, c.sized ? width : 0);
        EXPECT_EQ(a.height, c.sized ? height : 0);
        EXPECT_FLOAT_EQ(a.frameRate, c.sized ? frameRate : 0.0f);
    }
}

TEST(AnalyzeVideoFrame, H264TakesSizeFromSpsAndTypeFromFirstSlice) {
    const std::vector<uint8_t> sps = SpsUnit(Ntsc720());
    const std::vector<FrameCase> cases = {
        {"AUD SPS PPS non-IDR I slice", Join({AudUnit(), sps, PpsUnit(), SliceUnit(Slice(1, 7))}),
         MUXORA_OK, ANALYSIS_FRAME_P, true},
        {"SPS PPS IDR", Join({sps, PpsUnit(), SliceUnit(Slice(5, 7))}), MUXORA_OK, ANALYSIS_FRAME_I, true},
        {"B slice", Join({AudUnit(), SliceUnit(Slice(1, 6))}), MUXORA_OK, ANALYSIS_FRAME_B, false},
        {"IDR after a three-byte start code", Join({sps, PpsUnit(), SliceUnit(Slice(5, 7, true))}),
         MUXORA_OK, ANALYSIS_FRAME_I, true},
        {"parameter sets only", Join({sps, PpsUnit()}), MUXORA_E_SUPPORT, 0, true},
        {"three-byte start at the front", SliceUnit(Slice(5, 7, true)), MUXORA_OK, ANALYSIS_FRAME_I,
         false},
        {"no start code at the front", {0, 1, 0, 0, 1, 0x65, 0x88}, MUXORA_E_PARA, 0, false},
        {"four bytes", {0, 0, 0, 1}, MUXORA_E_PARA, 0, false},
    };
    ExpectAnalysis(VC_H264, cases, 720, 480, 60000.0f / 2002.0f);
}

TEST(AnalyzeVideoFrame, KeepsWhatEarlierFramesGave) {
    VideoFrameAnalysis a{};
    std::vector<uint8_t> key = Join({SpsUnit(Ntsc720()), PpsUnit(), SliceUnit(Slice(5, 7))});
    ASSERT_EQ(AnalyzeVideoFrame(VC_H264, key.data(), key.size(), &a), MUXORA_OK);
    // A lone P slice (type 5) brings no SPS, so 720x480 can only come from the record the key
    // frame filled.
    std::vector<uint8_t> next = SliceUnit(Slice(1, 5));
    ASSERT_EQ(AnalyzeVideoFrame(VC_H264, next.data(), next.size(), &a), MUXORA_OK);
    EXPECT_EQ(a.frameType, ANALYSIS_FRAME_P);
    EXPECT_EQ(a.width, 720);
    EXPECT_EQ(a.height, 480);
}

TEST(AnalyzeVideoFrame, Mpeg4TakesSizeFromVolAndTypeFromVop) {
    VolFields vol;
    vol.width = 352;
    vol.height = 288;
    vol.resolution = 30000;
    vol.fixedRate = true;
    vol.increment = 1001;
    // A height of 16 makes this VOL fail to parse, which ends the analysis with MUXORA_E_PARA
    // although an I-VOP follows.
    VolFields tooSmall;
    tooSmall.height = 16;
    const std::vector<FrameCase> cases = {
        {"VOS VOL I-VOP", Join({VosUnit(), VolUnit(vol), VopUnit(0)}), MUXORA_OK, ANALYSIS_FRAME_I, true},
        {"P-VOP", VopUnit(1), MUXORA_OK, ANALYSIS_FRAME_P, false},
        {"B-VOP", VopUnit(2), MUXORA_OK, ANALYSIS_FRAME_B, false},
        {"S-VOP", Join({VolUnit(vol), VopUnit(3)}), MUXORA_E_SUPPORT, 0, true},
        {"VOL that does not parse", Join({VolUnit(tooSmall), VopUnit(0)}), MUXORA_E_PARA, 0, false},
        {"no VOP", Join({VosUnit(), VolUnit(vol)}), MUXORA_E_SUPPORT, 0, true},
        {"VOP start code without its type byte", {0, 0, 1, 0xB6}, MUXORA_E_SUPPORT, 0, false},
        {"no start code", {0, 1, 0xB6, 0x00, 0x00}, MUXORA_E_PARA, 0, false},
    };
    // The rate is resolution / increment without the halving of H.264: 30000 / 1001, about 29.97.
    ExpectAnalysis(VC_MPEG4, cases, 352, 288, 30000.0f / 1001.0f);
}

// MPEG-2 (and MPEG-1) video: size and rate from the sequence header, the
// type from picture_coding_type of the first picture header.
TEST(AnalyzeVideoFrame, Mpeg2TakesSizeFromSequenceHeaderAndTypeFromPicture) {
    // 720x576, aspect 2, frame_rate_code 3 (25 Hz), then a bit rate.
    const std::vector<uint8_t> sequence = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0xFF, 0xFF, 0xE0};
    const std::vector<uint8_t> gop = {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00};
    // The ten bits of temporal_reference fill the first byte and the top two bits of the second,
    // so the three-bit type sits at bits 5 to 3: type 2 gives 0x10 and type 3 gives 0x18.
    auto picture = [](uint8_t codingType) {
        // temporal_reference 0, picture_coding_type, vbv_delay; a slice.
        return std::vector<uint8_t>{0, 0, 1, 0x00, 0x00, static_cast<uint8_t>(codingType << 3), 0xFF,
                                    0xF8, 0, 0, 1, 0x01, 0x12, 0x34};
    };
    const std::vector<FrameCase> cases = {
        {"sequence, GOP, I picture", Join({sequence, gop, picture(1)}), MUXORA_OK, ANALYSIS_FRAME_I, true},
        {"P picture", picture(2), MUXORA_OK, ANALYSIS_FRAME_P, false},
        {"B picture", picture(3), MUXORA_OK, ANALYSIS_FRAME_B, false},
        {"D picture", picture(4), MUXORA_E_SUPPORT, 0, false},
        {"sequence header only", sequence, MUXORA_E_SUPPORT, 0, true},
        {"picture header cut short", {0, 0, 1, 0x00, 0x00}, MUXORA_E_SUPPORT, 0, false},
    };
    ExpectAnalysis(VC_MPEG2, cases, 720, 576, 25.0f);
}

TEST(AnalyzeVideoFrame, DeviceMotionJpegAndOtherCodecs) {
    std::vector<uint8_t> device(20, 0);
    const struct {
        uint32_t codec;
        uint8_t first, second;
        size_t length;
        uint32_t result;
        uint16_t frameType;
    } cases[] = {
        {VC_DEVICE, 0x03, 0x10, 20, MUXORA_OK, ANALYSIS_FRAME_I},
        {VC_DEVICE, 0x04, 0x10, 20, MUXORA_OK, ANALYSIS_FRAME_P},
        {VC_DEVICE, 0x05, 0x10, 20, MUXORA_OK, ANALYSIS_FRAME_B},
        {VC_DEVICE, 0x10, 0x03, 20, MUXORA_E_SUPPORT, 0},  // the word is little-endian
        {VC_DEVICE, 0x03, 0x10, 19, MUXORA_E_PARA, 0},
        {VC_MJPEG, 0xFF, 0xD8, 2, MUXORA_OK, ANALYSIS_FRAME_I},
        {VC_MPEG2, 0x00, 0x00, 20, MUXORA_E_SUPPORT, 0},
        {0x1234, 0x00, 0x00, 20, MUXORA_E_SUPPORT, 0},
    };
    for (const auto& c : cases) {
        // The two leading bytes are written next, so a row's length must be at least 2.
        std::vector<uint8_t> frame(c.length, 0);
        frame[0] = c.first;
        frame[1] = c.second;
        VideoFrameAnalysis a{};
        EXPECT_EQ(AnalyzeVideoFrame(c.codec, frame.data(), frame.size(), &a), c.result) << c.codec;
        EXPECT_EQ(a.frameType, c.frameType) << c.codec;
    }
    VideoFrameAnalysis a{};
    // Each of these calls breaks one argument alone, with the others usable.
    EXPECT_EQ(AnalyzeVideoFrame(VC_MJPEG, nullptr, 10, &a), MUXORA_E_PARA);
    EXPECT_EQ(AnalyzeVideoFrame(VC_MJPEG, device.data(), 0, &a), MUXORA_E_PARA);
    EXPECT_EQ(AnalyzeVideoFrame(VC_MJPEG, device.data(), device.size(), nullptr), MUXORA_E_PARA);
}

}  // namespace
}  // namespace muxora
