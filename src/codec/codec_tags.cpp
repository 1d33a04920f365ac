/*
 * Translates between VC_ or AC_ codings and the codes RIFF-based containers store, in both
 * directions. One constant table for video and one for audio serve both ways: TagOf scans by
 * coding, CodecOf by code, and both pass over rows whose families lack the caller's bit. The
 * public functions only choose the table, so a new row counts for writing and reading alike, and
 * its place among the rows settles ties.
 */
#include "codec/codec_tags.h"

#include "ZTLMuxora.h"

namespace muxora {
namespace {

constexpr uint32_t kBoth = TAG_AVI | TAG_ASF;

struct CodecTag {
    uint32_t codec;
    uint32_t tag;
    uint32_t families;
};

// The first entry of a coding is the one written.
constexpr CodecTag kVideoTags[] = {
    {VC_H264, RiffCode("H264"), kBoth},   {VC_DEVICE, RiffCode("H264"), kBoth},
    {VC_H264, RiffCode("h264"), kBoth},   {VC_H264, RiffCode("X264"), kBoth},
    {VC_H264, RiffCode("x264"), kBoth},   {VC_H264, RiffCode("AVC1"), kBoth},
    {VC_H264, RiffCode("avc1"), kBoth},   {VC_MPEG4, RiffCode("MP4V"), kBoth},
    {VC_MPEG4, RiffCode("mp4v"), kBoth},  {VC_MPEG4, RiffCode("FMP4"), kBoth},
    {VC_MPEG4, RiffCode("fmp4"), kBoth},  {VC_MPEG4, RiffCode("XVID"), kBoth},
    {VC_MPEG4, RiffCode("xvid"), kBoth},  {VC_MPEG4, RiffCode("DIVX"), kBoth},
    {VC_MPEG4, RiffCode("divx"), kBoth},  {VC_MPEG4, RiffCode("DX50"), kBoth},
    {VC_MPEG4, RiffCode("M4S2"), kBoth},  {VC_MJPEG, RiffCode("MJPG"), kBoth},
    {VC_MJPEG, RiffCode("mjpg"), kBoth},  {VC_MPEG2, RiffCode("mpg2"), kBoth},
    {VC_MPEG2, RiffCode("MPG2"), kBoth},
};

constexpr CodecTag kAudioTags[] = {
    {AC_G711A, WAVE_FORMAT_ALAW, kBoth},
    {AC_G711U, WAVE_FORMAT_MULAW, kBoth},
    {AC_MPEG, WAVE_FORMAT_MPEG, kBoth},
    {AC_MPEG, WAVE_FORMAT_MPEGLAYER3, kBoth},
    {AC_AAC, WAVE_FORMAT_RAW_AAC, kBoth},
    {AC_AAC, WAVE_FORMAT_ADTS_AAC, TAG_AVI},  // read only: AVI frames lose their ADTS headers
    {AC_G722, WAVE_FORMAT_G722, TAG_ASF},
};

// The first matching row wins, so row order picks the code written: AC_MPEG gives 0x50, not 0x55.
template <size_t N>
uint32_t TagOf(const CodecTag (&table)[N], uint32_t codec, TagFamily family) {
    for (const CodecTag& t : table) {
        // AC_G722 is listed for TAG_ASF alone: asked for AVI, 2 & 1 is 0, the row is passed over
        // and the result is 0.
        if (t.codec == codec && (t.families & family) != 0) return t.tag;
    }
    return 0;
}

template <size_t N>
uint32_t CodecOf(const CodecTag (&table)[N], uint32_t tag, TagFamily family) {
    // VC_DEVICE shares its code with VC_H264 but stands after it, so "H264" reads back as VC_H264.
    for (const CodecTag& t : table) {
        if (t.tag == tag && (t.families & family) != 0) return t.codec;
    }
    return 0;
}

}  // namespace

uint32_t FourccOfVideoCodec(uint32_t videoCodec, TagFamily family) { return TagOf(kVideoTags, videoCodec, family); }
uint32_t FormatTagOfAudioCodec(uint32_t audioCodec, TagFamily family) {
    return TagOf(kAudioTags, audioCodec, family);
}
uint32_t VideoCodecOfFourcc(uint32_t fourcc, TagFamily family) { return CodecOf(kVideoTags, fourcc, family); }
uint32_t AudioCodecOfFormatTag(uint32_t formatTag, TagFamily family) {
    return CodecOf(kAudioTags, formatTag, family);
}

}  // namespace muxora
