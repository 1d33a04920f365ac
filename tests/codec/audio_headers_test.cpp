// ADTS and MPEG audio frame headers, read from the bytes the standards give.
#include "codec/audio_headers.h"

#include <gtest/gtest.h>

#include <vector>

#include "ZTLMuxora.h"

namespace muxora {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(AudioHeaders, AdtsWrittenAndReadBack) {
    AdtsFramer framer;
    const Bytes raw(300, 0x5A);
    ASSERT_EQ(framer.Frame(raw.data(), 300, 44100, 2), MUXORA_OK);
    ASSERT_EQ(framer.size(), 307u);
    // syncword, MPEG-2, no CRC; AAC LC, index 4 (44100), two channels,
    // frame_length 307, buffer fullness 0x7FF, one raw data block.
    EXPECT_EQ(Bytes(framer.data(), framer.data() + 7),
              (Bytes{0xFF, 0xF9, 0x50, 0x80, 0x26, 0x7F, 0xFC}));
    AdtsHeader h;
    ASSERT_TRUE(ReadAdtsHeader(framer.data(), framer.size(), &h));
    EXPECT_EQ(h.headerLength, 7u);
    EXPECT_EQ(h.frameLength, 307u);
    EXPECT_EQ(h.sampleRate, 44100u);
    EXPECT_EQ(h.channels, 2u);
    EXPECT_EQ(framer.Frame(raw.data(), kMaxAdtsPayload + 1, 44100, 2), MUXORA_E_PARA);
}

TEST(AudioHeaders, AdtsHeadersRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool read;
        uint32_t headerLength;
    };
    const Case cases[] = {
        {"with CRC", {0xFF, 0xF0, 0x6C, 0x40, 0x19, 0xFF, 0xFC, 0, 0}, true, 9},
        {"no syncword", {0xFF, 0x09, 0x6C, 0x40, 0x19, 0xFF, 0xFC}, false, 0},
        {"layer not 0", {0xFF, 0xFB, 0x6C, 0x40, 0x19, 0xFF, 0xFC}, false, 0},
        {"sampling index 13", {0xFF, 0xF9, 0x74, 0x40, 0x19, 0xFF, 0xFC}, false, 0},
        {"two raw data blocks", {0xFF, 0xF9, 0x6C, 0x40, 0x19, 0xFF, 0xFD}, false, 0},
        {"frame_length below the header", {0xFF, 0xF9, 0x6C, 0x40, 0x00, 0x1F, 0xFC}, false, 0},
        {"six bytes", {0xFF, 0xF9, 0x6C, 0x40, 0x19, 0xFF}, false, 0},
    };
    for (const Case& c : cases) {
        AdtsHeader h;
        EXPECT_EQ(ReadAdtsHeader(c.bytes.data(), c.bytes.size(), &h), c.read) << c.what;
        if (c.read) {
            EXPECT_EQ(h.headerLength, c.headerLength) << c.what;
        }
    }
}

// frame_length's top two bits sit in byte 3 and channel_configuration
// straddles bytes 2 and 3 (ISO/IEC 13818-7, 6.2.1).
TEST(AudioHeaders, AdtsFieldsAcrossByteBoundaries) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t frameLength, sampleRate, channels;
    } cases[] = {
        {"6 channels, 6844 bytes", {0xFF, 0xF1, 0x4D, 0x83, 0x57, 0x9F, 0xFC}, 0x1ABC, 48000, 6},
        {"4 channels, 8191 bytes", {0xFF, 0xF1, 0x4D, 0x03, 0xFF, 0xFF, 0xFC}, 0x1FFF, 48000, 4},
        {"1 channel, 307 bytes", {0xFF, 0xF1, 0x4C, 0x40, 0x26, 0x7F, 0xFC}, 307, 48000, 1},
        {"2 channels at 22050 Hz", {0xFF, 0xF9, 0x5C, 0x80, 0x26, 0x7F, 0xFC}, 307, 22050, 2},
    };
    for (const Case& c : cases) {
        AdtsHeader h;
        ASSERT_TRUE(ReadAdtsHeader(c.bytes.data(), c.bytes.size(), &h)) << c.what;
        EXPECT_EQ(h.frameLength, c.frameLength) << c.what;
        EXPECT_EQ(h.sampleRate, c.sampleRate) << c.what;
        EXPECT_EQ(h.channels, c.channels) << c.what;
    }
}

TEST(AudioHeaders, MpegAudioHeaders) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool read;
        uint32_t rate, channels, bitRate, frameLength;
    };
    const Case cases[] = {
        {"MPEG-1 layer II 48 kHz 128 kbit/s stereo", {0xFF, 0xFD, 0x84, 0x00}, true, 48000, 2, 128000, 384},
        {"MPEG-1 layer III 44.1 kHz 128 kbit/s padded mono", {0xFF, 0xFB, 0x92, 0xC0}, true, 44100, 1,
         128000, 418},
        {"MPEG-1 layer I 32 kHz 32 kbit/s", {0xFF, 0xFF, 0x18, 0x00}, true, 32000, 2, 32000, 48},
        {"MPEG-2 layer III 24 kHz 64 kbit/s", {0xFF, 0xF3, 0x84, 0xC0}, true, 24000, 1, 64000, 192},
        {"MPEG-2 layer II 16 kHz 32 kbit/s", {0xFF, 0xF5, 0x48, 0x00}, true, 16000, 2, 32000, 288},
        {"free format", {0xFF, 0xFD, 0x04, 0x00}, false, 0, 0, 0, 0},
        {"bad bit rate", {0xFF, 0xFD, 0xF4, 0x00}, false, 0, 0, 0, 0},
        {"reserved rate", {0xFF, 0xFD, 0x8C, 0x00}, false, 0, 0, 0, 0},
        {"reserved version", {0xFF, 0xEB, 0x84, 0x00}, false, 0, 0, 0, 0},
        {"reserved layer", {0xFF, 0xF9, 0x84, 0x00}, false, 0, 0, 0, 0},
        {"three bytes", {0xFF, 0xFD, 0x84}, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        MpegAudioHeader h;
        ASSERT_EQ(ReadMpegAudioHeader(c.bytes.data(), c.bytes.size(), &h), c.read) << c.what;
        if (!c.read) continue;
        EXPECT_EQ(h.sampleRate, c.rate) << c.what;
        EXPECT_EQ(h.channels, c.channels) << c.what;
        EXPECT_EQ(h.bitRate, c.bitRate) << c.what;
        EXPECT_EQ(h.frameLength, c.frameLength) << c.what;
    }
}

}  // namespace
}  // namespace muxora
