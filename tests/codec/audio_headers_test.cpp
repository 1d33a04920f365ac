// ADTS and MPEG audio frame headers, read from the bytes the standards give.
#include "codec/audio_headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "ZTLMuxora.h"

namespace muxora {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes a header with the framer and reads it back, with the exact bytes checked in between, so
// that a mistake made the same way in writer and reader cannot cancel out.
TEST(AudioHeaders, AdtsWrittenAndReadBack) {
    AdtsFramer framer;
    const Bytes raw(300, 0x5A);
    ASSERT_EQ(framer.Frame(raw.data(), 300, 44100, 2), MUXORA_OK);
    // 300 payload bytes plus the 7 header bytes. The 13-bit frame_length 307 is spread over three
    // bytes: its top two bits are 0, 307 >> 3 = 0x26 fills the fifth byte, and the low three bits,
    // 3, open the sixth: 3 << 5 | 0x1F = 0x7F.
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
    // raw holds only 300 bytes, so the refusal has to come from the length, before any payload is
    // read.
    EXPECT_EQ(framer.Frame(raw.data(), kMaxAdtsPayload + 1, 44100, 2), MUXORA_E_PARA);
}

// The accepted case has the protection bit clear, which adds two CRC bytes to the header: 7 + 2 =
// 9. Its frame_length is 0x19 << 3 | 7 = 207 though only 9 bytes are given, so the reader must not
// ask for the whole frame.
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
        uint32_t rate, channels, bitRate, frameLength, samples;
    };
    const Case cases[] = {
        {"MPEG-1 layer II 48 kHz 128 kbit/s stereo", {0xFF, 0xFD, 0x84, 0x00}, true, 48000, 2, 128000, 384, 1152},
        {"MPEG-1 layer III 44.1 kHz 128 kbit/s padded mono", {0xFF, 0xFB, 0x92, 0xC0}, true, 44100, 1,
         128000, 418, 1152},
        {"MPEG-1 layer I 32 kHz 32 kbit/s", {0xFF, 0xFF, 0x18, 0x00}, true, 32000, 2, 32000, 48, 384},
        {"MPEG-2 layer III 24 kHz 64 kbit/s", {0xFF, 0xF3, 0x84, 0xC0}, true, 24000, 1, 64000, 192, 576},
        {"MPEG-2 layer II 16 kHz 32 kbit/s", {0xFF, 0xF5, 0x48, 0x00}, true, 16000, 2, 32000, 288, 1152},
        {"free format", {0xFF, 0xFD, 0x04, 0x00}, false, 0, 0, 0, 0, 0},
        {"bad bit rate", {0xFF, 0xFD, 0xF4, 0x00}, false, 0, 0, 0, 0, 0},
        {"reserved rate", {0xFF, 0xFD, 0x8C, 0x00}, false, 0, 0, 0, 0, 0},
        {"reserved version", {0xFF, 0xEB, 0x84, 0x00}, false, 0, 0, 0, 0, 0},
        {"reserved layer", {0xFF, 0xF9, 0x84, 0x00}, false, 0, 0, 0, 0, 0},
        {"three bytes", {0xFF, 0xFD, 0x84}, false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        MpegAudioHeader h;
        ASSERT_EQ(ReadMpegAudioHeader(c.bytes.data(), c.bytes.size(), &h), c.read) << c.what;
        if (!c.read) continue;
        EXPECT_EQ(h.sampleRate, c.rate) << c.what;
        EXPECT_EQ(h.channels, c.channels) << c.what;
        EXPECT_EQ(h.bitRate, c.bitRate) << c.what;
        EXPECT_EQ(h.frameLength, c.frameLength) << c.what;
        EXPECT_EQ(h.samplesPerFrame, c.samples) << c.what;
    }
}

