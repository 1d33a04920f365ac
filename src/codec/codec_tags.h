// The codes by which RIFF-based containers name a coding: the
// four-character codes of BITMAPINFOHEADER's biCompression (and AVI's
// fccHandler), and the WAVE format tags of WAVEFORMATEX. One table each,
// with the families that may use an entry; AVI and ASF write and read
// through it.
#pragma once

#include <cstdint>

namespace muxora {

// A four-character code as the little-endian number it is stored as, so
// that GetU32LE of the bytes in a file compares equal.
constexpr uint32_t RiffCode(const char (&code)[5]) {
    return uint32_t{static_cast<uint8_t>(code[0])} | uint32_t{static_cast<uint8_t>(code[1])} << 8 |
           uint32_t{static_cast<uint8_t>(code[2])} << 16 |
           uint32_t{static_cast<uint8_t>(code[3])} << 24;
}

enum TagFamily : uint32_t { TAG_AVI = 1u << 0, TAG_ASF = 1u << 1 };

// WAVE format tags
constexpr uint32_t WAVE_FORMAT_ALAW = 6;
constexpr uint32_t WAVE_FORMAT_MULAW = 7;
constexpr uint32_t WAVE_FORMAT_MPEG = 0x50;
constexpr uint32_t WAVE_FORMAT_MPEGLAYER3 = 0x55;
constexpr uint32_t WAVE_FORMAT_G722 = 0x65;
constexpr uint32_t WAVE_FORMAT_RAW_AAC = 0xFF;  // AudioSpecificConfig as extra data
constexpr uint32_t WAVE_FORMAT_ADTS_AAC = 0x1600;

// The code a family writes for a VC_ or AC_ coding (the first entry
// that matches); 0 when the family has none for it.
uint32_t FourccOfVideoCodec(uint32_t videoCodec, TagFamily family);
uint32_t FormatTagOfAudioCodec(uint32_t audioCodec, TagFamily family);
// The coding a family reads a code as; VC_NONE or AC_NONE when none.
uint32_t VideoCodecOfFourcc(uint32_t fourcc, TagFamily family);
uint32_t AudioCodecOfFormatTag(uint32_t formatTag, TagFamily family);

}  // namespace muxora
