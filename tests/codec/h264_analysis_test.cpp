/*
 * Checks the H.264 parsers mostly against units made by hand, so that each expected value follows
 * from the fields or bytes put in. SpsUnit and SliceUnit turn a struct of fields into a whole
 * unit; a case changes a few fields from the defaults, which describe a 96 x 64 picture. The same
 * SPS goes to the full reader and, with a shorter start code, to the basic one, and the tables say
 * where their answers differ. Classification and start codes use literal bytes, and the reorder
 * depth uses two streams from the test data.
 */
#include "support/test_files.h"
#include "codec/h264_analysis.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/h264_test_streams.h"

namespace muxora {
namespace {

using namespace muxora::estest;

// The SPS with its four-byte start code cut to three (for the basic reader).
std::vector<uint8_t> ThreeByteStart(std::vector<uint8_t> unit) {
    // Dropping the first zero turns 00 00 00 01 67 into 00 00 01 67. The unit is taken by value,
    // so the caller keeps its four-byte form. It must not be empty.
    unit.erase(unit.begin());
    return unit;
}

TEST(ParseH264Sps, ReadsFieldsOfHandMadeSequenceParameterSets) {
    SpsFields baseline;
    SpsFields interlaced;
    interlaced.frameMbsOnly = false;
    // Map units cover two fields here: 9 x 2 x 16 = 288 lines.
    interlaced.heightMapUnits = 9;
    SpsFields ntsc;
    ntsc.vui = ntsc.timing = ntsc.aspectRatio = true;
    // The rate is time_scale / (2 x num_units_in_tick): 60000 / 2002 is about 29.97.
    ntsc.unitsInTick = 1001;
    ntsc.timeScale = 60000;
    SpsFields zeroTick = ntsc;
    // A rate cannot be computed from a zero tick. The parser is expected to report 25 for it, but
    // 0 for a set that carries no timing.
    zeroTick.unitsInTick = 0;
    SpsFields vuiNoTiming = ntsc;
    vuiNoTiming.timing = false;
    SpsFields pal = ntsc;
    pal.unitsInTick = 1000;
    pal.timeScale = 50000;
    SpsFields high;
    // From profile 100 on, SpsRbsp writes chroma format, bit depths and scaling lists ahead of the
    // size, so the size comes out right only if the parser steps over them exactly.
    high.profileIdc = 100;
    high.scalingMatrix = true;
    high.picOrderCntType = 0;
    high.log2MaxFrameNumMinus4 = 5;
    high.cropping = true;
    high.crop[0] = high.crop[1] = high.crop[2] = 0;
    high.crop[3] = 4;  // 1088 lines cropped to 1080
    high.widthMbs = 120;
    high.heightMapUnits = 68;
    SpsFields high444 = high;
    high444.profileIdc = 244;
    // 4:4:4 has 12 scaling lists instead of 8 and crops in single lines: 1088 - 4 = 1084.
    high444.chromaFormatIdc = 3;
    SpsFields pocCycle16;
    pocCycle16.picOrderCntType = 1;
    pocCycle16.pocCycle = 16;
    SpsFields pocCycle15 = pocCycle16;
    pocCycle15.pocCycle = 15;

    const struct {
        const char* name;
        SpsFields fields;
        uint32_t width, height, interlaced;
        float frameRate;
        uint32_t log2MaxFrameNumMinus4;
        // The basic reader's answer for the same set. It refuses both high profile sets and the
        // cycle of 16, which the full reader accepts; its size is compared only where it returns
        // 1.
        int basicResult;
    } cases[] = {
        {"baseline, no VUI", baseline, 96, 64, 0, 0.0f, 0, 1},
        {"field coding doubles map units", interlaced, 96, 288, 1, 0.0f, 0, 1},
        {"1001 / 60000", ntsc, 96, 64, 0, 60000.0f / 2002.0f, 0, 1},
        {"num_units_in_tick 0", zeroTick, 96, 64, 0, 25.0f, 0, 1},
        {"VUI without timing", vuiNoTiming, 96, 64, 0, 0.0f, 0, 1},
        {"1000 / 50000", pal, 96, 64, 0, 25.0f, 0, 1},
        {"high with scaling matrix, cropped", high, 1920, 1080, 0, 0.0f, 5, 0},
        // CropUnitY is 1 for 4:4:4 (ISO/IEC 14496-10, 7.4.2.1.1)
        {"high 4:4:4 with twelve lists, cropped", high444, 1920, 1084, 0, 0.0f, 5, 0},
        {"order count cycle of 16", pocCycle16, 96, 64, 0, 0.0f, 0, 0},
        {"order count cycle of 15", pocCycle15, 96, 64, 0, 0.0f, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> unit = SpsUnit(c.fields);
        H264SpsInfo info;
        ASSERT_EQ(ParseH264Sps(unit.data(), unit.size(), &info), 1);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.interlaced, c.interlaced);
        EXPECT_FLOAT_EQ(info.frameRate, c.frameRate);
        EXPECT_EQ(info.log2MaxFrameNumMinus4, c.log2MaxFrameNumMinus4);

        std::vector<uint8_t> basicUnit = ThreeByteStart(unit);
        H264PictureSize size;
        EXPECT_EQ(ParseH264SpsBasic(basicUnit.data(), basicUnit.size(), &size), c.basicResult);
        if (c.basicResult) {
            EXPECT_EQ(size.width, c.width);
            EXPECT_EQ(size.height, c.height);
            EXPECT_EQ(size.interlaced, c.interlaced);
        }
    }
}

TEST(ParseH264Sps, RemovesEmulationPreventionBeforeReading) {
    // A sample aspect ratio of 0:0 puts 32 zero bits in a row, which the
    // encoder escapes; the timing after them must still be read right.
    SpsFields f;
    f.vui = f.aspectRatio = f.timing = true;
    f.sarWidth = f.sarHeight = 0;
    f.unitsInTick = 1000;
    f.timeScale = 60000;
    std::vector<uint8_t> unit = SpsUnit(f);
    // The 5 bytes are start code and header. Anything beyond them was inserted by
    // AddEmulationPrevention; without this check the test could pass with nothing to remove.
    ASSERT_GT(unit.size(), SpsRbsp(f).size() + 5) << "the case must contain an 03";
    H264SpsInfo info;
    ASSERT_EQ(ParseH264Sps(unit.data(), unit.size(), &info), 1);
    EXPECT_FLOAT_EQ(info.frameRate, 30.0f);
    EXPECT_EQ(info.width, 96u);
}

TEST(ParseH264Sps, FailsOnBadOrTruncatedSets) {
    SpsFields pocType3;
    pocType3.picOrderCntType = 3;
    SpsFields pocCycle17;
    pocCycle17.picOrderCntType = 1;
    pocCycle17.pocCycle = 17;
    for (const SpsFields& f : {pocType3, pocCycle17}) {
        std::vector<uint8_t> unit = SpsUnit(f);
        H264SpsInfo info;
        EXPECT_EQ(ParseH264Sps(unit.data(), unit.size(), &info), 0);
    }
    SpsFields timed;
    timed.vui = timed.timing = true;
    std::vector<uint8_t> unit = SpsUnit(timed);
    // Every cut that ends inside the fields read fails, in exact-size copies.
    for (size_t cut = 0; cut + 2 < unit.size(); ++cut) {
        // At least three bytes are missing. No more than 14 bits follow time_scale (one rate flag,
        // five flag bits, the stop bit and up to seven of padding), so even the longest cut
        // reaches into that field.
        std::vector<uint8_t> shorter(unit.begin(), unit.begin() + cut);
        H264SpsInfo info;
        EXPECT_EQ(ParseH264Sps(shorter.data(), shorter.size(), &info), 0) << cut;
        std::vector<uint8_t> basic = ThreeByteStart(unit);
        // The basic unit is one byte shorter in its start code, so from 4 on, cut - 1 ends both at
        // the same byte: a cut of 7 leaves 67 42 00 behind either start code.
        basic.resize(cut < 4 ? cut : cut - 1);
        H264PictureSize size;
        // Up to a cut of 8 the set ends no later than its level byte, before the parameter set id.
        // Longer cuts are not checked here, because the basic reader does not need the timing at
        // the end.
        if (cut < 9) {
            EXPECT_EQ(ParseH264SpsBasic(basic.data(), basic.size(), &size), 0) << cut;
        }
    }
    H264SpsInfo info;
    EXPECT_EQ(ParseH264Sps(nullptr, 40, &info), 0);
    EXPECT_EQ(ParseH264Sps(unit.data(), unit.size(), nullptr), 0);
}

// Each field at the top of its range in ISO/IEC 14496-10, 7.4.2.1.1, and one
// past it: the set is read at the top and refused as a whole past it.
TEST(ParseH264Sps, RefusesFieldsOutsideTheirRange) {
    using Edit = void (*)(SpsFields&, uint32_t);
    // Each edit also switches on what makes its field present. Bit depths, for example, need
    // profile 110, since SpsRbsp leaves them out below 100 and the value would never reach the
    // parser.
    const struct {
        const char* field;
        Edit set;
        uint32_t top;
        bool basicToo;  // the basic reader reads the field as well
    } cases[] = {
        {"seq_parameter_set_id", [](SpsFields& f, uint32_t v) { f.spsId = v; }, 31, true},
        {"log2_max_frame_num_minus4", [](SpsFields& f, uint32_t v) { f.log2MaxFrameNumMinus4 = v; }, 12, true},
        {"pic_order_cnt_type", [](SpsFields& f, uint32_t v) { f.picOrderCntType = v; }, 2, true},
        {"log2_max_pic_order_cnt_lsb_minus4",
         [](SpsFields& f, uint32_t v) { f.picOrderCntType = 0, f.log2MaxPocLsbMinus4 = v; }, 12, true},
        {"max_num_ref_frames", [](SpsFields& f, uint32_t v) { f.numRefFrames = v; }, 16, true},
        {"chroma_format_idc",
         [](SpsFields& f, uint32_t v) { f.profileIdc = 244, f.chromaFormatIdc = v; }, 3, false},
        {"bit_depth_luma_minus8",
         [](SpsFields& f, uint32_t v) { f.profileIdc = 110, f.bitDepthLumaMinus8 = v; }, 6, false},
        {"bit_depth_chroma_minus8",
         [](SpsFields& f, uint32_t v) { f.profileIdc = 110, f.bitDepthChromaMinus8 = v; }, 6, false},
        {"chroma_sample_loc_type_top_field",
         [](SpsFields& f, uint32_t v) { f.vui = f.chromaLoc = true, f.chromaLocTop = v; }, 5, false},
        {"chroma_sample_loc_type_bottom_field",
         [](SpsFields& f, uint32_t v) { f.vui = f.chromaLoc = true, f.chromaLocBottom = v; }, 5, false},
        // 96 x 64 pictures of 4:2:0: 2 x (left + right) < 96, 2 x (top + bottom) < 64
        {"frame_crop_right_offset",
         [](SpsFields& f, uint32_t v) { f.cropping = true, f.crop[0] = 1, f.crop[1] = v; }, 46, false},
        {"frame_crop_bottom_offset",
         [](SpsFields& f, uint32_t v) { f.cropping = true, f.crop[2] = 1, f.crop[3] = v; }, 30, false},
    };
    for (const auto& c : cases) {
        for (uint32_t value : {c.top, c.top + 1}) {
            SpsFields f;
            c.set(f, value);
            bool inRange = value == c.top;
            std::vector<uint8_t> unit = SpsUnit(f);
            H264SpsInfo info;
            EXPECT_EQ(ParseH264Sps(unit.data(), unit.size(), &info), inRange ? 1 : 0)
                << c.field << " " << value;
            if (inRange) {
                // The crop is taken off, in units of two for 4:2:0.
                const bool right = std::string(c.field) == "frame_crop_right_offset";
                const bool bottom = std::string(c.field) == "frame_crop_bottom_offset";
                // With the right offset at 46, 2 x (1 + 46) = 94 columns go and 2 remain; at 47
                // nothing would be left. The other direction keeps the default crop of SpsFields,
                // 4 on the right or 2 at the bottom, hence 88 columns or 60 lines.
                EXPECT_EQ(info.width, right ? 96u - 2 * 47 : bottom ? 96u - 2 * 4 : 96u) << c.field;
                EXPECT_EQ(info.height, right ? 64u - 2 * 2 : bottom ? 64u - 2 * 31 : 64u) << c.field;
            }
            if (c.basicToo) {
                std::vector<uint8_t> basic = ThreeByteStart(unit);
                H264PictureSize size;
                EXPECT_EQ(ParseH264SpsBasic(basic.data(), basic.size(), &size), inRange ? 1 : 0)
                    << c.field << " " << value;
            }
        }
    }
}

// The unit type is the low five bits of the byte after the start code: 0x65 gives 5, an IDR slice.
// Among type 1 slices just B gets a class of its own, and one whose header is cut off counts as a
// plain slice. A three-byte start code yields no class here, though ParseH264SliceType reads such
// units.
TEST(ClassifyH264Nal, ClassesByTypeAndSliceType) {
    const struct {
        std::vector<uint8_t> unit;
        NalClass expected;
    } cases[] = {
        // first_mb_in_slice ue, then slice_type ue
        {{0, 0, 0, 1, 0x41, 0xA8}, NAL_CLASS_B_SLICE},  // 1 | 010: slice_type 1
        {{0, 0, 0, 1, 0x01, 0x9C}, NAL_CLASS_B_SLICE},  // 1 | 00111: slice_type 6
        {{0, 0, 0, 1, 0x41, 0x47}, NAL_CLASS_B_SLICE},  // 010 | 00111: first_mb 1, slice_type 6
        {{0, 0, 0, 1, 0x41, 0xC0}, NAL_CLASS_SLICE},    // 1 | 1: slice_type 0 (P)
        {{0, 0, 0, 1, 0x41, 0xB8}, NAL_CLASS_SLICE},    // 1 | 011: slice_type 2 (I)
        {{0, 0, 0, 1, 0x41, 0x88}, NAL_CLASS_SLICE},    // 1 | 0001000: slice_type 7 (I)
        {{0, 0, 0, 1, 0x65, 0x88}, NAL_CLASS_IDR},
        {{0, 0, 0, 1, 0x67, 0x42}, NAL_CLASS_SPS},
        {{0, 0, 0, 1, 0x09, 0xF0}, NAL_CLASS_AUD},
        {{0, 0, 0, 1, 0x68, 0xCE}, NAL_CLASS_OTHER},
        {{0, 0, 0, 1, 0x06, 0x05}, NAL_CLASS_OTHER},
        {{0, 0, 0, 1, 0x41}, NAL_CLASS_SLICE},          // slice header cut off
        {{0, 0, 0, 1}, NAL_CLASS_NONE},
        {{0, 0, 1, 0x65, 0x88}, NAL_CLASS_NONE},        // three-byte start code
        {{1, 0, 0, 1, 0x65}, NAL_CLASS_NONE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyH264Nal(c.unit.data(), c.unit.size()), c.expected) << int(c.unit.size());
    }
    EXPECT_EQ(ClassifyH264Nal(nullptr, 8), NAL_CLASS_NONE);
}

TEST(ParseH264SliceType, MapsSliceTypesToFrameTypes) {
    // Indexed by slice_type. Values 5 to 9 repeat the meanings of 0 to 4.
    const uint32_t expected[] = {H264_SLICE_P, H264_SLICE_B, H264_SLICE_I, H264_SLICE_OTHER, H264_SLICE_OTHER,
                                 H264_SLICE_P, H264_SLICE_B, H264_SLICE_I, H264_SLICE_OTHER, H264_SLICE_OTHER};
    for (uint32_t sliceType = 0; sliceType < 10; ++sliceType) {
        SliceFields f;
        f.sliceType = sliceType;
        // Varies the length of the code in front of slice_type, from 1 bit for 0 to 9 bits for 27,
        // so the type is found only by decoding first_mb_in_slice.
        f.firstMb = sliceType * 3;
        f.threeByteStart = true;
        std::vector<uint8_t> unit = SliceUnit(f);
        EXPECT_EQ(ParseH264SliceType(unit.data(), unit.size()), expected[sliceType]) << sliceType;
    }
    const std::vector<uint8_t> cut = {0, 0, 1, 0x41};
    EXPECT_EQ(ParseH264SliceType(cut.data(), cut.size()), H264_SLICE_OTHER);
    const std::vector<uint8_t> ueCut = {0, 0, 1, 0x41, 0x00};  // ue without its end
    EXPECT_EQ(ParseH264SliceType(ueCut.data(), ueCut.size()), H264_SLICE_OTHER);
}

TEST(H264StartCodeLength, TellsThreeFromFour) {
    // A length of 0 means the bytes do not begin with a start code. Four zeros and a 1 give 0 as
    // well: the code must sit at the very front and is not searched for.
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t length;
    } cases[] = {{{0, 0, 0, 1, 0x65}, 4}, {{0, 0, 1, 0x65}, 3}, {{0, 0, 1}, 3},
                 {{0, 0, 0}, 0}, {{0, 1, 0x65}, 0}, {{0, 0, 0, 0, 1}, 0}};
    for (const auto& c : cases) EXPECT_EQ(H264StartCodeLength(c.bytes.data(), c.bytes.size()), c.length);
}

}  // namespace
}  // namespace muxora

namespace muxora {
namespace {

// x264 states the reorder depth in the VUI's bitstream restriction: 1 for
// two B frames without a pyramid, 0 without B frames; an access unit
// without an SPS before its slice states none.
TEST(H264ReorderDepth, FromTheSpsOfAKeyFrame) {
    const std::vector<uint8_t> b = muxora::testing::ReadTestData("ps/h264_b.264");
    const std::vector<uint8_t> nob = muxora::testing::ReadTestData("ps/h264_nob.264");
    EXPECT_EQ(H264ReorderDepthOf(b.data(), b.size()), 1);
    EXPECT_EQ(H264ReorderDepthOf(nob.data(), nob.size()), 0);
    // The slice 0x41 comes before the SPS 0x67. The answer -1 keeps "not stated" apart from 0,
    // which says that nothing is reordered.
    const std::vector<uint8_t> slice = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0, 0, 1, 0x67, 0x42};
    EXPECT_EQ(H264ReorderDepthOf(slice.data(), slice.size()), -1);
}

}  // namespace
}  // namespace muxora