// ISO/IEC 14496-3, 1.6.2.1: audioObjectType (5 bits, 31 escapes to 32 + 6
// bits), samplingFrequencyIndex (4 bits, 15: 24 bits of rate),
// channelConfiguration (4 bits).
TEST(AudioHeaders, AudioSpecificConfigs) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool read;
        uint32_t objectType, rate, channels;
    };
    const Case cases[] = {
        {"AAC LC 44.1 kHz stereo: 00010 0100 0010", {0x12, 0x10}, true, 2, 44100, 2},
        {"AAC LC 48 kHz mono: 00010 0011 0001", {0x11, 0x88}, true, 2, 48000, 1},
        {"AAC LC 8 kHz mono, as our MP4 packer writes it: 00010 1011 0001", {0x15, 0x88}, true, 2, 8000, 1},
        {"explicit 22050 Hz: 00010 1111 0x005622 0001", {0x17, 0x80, 0x2B, 0x11, 0x08}, true, 2, 22050, 1},
        {"escaped object type 33, 48 kHz, 2 channels", {0xF8, 0x26, 0x40}, true, 33, 48000, 2},
        {"channels in a program config element", {0x12, 0x00}, true, 2, 44100, 0},
        {"reserved sampling index 13", {0x16, 0x88}, false, 0, 0, 0},
        {"object type 0", {0x02, 0x10}, false, 0, 0, 0},
        {"one byte", {0x12}, false, 0, 0, 0},
        {"explicit rate cut short", {0x17, 0x80, 0x2B}, false, 0, 0, 0},
        {"explicit 16777215 Hz: no rate", {0x17, 0xFF, 0xFF, 0xFF, 0x88}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        AudioSpecificConfig config;
        ASSERT_EQ(ReadAudioSpecificConfig(c.bytes.data(), c.bytes.size(), &config), c.read) << c.what;
        if (!c.read) continue;
        EXPECT_EQ(config.objectType, c.objectType) << c.what;
        EXPECT_EQ(config.sampleRate, c.rate) << c.what;
        EXPECT_EQ(config.channels, c.channels) << c.what;
    }
}

// Written for the rate index at or below the rate, and read back as such.
TEST(AudioHeaders, AacAudioSpecificConfigWritten) {
    struct Case {
        uint32_t rate, channels, expected;
    } cases[] = {
        {44100, 1, 0x1208}, {8000, 1, 0x1588},  {50000, 1, 0x1188},  // counts as 48000
        {44100, 2, 0x1210}, {48000, 6, 0x11B0}, {96000, 1, 0x1008},
        {7000, 1, 0x1588},  {44100, 0, 0x1208}, {44100, 8, 0x1208},  // outside 1..7: one
    };
    for (const Case& c : cases) {
        const uint32_t written = AacAudioSpecificConfig(c.rate, c.channels);
        EXPECT_EQ(written, c.expected) << c.rate << " Hz, " << c.channels << " channels";
        const uint8_t bytes[2] = {static_cast<uint8_t>(written >> 8), static_cast<uint8_t>(written)};
        AudioSpecificConfig config;
        ASSERT_TRUE(ReadAudioSpecificConfig(bytes, 2, &config));
        EXPECT_EQ(AacAudioSpecificConfig(config.sampleRate, config.channels), written);
    }
}

// MPEG-1 layer II at 48 kHz and 128 kbit/s: 384 bytes and 24 ms a frame.
Bytes Mp2Frame(uint8_t fill) {
    Bytes frame(384, fill);
    const uint8_t header[] = {0xFF, 0xFD, 0x84, 0x00};
    std::copy(header, header + 4, frame.begin());
    return frame;
}

struct CutFrame {
    Bytes data;
    uint32_t time45k;
    bool timed;
};

// Two PES payloads as a writer cuts them: the first holds a whole frame and
// the head of the second; the second the tail of that frame, a stray byte
// and a third frame. Each is pushed `piece` bytes at a time.
std::vector<CutFrame> SplitTwoPes(uint32_t codec, const Bytes& a, const Bytes& b, uint32_t pts1, uint32_t pts2,
                                  size_t piece) {
    AudioFrameSplitter splitter;
    splitter.Reset(codec);
    std::vector<CutFrame> out;
    for (const auto& [pes, pts] : {std::make_pair(&a, pts1), std::make_pair(&b, pts2)}) {
        for (size_t at = 0; at < pes->size();) {
            const uint32_t n = static_cast<uint32_t>(std::min(piece, pes->size() - at));
            const uint32_t taken = splitter.Push(pes->data() + at, n, at == 0, pts);
            EXPECT_GT(taken, 0u);
            at += taken;
            AudioFrameSplitter::Frame f;
            while (splitter.Next(&f)) out.push_back({Bytes(f.data, f.data + f.length), f.time45k, f.timed});
        }
    }
    return out;
}

