/*
 * Pins the exact bytes of the descriptors, clock fields and stream type numbers that the core code
 * writes, and checks that its readers recover the values. Most writers run through Written, which
 * returns just the bytes produced; those are compared with literal tables, and the descriptor
 * bodies then go to the matching reader. A body reader starts behind the two bytes of tag and
 * length, so the tests pass it the data from offset 2 and the length from byte 1. The tests share
 * no state and can run in any order.
 */
#include "core/device_descriptors.h"

#include <gtest/gtest.h>

#include <vector>

// Each family's structure header must compile beside the others.
#include "formats/ps/ps_structures.h"
#include "formats/rtp/rtp_structures.h"
#include "formats/ts/ts_structures.h"

namespace muxora {
namespace {

using Bytes = std::vector<uint8_t>;

// The capacity must hold all that the callback writes, or the ok() check fails. That check is an
// EXPECT because ASSERT macros return void and cannot stand in a function that returns bytes.
template <typename Write>
Bytes Written(size_t capacity, Write write) {
    Bytes out(capacity);
    ByteWriter w(out.data(), out.size());
    write(w);
    EXPECT_TRUE(w.ok());
    // Cutting the unused tail makes the later comparisons check the length as well as the content.
    out.resize(w.size());
    return out;
}

TEST(DeviceDescriptors, VideoDescriptorInEachCarriersForm) {
    VideoDescriptor v;
    v.width = 704;
    v.height = 576;
    v.bFrameCount = 2;
    v.attribute = 1;
    // At 90 kHz 3600 ticks are 40 ms. In the table the interval is shifted up by one with the
    // marker below it: 3600 << 1 | 1 = 0x1C21, stored as 0x00, 0x1C, 0x21; the PMT row has the
    // marker clear and ends in 0x20.
    v.frameInterval = 3600;
    struct Case {
        const char* name;
        const VideoDescriptorForm* form;
        uint32_t interlaced;
        Bytes bytes;
    };
    // The same values give different bytes in each form. The two RTP rows differ from each other
    // only at offsets 10 and 11, where the interlaced setting shows.
    const Case cases[] = {
        //  tag   len   --  --  coding  width   height flags b11   --  interval 23 bits + marker
        {"stream map", &kStreamMapVideoForm, 1,
         {0x42, 0x0E, 0, 0, 0xA0, 0x21, 0x02, 0xC0, 0x02, 0x40, 0xD2, 0x1F, 0xFF, 0x00, 0x1C, 0x21}},
        {"pmt", &kPmtVideoForm, 1,
         {0x42, 0x0E, 0, 0, 0x60, 0x00, 0x02, 0xC0, 0x02, 0x40, 0xD2, 0x1F, 0xFF, 0x00, 0x1C, 0x20}},
        {"rtp interlaced", &kRtpVideoForm, 1,
         {0x42, 0x0E, 0, 0, 0xA0, 0x21, 0x02, 0xC0, 0x02, 0x40, 0xD0, 0x03, 0xFF, 0x00, 0x1C, 0x21}},
        {"rtp progressive", &kRtpVideoForm, 0,
         {0x42, 0x0E, 0, 0, 0xA0, 0x21, 0x02, 0xC0, 0x02, 0x40, 0x50, 0x13, 0xFF, 0x00, 0x1C, 0x21}},
    };
    for (const Case& c : cases) {
        v.interlaced = c.interlaced;
        Bytes bytes = Written(32, [&](ByteWriter& w) { WriteVideoDescriptor(w, v, *c.form); });
        EXPECT_EQ(bytes, c.bytes) << c.name;
        VideoDescriptor back;
        // The reader is not told which form wrote the body, so one reader has to recover the same
        // values from all the layouts. The length 0x0E covers the 14 bytes after tag and length,
        // 16 in all.
        ASSERT_TRUE(ReadVideoDescriptorBody(ByteReader(bytes.data() + 2, bytes[1]), &back));
        EXPECT_EQ(back.width, 704u) << c.name;
        EXPECT_EQ(back.height, 576u) << c.name;
        EXPECT_EQ(back.interlaced, c.interlaced) << c.name;
        EXPECT_EQ(back.bFrameCount, 2u) << c.name;
        EXPECT_EQ(back.attribute, 1u) << c.name;
        EXPECT_EQ(back.frameInterval, 3600u) << c.name;
    }
}

// From version 2 the attribute follows its input, with 3 written as 1. An interval of 0 or one
// past the maximum gives way to the default, while both ends of the valid range, 1 and the
// maximum, are kept.
TEST(DeviceDescriptors, AttributeAndIntervalRules) {
    EXPECT_EQ(WrittenVideoAttribute(1, 0), 1u);  // before version 2 always 1
    EXPECT_EQ(WrittenVideoAttribute(2, 0), 0u);
    EXPECT_EQ(WrittenVideoAttribute(2, 3), 1u);
    EXPECT_EQ(FrameIntervalOrDefault(0), kDefaultFrameInterval90k);
    EXPECT_EQ(FrameIntervalOrDefault(1), 1u);
    EXPECT_EQ(FrameIntervalOrDefault(kMaxFrameInterval90k), kMaxFrameInterval90k);
    EXPECT_EQ(FrameIntervalOrDefault(kMaxFrameInterval90k + 1), kDefaultFrameInterval90k);
}

TEST(DeviceDescriptors, AudioAndCropDescriptorsReadBack) {
    // The rates sit above two set bits: 44100 << 2 | 3 = 176403 = 0x02B113, and 128000 << 2 | 3 =
    // 512003 = 0x07D003.
    const AudioDescriptor a{2, 44100, 128000};
    Bytes audio = Written(32, [&](ByteWriter& w) { WriteAudioDescriptor(w, a); });
    //             tag   len   --  --  ch-1   44100 << 2 | 3     128000 << 2 | 3    --
    EXPECT_EQ(audio, (Bytes{0x43, 0x0A, 0, 0, 0xFF, 0x02, 0xB1, 0x13, 0x07, 0xD0, 0x03, 0xFF}));
    AudioDescriptor backAudio;
    ASSERT_TRUE(ReadAudioDescriptorBody(ByteReader(audio.data() + 2, audio[1]), &backAudio));
    EXPECT_EQ(backAudio.channels, 2u);
    EXPECT_EQ(backAudio.sampleRate, 44100u);
    EXPECT_EQ(backAudio.bitRate, 128000u);

    // 704 is 0x02C0 and 570 is 0x023A, both stored high byte first at the end of the body.
    const CropDescriptor c{704, 570};
    Bytes crop = Written(32, [&](ByteWriter& w) { WriteCropDescriptor(w, c); });
    EXPECT_EQ(crop, (Bytes{0x44, 0x08, 0, 0, 0, 0, 0x02, 0xC0, 0x02, 0x3A}));
    CropDescriptor backCrop;
    ASSERT_TRUE(ReadCropDescriptorBody(ByteReader(crop.data() + 2, crop[1]), &backCrop));
    EXPECT_EQ(backCrop.width, 704u);
    EXPECT_EQ(backCrop.height, 570u);
}

// Each reader gets a body one byte under its limit and must answer kResync, not kNeedMore.
TEST(DeviceDescriptors, ShortBodiesAreRefused) {
    const uint8_t body[16] = {};
    VideoDescriptor v;
    AudioDescriptor a;
    CropDescriptor c;
    EXPECT_EQ(ReadVideoDescriptorBody(ByteReader(body, 13), &v), ReadResult::kResync);
    EXPECT_EQ(ReadAudioDescriptorBody(ByteReader(body, kAudioBodyFields - 1), &a),
              ReadResult::kResync);
    EXPECT_EQ(ReadCropDescriptorBody(ByteReader(body, 7), &c), ReadResult::kResync);
    // The same zero bytes pass once there are 14 of them, so the refusal at 13 came from the
    // length and not from the content.
    EXPECT_EQ(ReadVideoDescriptorBody(ByteReader(body, 14), &v), ReadResult::kOk);
}

TEST(DeviceDescriptors, CompanyMarkDescriptor) {
    Bytes mark = Written(32, [](ByteWriter& w) { WriteCompanyMarkDescriptor(w); });
    Bytes want = {0x41, 0x12, 'Q', 'Z'};
    // Filling up with zeros pins the total size and the zero bytes behind the mark, not just the
    // four leading bytes.
    want.resize(kCompanyMarkDescriptorSize, 0);
    EXPECT_EQ(mark, want);
}

TEST(DeviceDescriptors, PtsAndScrFields) {
    // The 45 kHz clock is doubled to 90 kHz. For 45000 that is 90000 = 0x15F90: bits 29-15 are 2,
    // giving 2 << 1 | 1 = 0x0005, and bits 14-0 are 0x5F90, giving 0xBF21. The last row doubles to
    // 0x1FFFFFFFE, which needs all 33 bits, so 32-bit arithmetic would lose the top one.
    struct Case {
        uint32_t clock45k;
        uint8_t pts[kPtsSize];
        uint8_t scr[kScrSize];
    };
    // PTS: '0010', bits 32-30, marker, 29-15, marker, 14-0, marker, of twice
    // the clock. SCR: '01', 32-30, marker, 29-15, marker, 14-0, marker,
    // extension 0, marker (ISO/IEC 13818-1, 2.5.3.3).
    const Case cases[] = {
        {0, {0x21, 0x00, 0x01, 0x00, 0x01}, {0x44, 0x00, 0x04, 0x00, 0x04, 0x01}},
        {45000, {0x21, 0x00, 0x05, 0xBF, 0x21}, {0x44, 0x00, 0x16, 0xFC, 0x84, 0x01}},
        {0x12345678, {0x21, 0x91, 0xA3, 0x59, 0xE1}, {0x46, 0x46, 0x8D, 0x67, 0x84, 0x01}},
        {0xFFFFFFFF, {0x2F, 0xFF, 0xFF, 0xFF, 0xFD}, {0x7F, 0xFF, 0xFF, 0xFF, 0xF4, 0x01}},
    };
    for (const Case& c : cases) {
        Bytes pts = Written(8, [&](ByteWriter& w) { WritePts(w, c.clock45k); });
        EXPECT_EQ(pts, Bytes(c.pts, c.pts + kPtsSize)) << c.clock45k;
        EXPECT_EQ(ReadPts(pts.data()), c.clock45k);
        // PutPts fills a plain array without a ByteWriter and must agree with WritePts byte for
        // byte.
        uint8_t put[kPtsSize];
        PutPts(put, c.clock45k);
        EXPECT_EQ(Bytes(put, put + kPtsSize), pts);
        Bytes scr = Written(8, [&](ByteWriter& w) { WriteScr(w, c.clock45k); });
        EXPECT_EQ(scr, Bytes(c.scr, c.scr + kScrSize)) << c.clock45k;
        EXPECT_EQ(ReadScr(scr.data()), c.clock45k);
    }
    // The 45 kHz clock equals the upper 32 bits of the 33-bit PCR base, so it appears unchanged in
    // the first four bytes. 0x7E holds the lowest base bit, 0, and six reserved ones; the
    // extension is 0.
    uint8_t pcr[kPcrSize];
    WritePcr(pcr, 0x12345678);
    EXPECT_EQ(Bytes(pcr, pcr + kPcrSize), (Bytes{0x12, 0x34, 0x56, 0x78, 0x7E, 0x00}));
}

TEST(DeviceDescriptors, StreamTypesPerCarrier) {
    constexpr StreamCarrier PS = StreamCarrier::kProgramStream;
    constexpr StreamCarrier TS = StreamCarrier::kTransportStream;
    constexpr StreamKind V = StreamKind::kVideo;
    constexpr StreamKind A = StreamKind::kAudio;
    struct Case {
        StreamCarrier carrier;
        StreamKind kind;
        uint32_t codec;
        bool carried;
        uint8_t streamType;
    };
    // Writing may lose detail: a program stream gives 0x92 for both AC_G722 and 0x1012. A codec
    // the carrier cannot take is refused through the return value, as 0x7260 is in a transport
    // stream.
    const Case written[] = {
        {PS, V, VC_NONE, true, 0},    {PS, V, VC_DEVICE, true, 0xB0}, {PS, V, VC_MPEG2, true, 0x02},
        {PS, V, VC_MPEG4, true, 0x10}, {PS, V, VC_MJPEG, true, 0xB1}, {PS, V, VC_H264, true, 0x1B},
        {PS, A, AC_G711A, true, 0x90}, {PS, A, AC_G711U, true, 0x91}, {PS, A, AC_G722, true, 0x92},
        {PS, A, 0x1012, true, 0x92},  {PS, A, 0x7261, true, 0x96},   {PS, A, 0x7262, true, 0x98},
        {PS, A, AC_AAC, true, 0x0F},  {PS, A, AC_MPEG, true, 0x03},  {PS, A, 0x3000, false, 0},
        {TS, V, VC_H264, true, 0x1B}, {TS, V, VC_MJPEG, true, 0xB1}, {TS, A, AC_G711U, true, 0x91},
        {TS, A, AC_MPEG, true, 0x03}, {TS, A, AC_AAC, true, 0x0F},   {TS, A, 0x7260, false, 0},
        {TS, V, AC_MPEG, false, 0},   // an audio code is no video codec
    };
    for (const Case& c : written) {
        // 0xEE is no row's expected type, so a call that reports success without storing a type
        // fails the check.
        uint8_t type = 0xEE;
        EXPECT_EQ(StreamTypeForCodec(c.carrier, c.kind, c.codec, &type), c.carried) << c.codec;
        if (c.carried) {
            EXPECT_EQ(type, c.streamType) << c.codec;
        }
    }
    // Reading is not the exact reverse of writing: AC_MPEG is written as 0x03 but 0x04 is also
    // read as AC_MPEG, and 0x96 gives 0x7260 in a program stream but 0 in a transport stream.
    const Case read[] = {
        {PS, A, AC_G722, true, 0x92}, {PS, A, 0x7260, true, 0x96}, {PS, A, AC_MPEG, true, 0x04},
        {PS, A, 0, true, 0x99},       {PS, V, VC_MJPEG, true, 0xB1}, {TS, A, 0, true, 0x96},
        {TS, A, AC_MPEG, true, 0x04}, {TS, A, AC_AAC, true, 0x0F},  {PS, V, 0, true, 0x03},
        {TS, A, 0, true, 0x98},
    };
    for (const Case& c : read) {
        // The braces widen the type to int, since a uint8_t would be printed as a character.
        EXPECT_EQ(CodecForStreamType(c.carrier, c.kind, c.streamType), c.codec) << int{c.streamType};
    }
    struct KindCase {
        StreamCarrier carrier;
        uint8_t streamType;
        StreamKind kind;
    };
    // The kind depends on the carrier too: 0xB1 is video in a transport stream but has no kind in
    // a program stream, so there the codec lookup needs the kind from its caller.
    const KindCase kinds[] = {
        {PS, 0x1B, V}, {PS, 0xB1, StreamKind::kNone}, {PS, 0x0F, A}, {PS, 0x98, A},
        {PS, 0xBD, StreamKind::kPrivate}, {PS, 0x9C, StreamKind::kNone}, {TS, 0xB1, V},
        {TS, 0x9C, A}, {TS, 0x0F, A}, {TS, 0x98, StreamKind::kNone}, {TS, 0xBD, StreamKind::kNone},
    };
    for (const KindCase& c : kinds) {
        EXPECT_EQ(StreamKindOf(c.carrier, c.streamType), c.kind) << int{c.streamType};
    }
}

TEST(DeviceDescriptors, DeviceFrameWords) {
    struct Case {
        Bytes bytes;
        DeviceFrameKind kind;
    };
    const Case cases[] = {
        {{0x03, 0x10, 0xAA}, DeviceFrameKind::kI}, {{0x04, 0x10}, DeviceFrameKind::kP},
        {{0x05, 0x10}, DeviceFrameKind::kB},       {{0x10, 0x03}, DeviceFrameKind::kNone},
        {{0x06, 0x10}, DeviceFrameKind::kNone},    {{0x03}, DeviceFrameKind::kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceFrameKindOf(c.bytes.data(), c.bytes.size()), c.kind);
    }
}

// The ASSERT_TRUE calls on the readers above rely on this conversion. kNeedMore and kResync are
// both false, so code that must tell them apart has to compare values.
TEST(ReadResult, TrueForOkAlone) {
    EXPECT_TRUE(ReadResult(ReadResult::kOk));
    EXPECT_FALSE(ReadResult(ReadResult::kNeedMore));
    EXPECT_FALSE(ReadResult(ReadResult::kResync));
    EXPECT_EQ(ReadResult::Check(true), ReadResult::kOk);
    EXPECT_EQ(ReadResult::Check(false), ReadResult::kResync);
    EXPECT_NE(ReadResult(ReadResult::kNeedMore), ReadResult::kResync);
}

}  // namespace
}  // namespace muxora
