// The 40-byte headers, byte by byte, and the two conversions between them.
#include <cstring>

#include <gtest/gtest.h>

#include "core/media_header.h"

namespace muxora {
namespace {

using Bytes40 = uint8_t[40];

MediaInfoHeader InfoFrom(const Bytes40& bytes) { return ReadMediaInfoHeader(bytes); }
LegacyHeader LegacyFrom(const Bytes40& bytes) { return ReadLegacyHeader(bytes); }

template <typename Record>
void ExpectBytes(const Record& record, const Bytes40& expected, int row) {
    static_assert(sizeof(Record) == 40, "a 40-byte header");
    uint8_t actual[40];
    std::memcpy(actual, &record, 40);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "case " << row << ", offset " << i;
    }
}

// MediaInfoHeader in, LegacyHeader out.
struct ToLegacyCase {
    Bytes40 info;
    Bytes40 legacy;
};

const ToLegacyCase kToLegacy[] = {
    // MPEG-4 video with G.711 u-law: "4MSQ".
    {{'I', 'M', 'Z', 'Q', 0, 0, 0, 0,
      0x01, 0x00,             // systemFormat 1
      0x03, 0x00,             // videoCodec MPEG-4
      0x10, 0x71,             // audioCodec 0x7110
      0x01, 0x08,             // 1 channel, 8 bits
      0x40, 0x1F, 0x00, 0x00, // 8000 Hz
      0x00, 0xFA, 0x00, 0x00, // 64000 bit/s (not carried)
      0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,  // reserved, not carried
      0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     {'4', 'M', 'S', 'Q', 0, 0, 0, 0,
      0, 0, 0, 0,             // headerVariant
      0, 0, 0, 0, 0, 0,       // reserved
      0x00, 0x00,             // videoStandard
      0x01, 0x10,             // channel word 0x1001
      0x08, 0x00,             // 8 bits
      0x40, 0x1F, 0x00, 0x00, // 8000 Hz
      0, 0, 0, 0,             // fixedSizeCode
      0x10, 0x71, 0x00, 0x00, // audioCodec 0x7110
      0, 0, 0, 0}},
    // MPEG-4 video with G.711 A-law: "4MSQ" as well.
    {{'I', 'M', 'Z', 'Q', 0, 0, 0, 0, 0x01, 0x00, 0x03, 0x00,
      0x11, 0x71,             // audioCodec 0x7111
      0x01, 0x08, 0x40, 0x1F, 0x00, 0x00, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {'4', 'M', 'S', 'Q', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x01, 0x10, 0x08, 0x00, 0x40, 0x1F, 0x00, 0x00, 0, 0, 0, 0,
      0x11, 0x71, 0x00, 0x00, 0, 0, 0, 0}},
    // MPEG-4 video with AAC: "4MZQ".
    {{'I', 'M', 'Z', 'Q', 0, 0, 0, 0, 0x01, 0x00, 0x03, 0x00,
      0x01, 0x20,             // audioCodec AAC
      0x02, 0x10,             // 2 channels, 16 bits
      0x44, 0xAC, 0x00, 0x00, // 44100 Hz
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {'4', 'M', 'Z', 'Q', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x02, 0x10,             // channel word 0x1002
      0x10, 0x00,             // 16 bits
      0x44, 0xAC, 0x00, 0x00, 0, 0, 0, 0,
      0x01, 0x20, 0x00, 0x00, 0, 0, 0, 0}},
    // Device video: "4QZQ" whatever the audio.
    {{'I', 'M', 'Z', 'Q', 0, 0, 0, 0, 0x01, 0x00,
      0x01, 0x00,             // videoCodec device
      0x11, 0x10,             // device audio 0x1011
      0x01, 0x10, 0x40, 0x1F, 0x00, 0x00, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {'4', 'Q', 'Z', 'Q', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x01, 0x10, 0x10, 0x00, 0x40, 0x1F, 0x00, 0x00, 0, 0, 0, 0,
      0x11, 0x10, 0x00, 0x00, 0, 0, 0, 0}},
    // H.264 video with G.711: "4QZQ" (the video decides first).
    {{'I', 'M', 'Z', 'Q', 0, 0, 0, 0, 0x01, 0x00,
      0x00, 0x01,             // videoCodec H.264
      0x10, 0x71, 0x01, 0x08, 0x40, 0x1F, 0x00, 0x00, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {'4', 'Q', 'Z', 'Q', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x01, 0x10, 0x08, 0x00, 0x40, 0x1F, 0x00, 0x00, 0, 0, 0, 0,
      0x10, 0x71, 0x00, 0x00, 0, 0, 0, 0}},
    // MPEG-2 video, no audio: "4MZQ", channel word 0x1000.
    {{'I', 'M', 'Z', 'Q', 0, 0, 0, 0, 0x01, 0x00,
      0x02, 0x00,             // videoCodec MPEG-2
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {'4', 'M', 'Z', 'Q', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

TEST(MediaHeader, MediaInfoToLegacy) {
    int row = 0;
    for (const ToLegacyCase& c : kToLegacy) {
        ExpectBytes(LegacyFromMediaInfo(InfoFrom(c.info)), c.legacy, row++);
    }
}

// LegacyHeader in, MediaInfoHeader out (source format 1).
struct ToInfoCase {
    Bytes40 legacy;
    Bytes40 info;
};

const ToInfoCase kToInfo[] = {
    // "4QZQ" with device audio 0x1011, 1 channel, 16 bits, 8000 Hz: 16000 bit/s.
    {{'4', 'Q', 'Z', 'Q', 0xEE, 0xEE, 0xEE, 0xEE,
      0x05, 0x00, 0x00, 0x00,                  // headerVariant (not carried)
      0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,      // reserved
      0x02, 0x00,                              // videoStandard (not carried)
      0x01, 0x10,                              // channel word 0x1001
      0x10, 0x00,                              // 16 bits
      0x40, 0x1F, 0x00, 0x00,                  // 8000 Hz
      0x07, 0x00, 0x00, 0x00,                  // fixedSizeCode (not carried)
      0x11, 0x10, 0x00, 0x00,                  // audioCodec 0x1011
      0xEE, 0xEE, 0xEE, 0xEE},
     {'I', 'M', 'Z', 'Q', 0, 0, 0, 0,
      0x01, 0x00,                              // systemFormat legacy
      0x01, 0x00,                              // videoCodec device
      0x11, 0x10,                              // audioCodec 0x1011
      0x01, 0x10,                              // 1 channel, 16 bits
      0x40, 0x1F, 0x00, 0x00,                  // 8000 Hz
      0x80, 0x3E, 0x00, 0x00,                  // 16000 bit/s
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    // "4QZQ" with G.711: the product 8 x 2 x 8000 = 128000.
    {{'4', 'Q', 'Z', 'Q', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x02, 0x10, 0x08, 0x00, 0x40, 0x1F, 0x00, 0x00, 0, 0, 0, 0,
      0x10, 0x71, 0x00, 0x00, 0, 0, 0, 0},
     {'I', 'M', 'Z', 'Q', 0, 0, 0, 0, 0x01, 0x00, 0x01, 0x00,
      0x10, 0x71, 0x02, 0x08, 0x40, 0x1F, 0x00, 0x00,
      0x00, 0xF4, 0x01, 0x00,                  // 128000 bit/s
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    // "4MSQ": MPEG-4 video; only the low bytes of the channel and bit words and
    // the low 16 bits of the codec count.
    {{'4', 'M', 'S', 'Q', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x01, 0x11,                              // channel word 0x1101: 1 channel
      0x08, 0x7F,                              // bit word 0x7F08: 8 bits
      0x40, 0x1F, 0x00, 0x00, 0, 0, 0, 0,
      0x11, 0x71, 0xCD, 0xAB,                  // audioCodec 0xABCD7111
      0, 0, 0, 0},
     {'I', 'M', 'Z', 'Q', 0, 0, 0, 0, 0x01, 0x00,
      0x03, 0x00,                              // videoCodec MPEG-4
      0x11, 0x71, 0x01, 0x08, 0x40, 0x1F, 0x00, 0x00,
      0x00, 0xFA, 0x00, 0x00,                  // 64000 bit/s
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    // "4QZQ" whose 32-bit codec is 0x00011011: not the device coding 0x1011,
    // so the product 16 x 1 x 8000 = 128000 holds.
    {{'4', 'Q', 'Z', 'Q', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x01, 0x10, 0x10, 0x00, 0x40, 0x1F, 0x00, 0x00, 0, 0, 0, 0,
      0x11, 0x10, 0x01, 0x00, 0, 0, 0, 0},
     {'I', 'M', 'Z', 'Q', 0, 0, 0, 0, 0x01, 0x00, 0x01, 0x00,
      0x11, 0x10, 0x01, 0x10, 0x40, 0x1F, 0x00, 0x00,
      0x00, 0xF4, 0x01, 0x00,                  // 128000 bit/s
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    // "4MZQ" (the conversion's own output) with 0x1011: only "4QZQ" gets the
    // fixed 16000, so 16 x 1 x 8000.
    {{'4', 'M', 'Z', 'Q', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x01, 0x10, 0x10, 0x00, 0x40, 0x1F, 0x00, 0x00, 0, 0, 0, 0,
      0x11, 0x10, 0x00, 0x00, 0, 0, 0, 0},
     {'I', 'M', 'Z', 'Q', 0, 0, 0, 0, 0x01, 0x00, 0x03, 0x00,
      0x11, 0x10, 0x01, 0x10, 0x40, 0x1F, 0x00, 0x00,
      0x00, 0xF4, 0x01, 0x00,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

TEST(MediaHeader, LegacyToMediaInfo) {
    int row = 0;
    for (const ToInfoCase& c : kToInfo) {
        ExpectBytes(MediaInfoFromLegacy(LegacyFrom(c.legacy), SF_LEGACY), c.info, row++);
    }
}

TEST(MediaHeader, NewHeaderIsTheMagicAndZeros) {
    const Bytes40 expected = {'I', 'M', 'Z', 'Q'};
    ExpectBytes(NewMediaInfoHeader(), expected, 0);
}

TEST(MediaHeader, MagicRecognition) {
    const uint8_t bytes[] = {'4', 'M', 'S', 'Q', 0};
    EXPECT_TRUE(HasMagic(bytes, kMagicLegacyMpeg4G711));
    EXPECT_FALSE(HasMagic(bytes, kMagicLegacyMpeg4));
    EXPECT_FALSE(HasMagic(bytes, kMagicMediaInfo));
    EXPECT_FALSE(HasMagic(nullptr, kMagicMediaInfo));
}

}  // namespace
}  // namespace muxora