// The PTS of a PES goes with the first frame that begins in it (ISO/IEC
// 13818-1, 2.4.3.7); the frames behind follow by their samples, however
// the bytes are cut.
TEST(AudioHeaders, SplitterCutsFramesAndTimesThemFromTheirPes) {
    const Bytes f1 = Mp2Frame(1), f2 = Mp2Frame(2), f3 = Mp2Frame(3);
    Bytes pes1 = f1;
    pes1.insert(pes1.end(), f2.begin(), f2.begin() + 100);
    Bytes pes2(f2.begin() + 100, f2.end());
    pes2.push_back(0x00);  // not a frame: skipped
    pes2.insert(pes2.end(), f3.begin(), f3.end());
    // 90000 and 95000 ticks of 45 kHz; the second frame 24 ms (1080) on.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{100}, size_t{384}, size_t{1} << 16}) {
        SCOPED_TRACE(piece);
        const std::vector<CutFrame> frames = SplitTwoPes(AC_MPEG, pes1, pes2, 90000, 95000, piece);
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].data, f1);
        EXPECT_EQ(frames[1].data, f2);
        EXPECT_EQ(frames[2].data, f3);
        EXPECT_EQ(frames[0].time45k, 90000u);
        EXPECT_EQ(frames[1].time45k, 91080u);
        EXPECT_EQ(frames[2].time45k, 95000u);
        EXPECT_TRUE(frames[0].timed && frames[2].timed);
    }
}

// ADTS frames leave without their header; 1024 samples at 44.1 kHz are
// 1044.9 ticks of 45 kHz, counted from the PTS without rounding drift.
TEST(AudioHeaders, SplitterGivesRawAacFrames) {
    AdtsFramer framer;
    Bytes stream;
    std::vector<Bytes> raws;
    for (uint8_t k = 0; k < 5; ++k) {
        raws.push_back(Bytes(50 + k, k));
        ASSERT_EQ(framer.Frame(raws.back().data(), static_cast<uint32_t>(raws.back().size()), 44100, 2),
                  MUXORA_OK);
        stream.insert(stream.end(), framer.data(), framer.data() + framer.size());
    }
    const std::vector<CutFrame> frames = SplitTwoPes(AC_AAC, stream, {}, 1000, 0, 7);
    ASSERT_EQ(frames.size(), raws.size());
    for (size_t k = 0; k < raws.size(); ++k) {
        EXPECT_EQ(frames[k].data, raws[k]);
        EXPECT_EQ(frames[k].time45k, 1000u + static_cast<uint32_t>(k * 1024 * 45000 / 44100)) << k;
    }
}

// Before any time the frames count from 0, not timed; a frame cut short at
// the end is never handed out; garbage alone gives nothing.
TEST(AudioHeaders, SplitterWithoutTimesOrWholeFrames) {
    AudioFrameSplitter splitter;
    splitter.Reset(AC_MPEG);
    Bytes two = Mp2Frame(1);
    const Bytes second = Mp2Frame(2);
    two.insert(two.end(), second.begin(), second.begin() + 383);
    ASSERT_EQ(splitter.Push(two.data(), static_cast<uint32_t>(two.size()), false, 0), two.size());
    AudioFrameSplitter::Frame f;
    ASSERT_TRUE(splitter.Next(&f));
    EXPECT_FALSE(f.timed);
    EXPECT_EQ(f.time45k, 0u);
    EXPECT_FALSE(splitter.Next(&f));

    splitter.Reset(AC_AAC);
    const Bytes garbage(AudioFrameSplitter::kCapacity * 3, 0xFF);
    for (size_t at = 0; at < garbage.size();) {
        at += splitter.Push(garbage.data() + at, static_cast<uint32_t>(garbage.size() - at), true, 7);
        EXPECT_FALSE(splitter.Next(&f));
    }
    splitter.Reset(0);  // no codec of these: nothing is a frame
    const Bytes frame = Mp2Frame(3);
    splitter.Push(frame.data(), static_cast<uint32_t>(frame.size()), true, 0);
    EXPECT_FALSE(splitter.Next(&f));
}

}  // namespace
}  // namespace muxora
