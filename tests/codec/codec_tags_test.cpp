// The FourCCs and WAVE format tags of the RIFF family (AVI) and ASF: the
// one table both read and write through.
#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "codec/codec_tags.h"
#include "core/byte_io.h"

namespace muxora {
namespace {

// The families are separate bits, so one mask in a row can name both, one or, as 0, neither.
constexpr uint32_t kBoth = TAG_AVI | TAG_ASF;
constexpr uint32_t kAmrNb = 0x3000;

// The code as the four bytes of a file read little-endian.
uint32_t Code(const char* text) { return GetU32LE(reinterpret_cast<const uint8_t*>(text)); }

TEST(CodecTags, FourCharacterCodesAreStoredFirstCharacterFirst) {
    // Read little-endian, 48 32 36 34 becomes 0x34363248. The second check shows that letter case
    // is kept: 'm' is 0x6D.
    EXPECT_EQ(RiffCode("H264"), 0x34363248u);  // 'H' 0x48 at the lowest address
    EXPECT_EQ(RiffCode("mpg2"), 0x3267706Du);
}

TEST(CodecTags, EveryFamilyReadsTheCodesOfOtherWriters) {
    // Several spellings lead to one coding, with upper and lower case as rows of their own. The
    // rows with 0 are codes that neither family may recognise.
    struct Case {
        const char* code;
        uint32_t families;
        uint32_t videoCodec;
    } cases[] = {
        {"H264", kBoth, VC_H264}, {"h264", kBoth, VC_H264},   {"avc1", kBoth, VC_H264},
        {"AVC1", kBoth, VC_H264}, {"X264", kBoth, VC_H264},   {"x264", kBoth, VC_H264},
        {"MP4V", kBoth, VC_MPEG4}, {"mp4v", kBoth, VC_MPEG4}, {"XVID", kBoth, VC_MPEG4},
        {"xvid", kBoth, VC_MPEG4}, {"DIVX", kBoth, VC_MPEG4}, {"divx", kBoth, VC_MPEG4},
        {"DX50", kBoth, VC_MPEG4}, {"FMP4", kBoth, VC_MPEG4}, {"fmp4", kBoth, VC_MPEG4},
        {"M4S2", kBoth, VC_MPEG4}, {"MJPG", kBoth, VC_MJPEG}, {"mjpg", kBoth, VC_MJPEG},
        {"mpg2", kBoth, VC_MPEG2}, {"MPG2", kBoth, VC_MPEG2},
        {"WMV3", 0, VC_NONE},      {"hvc1", 0, VC_NONE},
    };
    for (const Case& c : cases) {
        for (TagFamily family : {TAG_AVI, TAG_ASF}) {
            // A family outside the row's mask has to answer VC_NONE.
            const uint32_t expected = (c.families & family) ? c.videoCodec : VC_NONE;
            EXPECT_EQ(VideoCodecOfFourcc(Code(c.code), family), expected) << c.code << " family " << family;
        }
    }
}

TEST(CodecTags, WritersTakeTheFirstCodeOfACoding) {
    // Reading maps several codes to one coding, so writing has to pick one. VC_DEVICE goes out as
    // H264 and, from the code alone, reads back as VC_H264.
    struct Case {
        uint32_t videoCodec;
        const char* code;  // both families
    } cases[] = {
        {VC_H264, "H264"}, {VC_DEVICE, "H264"}, {VC_MPEG4, "MP4V"}, {VC_MJPEG, "MJPG"}, {VC_MPEG2, "mpg2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FourccOfVideoCodec(c.videoCodec, TAG_AVI), Code(c.code)) << c.code;
        EXPECT_EQ(FourccOfVideoCodec(c.videoCodec, TAG_ASF), Code(c.code)) << c.code;
    }
    EXPECT_EQ(FourccOfVideoCodec(VC_NONE, TAG_AVI), 0u);
}

TEST(CodecTags, FormatTagsByFamily) {
    // A coding can have several rows but one tag it is written with: 0x0055 is read as AC_MPEG,
    // yet AC_MPEG is written as 0x0050. Rows with written false therefore skip the writing check.
    struct Case {
        uint32_t audioCodec;
        uint32_t tag;
        uint32_t families;  // that read it
        bool written;       // the tag families write for the coding
    } cases[] = {
        {AC_G711A, 0x0006, kBoth, true},   {AC_G711U, 0x0007, kBoth, true},
        {AC_MPEG, 0x0050, kBoth, true},    {AC_MPEG, 0x0055, kBoth, false},
        {AC_AAC, 0x00FF, kBoth, true},     {AC_AAC, 0x1600, TAG_AVI, false},
        {AC_G722, 0x0065, TAG_ASF, true},
    };
    for (const Case& c : cases) {
        for (TagFamily family : {TAG_AVI, TAG_ASF}) {
            // For 0x0065 with TAG_AVI this is false, so the tag must read as AC_NONE and AC_G722
            // must be written as 0. With TAG_ASF both directions must match the row.
            const bool uses = (c.families & family) != 0;
            EXPECT_EQ(AudioCodecOfFormatTag(c.tag, family), uses ? c.audioCodec : AC_NONE) << c.tag;
            if (c.written) {
                EXPECT_EQ(FormatTagOfAudioCodec(c.audioCodec, family), uses ? c.tag : 0u) << c.tag;
            }
        }
    }
    // AMR has no format tag in either family.
    EXPECT_EQ(FormatTagOfAudioCodec(kAmrNb, TAG_AVI), 0u);
    EXPECT_EQ(FormatTagOfAudioCodec(kAmrNb, TAG_ASF), 0u);
}

}  // namespace
}  // namespace muxora
