/*
 * Writes the descriptors and PES headers of a transport stream into small stack buffers, reads
 * them back with the matching reader and compares field by field, so writer and reader are held to
 * one layout. Bits the standard or the format fixes are also checked in the raw bytes, since a
 * round trip alone would miss an error made alike on both sides. Stream types are mapped to codecs
 * and back in the same way, and hand-built sections with false lengths must be refused. The tests
 * share no state and need no files or tools.
 */
#include "formats/ts/ts_structures.h"

#include <gtest/gtest.h>

#include <vector>

namespace muxora {
namespace {

TEST(TsStructures, DeviceTimeSurvivesItsDescriptor) {
    struct Case {
        uint32_t year, month, day, hour, minute, second, millisecond;
    };
    // The first row has the smallest month, day and time, the second the largest of each, so a
    // field packed too narrowly comes back changed.
    const Case cases[] = {
        {2000, 1, 1, 0, 0, 0, 0},      {2026, 12, 31, 23, 59, 59, 999},
        {2207, 6, 15, 12, 30, 31, 512}, {2024, 2, 29, 1, 16, 3, 31},
    };
    for (const Case& c : cases) {
        TsDeviceTime t;
        t.companyMark = kCompanyMark;
        t.descriptorVersion = 0x1234;
        t.year = c.year;
        t.month = c.month;
        t.day = c.day;
        t.hour = c.hour;
        t.minute = c.minute;
        t.second = c.second;
        t.millisecond = c.millisecond;
        t.privateByte = 0xA5;
        uint8_t bytes[kDeviceTimeDescriptorSize];
        // The writer is bounded by the exact descriptor size: ok() together with an equal size()
        // shows that the fields fill it with no byte missing or left over.
        ByteWriter w(bytes, sizeof bytes);
        WriteDeviceTimeDescriptor(w, t);
        ASSERT_TRUE(w.ok());
        ASSERT_EQ(w.size(), sizeof bytes);
        EXPECT_EQ(bytes[11] & 7, 7) << "the three-bit constant";
        TsDeviceTime back;
        // Readers take the body without tag and length, hence bytes + 2, and the length from the
        // byte just written, so a wrong length byte fails here too.
        ASSERT_TRUE(ReadDeviceTimeDescriptor(bytes + 2, bytes[1], &back));
        const uint32_t want[] = {c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond};
        const uint32_t got[] = {back.year, back.month, back.day, back.hour, back.minute, back.second,
                                back.millisecond};
        for (int k = 0; k < 7; ++k) EXPECT_EQ(got[k], want[k]) << c.year << " field " << k;
        EXPECT_EQ(back.descriptorVersion, 0x1234u);
        EXPECT_EQ(back.privateByte, 0xA5u);
        EXPECT_EQ(back.lowBits, 7u);
    }
    // Without "QZ" in bytes 2 and 3 the descriptor is not ours.
    uint8_t foreign[kDeviceTimeDescriptorSize] = {kTagDeviceTime, 14, 'A', 'B'};
    TsDeviceTime t;
    EXPECT_FALSE(ReadDeviceTimeDescriptor(foreign + 2, 14, &t));
    EXPECT_FALSE(ReadDeviceTimeDescriptor(foreign + 2, 3, &t));
}

TEST(TsStructures, VideoAndAudioDescriptorsReadBack) {
    struct Case {
        uint32_t width, height, interlaced, bFrames, attribute, interval, wantInterval;
    };
    // Intervals count a 90 kHz clock, so 1440000 / 90000 = 16 s is the longest that survives; zero
    // or one tick more comes back as the default.
    const Case cases[] = {
        {1920, 1088, 1, 2, 1, 3003, 3003},
        {352, 288, 0, 0, 0, 1440000, 1440000},
        {704, 576, 0, 3, 1, 0, kDefaultFrameInterval90k},        // no interval
        {704, 576, 0, 3, 1, 1440001, kDefaultFrameInterval90k},  // beyond 16 s
    };
    for (const Case& c : cases) {
        TsVideoDescriptor v;
        v.width = c.width;
        v.height = c.height;
        v.interlaced = c.interlaced;
        v.bFrameCount = c.bFrames;
        v.attribute = c.attribute;
        v.frameInterval = c.interval;
        uint8_t bytes[kVideoDescriptorSize];
        ByteWriter w(bytes, sizeof bytes);
        WriteVideoDescriptor(w, v);
        TsVideoDescriptor back;
        ASSERT_TRUE(ReadVideoDescriptor(bytes + 2, bytes[1], &back));
        EXPECT_EQ(back.width, c.width);
        EXPECT_EQ(back.height, c.height);
        EXPECT_EQ(back.interlaced, c.interlaced);
        EXPECT_EQ(back.bFrameCount, c.bFrames);
        EXPECT_EQ(back.attribute, c.attribute);
        EXPECT_EQ(back.frameInterval, c.wantInterval) << c.interval;
    }
    for (uint32_t channels : {1u, 2u}) {
        // The descriptor holds the channel count less one: mono is 0, stereo 1.
        TsAudioDescriptor a{channels - 1, 48000, 128000};
        uint8_t bytes[kAudioDescriptorSize];
        ByteWriter w(bytes, sizeof bytes);
        WriteAudioDescriptor(w, a);
        TsAudioDescriptor back;
        ASSERT_TRUE(ReadAudioDescriptor(bytes + 2, bytes[1], &back));
        EXPECT_EQ(back.channelsMinus1, channels - 1);
        EXPECT_EQ(back.sampleRate, 48000u);
        EXPECT_EQ(back.bitRate, 128000u);
    }
}

// The PTS field has 33 bits at 90 kHz while pts45 counts at 45 kHz, so even 0xFFFFFFFF doubled,
// 0x1FFFFFFFE, fits. 1800 is one 40 ms picture; 0x80000000 and above catch a lost or sign-extended
// top bit.
TEST(TsStructures, PtsKeepsAllThirtyTwoBitsOfTheHalvedClock) {
    for (uint32_t pts45 : {0u, 1u, 1800u, 0x12345678u, 0x80000000u, 0xFFFFFFFFu}) {
        uint8_t pes[kPesMaxHeaderSize + 4] = {};
        TsPesHeader h;
        h.streamId = kTsVideoStreamId;
        h.withPts = true;
        h.pts45 = pts45;
        // Stuffing lengthens the header, and the size returned must include it, as headerLength is
        // compared with it below.
        h.stuffing = 2;
        h.payloadLength = 4;
        const uint32_t size = WritePesHeader(pes, h);
        TsPesInfo info;
        ASSERT_TRUE(ReadPesHeader(pes, size, &info));
        EXPECT_TRUE(info.hasPts);
        EXPECT_EQ(info.pts45, pts45);
        EXPECT_EQ(info.headerLength, size);
        // Bits 3 to 1 of this byte are the top PTS bits and vary with pts45, so the mask 0xF1
        // leaves them out.
        EXPECT_EQ(pes[9] & 0xF1, 0x21) << "'0010' and the first marker bit";
        EXPECT_FALSE(ReadPesHeader(pes, size - 1, &info)) << "header longer than the payload";
    }
}

TEST(TsStructures, StreamTypesMapToCodecsBothWays) {
    const uint32_t videoCodecs[] = {VC_H264, VC_DEVICE, VC_MPEG2, VC_MPEG4, VC_MJPEG};
    for (uint32_t codec : videoCodecs) {
        uint8_t type = 0;
        ASSERT_TRUE(VideoStreamTypeFor(codec, &type));
        EXPECT_TRUE(IsVideoStreamType(type));
        EXPECT_EQ(VideoCodecForStreamType(type), codec);
    }
    const uint32_t audioCodecs[] = {AC_G711U, AC_G711A, AC_G722, AC_MPEG};
    for (uint32_t codec : audioCodecs) {
        uint8_t type = 0;
        ASSERT_TRUE(AudioStreamTypeFor(codec, &type));
        EXPECT_TRUE(IsAudioStreamType(type));
        EXPECT_EQ(AudioCodecForStreamType(type), codec);
    }
    // The loops above try only types the writer picks; these are given to the readers directly.
    // 0x98 shows that an unknown type yields no codec.
    EXPECT_EQ(AudioCodecForStreamType(0x04), AC_MPEG);
    EXPECT_EQ(VideoCodecForStreamType(0x00), VC_NONE);
    EXPECT_EQ(AudioCodecForStreamType(0x0F), AC_AAC);
    EXPECT_EQ(AudioCodecForStreamType(0x98), AC_NONE);
    // Starting from 0xEE proves that the call stores the 0 itself. No video counts as success, not
    // as an error.
    uint8_t type = 0xEE;
    EXPECT_TRUE(VideoStreamTypeFor(VC_NONE, &type));
    EXPECT_EQ(type, 0);
}

TEST(TsStructures, SectionsThatOverrunAreRefused) {
    // A PAT whose section_length runs past the packet, and one that is too
    // short for its CRC.
    const std::vector<uint8_t> longPat = {0x00, 0xB0, 0x40, 0x00, 0x01, 0xC1, 0x00, 0x00};
    // Its length of 4 matches the bytes present, so only the minimum can refuse it: five bytes up
    // to last_section_number and four of CRC make 9.
    const std::vector<uint8_t> shortPat = {0x00, 0xB0, 0x04, 0x00, 0x01, 0xC1, 0x00};
    TsPatInfo pat;
    EXPECT_FALSE(ReadPatSection(ByteReader(longPat.data(), longPat.size()), &pat));
    EXPECT_FALSE(ReadPatSection(ByteReader(shortPat.data(), shortPat.size()), &pat));
    // A PMT whose ES_info_length runs past the section.
    const std::vector<uint8_t> pmt = {0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE0, 0x21,
                                      0xF0, 0x00, 0x1B, 0xE0, 0x21, 0xF0, 0x09, 0x00, 0x00,
                                      0x00, 0x00, 0x00};
    // Section_length 0x12 ends the section at byte 21 of 22, so that length is sound. The one
    // stream entry ends at byte 17 and claims 9 descriptor bytes, where just 4, the CRC's, remain.
    TsPmtInfo info;
    EXPECT_FALSE(ReadPmtSection(ByteReader(pmt.data(), pmt.size()), 1, true, &info));
}

}  // namespace
}  // namespace muxora
