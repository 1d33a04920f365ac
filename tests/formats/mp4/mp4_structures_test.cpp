// Box layouts to the byte, and the box walker and sample cursor on
// hand-made tables.
#include <gtest/gtest.h>

#include "formats/mp4/mp4_sample_cursor.h"
#include "codec/audio_headers.h"
#include "formats/mp4/mp4_structures.h"
#include "formats/mp4/mp4_test_support.h"

namespace muxora::testing {
namespace {

// Takes a plain function pointer, so only lambdas without captures fit; the others go through
// WrittenBy.
Bytes Written(void (*write)(ByteWriter&)) {
    uint8_t buffer[4096];
    ByteWriter out(buffer, sizeof buffer);
    write(out);
    EXPECT_TRUE(out.ok());
    return Bytes(buffer, buffer + out.size());
}

// Accepts lambdas with captures. The static buffer keeps 64 KB off the stack and is reused by
// later calls of the same instantiation, which is harmless to earlier results because the bytes
// are copied out, cut to the size written.
template <typename F>
Bytes WrittenBy(F write) {
    static uint8_t buffer[65536];
    ByteWriter out(buffer, sizeof buffer);
    write(out);
    EXPECT_TRUE(out.ok());
    return Bytes(buffer, buffer + out.size());
}

TEST(Mp4Boxes, FtypCarriesTheQuickTimeBrand) {
    // The size 0x14 is 20: eight bytes of header, then major brand, minor version and one
    // compatible brand of four bytes each.
    const Bytes expected = {0x00, 0x00, 0x00, 0x14, 'f', 't', 'y', 'p',
                            'q',  't',  ' ',  ' ',  0x20, 0x07, 0x09, 0x00,  // minor version
                            'q',  't',  ' ',  ' '};
    EXPECT_EQ(Written([](ByteWriter& out) { WriteFtyp(out); }), expected);
}

TEST(Mp4Boxes, MvhdLayout) {
    Bytes got = WrittenBy([](ByteWriter& out) { WriteMvhd(out, 32400); });
    // The 108 bytes are 44 up to the end of the reserved field, 36 of matrix, 24 pre-defined and 4
    // for the next track ID. At 90000 ticks a second the duration of 32400 is 0.36 s.
    Bytes expected = {0, 0, 0, 108, 'm', 'v', 'h', 'd', 0, 0, 0, 0,  // version/flags
                      0, 0, 0, 0, 0, 0, 0, 0,                        // creation, modification
                      0x00, 0x01, 0x5F, 0x90,                        // time scale 90000
                      0x00, 0x00, 0x7E, 0x90,                        // duration 32400
                      0x00, 0x01, 0x00, 0x00,                        // rate 1.0
                      0x01, 0x00,                                    // volume 1.0
                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0};                 // reserved
    // The identity matrix: 0x00010000 is 1.0 in 16.16 fixed point, but the last element is 2.30,
    // where 1.0 is 0x40000000.
    const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t m : matrix) {
        for (int s = 24; s >= 0; s -= 8) expected.push_back(static_cast<uint8_t>(m >> s));
    }
    expected.insert(expected.end(), 24, 0);              // pre-defined
    expected.insert(expected.end(), {0, 0, 0, 3});       // next track ID
    EXPECT_EQ(got, expected);
}

// Edit lists read back as the empty time in front and the media time of the
// first edit with media: ours, and version 1 lists of other writers with
// AAC priming (media time 1024) or several empty edits.
TEST(Mp4Boxes, EditListStartReadsEmptyEditsAndTheMediaTime) {
    // The arguments come back as the empty time, 1890, and the media time, 3003. The reader is
    // given the edts box with its header, while the esds readers further down get only the body.
    const Bytes ours = WrittenBy([](ByteWriter& out) { WriteEditList(out, 1890, 360000, 3003); });
    const EditListStart read = ReadEditListStart(ByteReader(ours.data(), ours.size()));
    EXPECT_EQ(read.emptyBefore, 1890u);
    EXPECT_EQ(read.mediaTime, 3003);
    // Version 1: segment_duration and media_time of 64 bits, media_rate.
    const Bytes head = {0, 0, 0, 64, 'e', 'd', 't', 's', 0, 0, 0, 56, 'e', 'l', 's', 't',
                        1, 0, 0, 0, 0, 0, 0, 2};  // version 1, two entries
    const Bytes empty = {0, 0, 0, 0, 0, 0, 0, 100,                           // 100 movie ticks
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,     // media_time -1
                         0, 1, 0, 0};
    const Bytes media = {0, 0, 0, 0, 0, 0, 0x03, 0xE8,                       // 1000 movie ticks
                         0, 0, 0, 0, 0, 0, 0x04, 0x00,                       // from media time 1024
                         0, 1, 0, 0};
    Bytes cut = head;
    cut.insert(cut.end(), empty.begin(), empty.end());
    // Here 44 of the announced 64 bytes are present: the head and the empty edit. The 100 ticks
    // already read must not be reported, since no edit with media follows them.
    EXPECT_EQ(ReadEditListStart(ByteReader(cut.data(), cut.size())).emptyBefore, 0u)
        << "a list that ends before an edit with media says nothing";
    Bytes whole = cut;
    whole.insert(whole.end(), media.begin(), media.end());
    const EditListStart aac = ReadEditListStart(ByteReader(whole.data(), whole.size()));
    EXPECT_EQ(aac.emptyBefore, 100u);
    EXPECT_EQ(aac.mediaTime, 1024);
}

TEST(Mp4Boxes, DamrLayout) {
    Bytes got = Written([](ByteWriter& out) { WriteDamr(out); });
    // 17 bytes: the header of 8, the vendor code of 4 and 5 bytes of settings.
    Bytes expected = {0, 0, 0, 17, 'd', 'a', 'm', 'r', 'F', 'F', 'M', 'P',
                      0x00,        // decoder version
                      0x81, 0xFF,  // mode set
                      0x00,        // mode change period
                      0x01};       // frames per sample
    EXPECT_EQ(got, expected);
}

TEST(Mp4Boxes, AacEsdsLayoutWithChannelsFromTheHeader) {
    Mp4AudioTrackInfo audio;
    audio.audioCodec = AC_AAC;
    audio.sampleRate = 44100;
    audio.channels = 2;
    audio.bitRate = 64000;
    Bytes got = WrittenBy([&](ByteWriter& out) { WriteAudioEsds(out, audio); });
    // Descriptor lengths hold seven bits a byte, with the top bit set while more follow, so 80 80
    // 80 22 is 34. That is 3 bytes of ES fields, 5 + 20 for the decoder configuration and 5 + 1
    // for the last descriptor. The config 12 10 splits into the bits 00010 0100 0010 000: object
    // type 2, frequency index 4 (44100 Hz), 2 channels.
    Bytes expected = {0, 0, 0, 51, 'e', 's', 'd', 's', 0, 0, 0, 0,
                      0x03, 0x80, 0x80, 0x80, 0x22,  // ES descriptor, 34
                      0x00, 0x00, 0x00,              // ES ID, flags
                      0x04, 0x80, 0x80, 0x80, 0x14,  // decoder configuration, 20
                      0x40, 0x15, 0x00, 0x01, 0x28,  // MPEG-4 audio, buffer 296
                      0x00, 0x00, 0xFA, 0x00,        // max bit rate 64000
                      0x00, 0x00, 0xFA, 0x00,        // average bit rate
                      0x05, 0x80, 0x80, 0x80, 0x02,  // decoder specific information
                      0x12, 0x10,                    // AAC LC, 44100, 2 channels
                      0x06, 0x80, 0x80, 0x80, 0x01, 0x02};
    EXPECT_EQ(got, expected);
}

// A sample entry's own fields say 2 channels at 8000 Hz (as writers leave
// them) while its AudioSpecificConfig says mono 48 kHz: the config wins, in
// the ISO form and in QuickTime's sound description version 1 (16 bytes
// more before the boxes); without an esds the entry's fields stand.
TEST(Mp4Boxes, AudioSampleEntryTakesTheAudioSpecificConfig) {
    Mp4AudioTrackInfo aac;
    aac.audioCodec = AC_AAC;
    aac.channels = 1;
    aac.sampleRate = 48000;
    aac.bitRate = 64000;
    Mp4AudioTrackInfo ulaw = aac;
    ulaw.audioCodec = AC_G711U;
    ulaw.sampleRate = 8000;
    const Bytes iso = WrittenBy([&](ByteWriter& out) { WriteAudioSampleEntry(out, aac); });
    Bytes lying = iso;
    // Offsets count from the start of the box: 8 of header, 8 common to sample entries and 8 of
    // version, revision and vendor come before the channel count at 24.
    PutU16BE(&lying[24], 2);           // channelcount
    PutU32BE(&lying[32], 8000u << 16);  // samplerate, 16.16
    Bytes quickTime = lying;
    PutU16BE(&quickTime[16], 1);  // version 1
    // The version 1 fields follow the 36 bytes of header and fixed part. The box size has to be
    // rewritten afterwards, or the walker would end the box 16 bytes early and cut into the esds.
    quickTime.insert(quickTime.begin() + 36, 16, 0);
    PutU32BE(&quickTime[0], static_cast<uint32_t>(quickTime.size()));
    const struct {
        const char* what;
        Bytes entry;
        // The expected bit rate of the G.711 entry is 0 although its track info says 64000: the
        // rate is read from the esds, and that entry has none.
        uint32_t channels, rate, bitRate;
    } cases[] = {
        {"as written", iso, 1, 48000, 64000},
        {"fields of 2 channels at 8000 Hz", lying, 1, 48000, 64000},
        {"QuickTime version 1", quickTime, 1, 48000, 64000},
        {"no esds: G.711", WrittenBy([&](ByteWriter& out) { WriteAudioSampleEntry(out, ulaw); }), 1, 8000, 0},
    };
    for (const auto& c : cases) {
        // ReadAudioSampleEntry wants a parsed box, so the walker takes off the header first.
        BoxWalker walker(ByteReader(c.entry.data(), c.entry.size()));
        Box box;
        ASSERT_TRUE(walker.Next(&box)) << c.what;
        AudioSampleEntry sound;
        ASSERT_EQ(ReadAudioSampleEntry(box, &sound), ReadResult::kOk) << c.what;
        EXPECT_EQ(sound.channels, c.channels) << c.what;
        EXPECT_EQ(sound.sampleRate, c.rate) << c.what;
        EXPECT_EQ(sound.bitRate, c.bitRate) << c.what;
    }
}

TEST(Mp4Boxes, MpegAudioEsdsNamesTheStandardByItsObjectType) {
    struct Case {
        uint32_t rate;
        uint8_t objectType;
    } cases[] = {{44100, 0x6B}, {32000, 0x6B}, {22050, 0x69}, {16000, 0x69}};
    // MPEG-1 audio has the rates from 32000 Hz up and gets 0x6B; the lower rates exist only in the
    // MPEG-2 extension and get 0x69.
    for (const Case& c : cases) {
        Mp4AudioTrackInfo audio;
        audio.audioCodec = AC_MPEG;
        audio.sampleRate = c.rate;
        audio.channels = 2;
        audio.bitRate = 128000;
        Bytes got = WrittenBy([&](ByteWriter& out) { WriteAudioEsds(out, audio); });
        // Without specific info the decoder configuration is 13 bytes, so the ES descriptor is 3 +
        // 5 + 13 + 6 = 27 and the box 12 + 5 + 27 = 44.
        Bytes expected = {0, 0, 0, 44, 'e', 's', 'd', 's', 0, 0, 0, 0,
                          0x03, 0x80, 0x80, 0x80, 0x1B,  // ES descriptor, 27
                          0x00, 0x00, 0x00,              // ES ID, flags
                          0x04, 0x80, 0x80, 0x80, 0x0D,  // decoder configuration, 13: no specific info
                          c.objectType, 0x15, 0x00, 0x00, 0x00,  // 11172-3 or 13818-3, buffer 0
                          0x00, 0x01, 0xF4, 0x00,        // max bit rate 128000
                          0x00, 0x01, 0xF4, 0x00,        // average bit rate
                          0x06, 0x80, 0x80, 0x80, 0x01, 0x02};
        EXPECT_EQ(got, expected) << c.rate;
        // The reader starts at the version and flags, so the 8 bytes of size and type are skipped.
        EXPECT_EQ(EsdsObjectType(ByteReader(got.data() + 8, got.size() - 8)), c.objectType);
    }
}

TEST(Mp4Boxes, SampleEntriesReadByTheirObjectType) {
    // An object type of 0 takes the default of the entry: MPEG-4 for mp4v, AAC for mp4a. Both
    // lookups run on each row, so a video entry must also give 0 as audio and the other way round;
    // hvc1 gives 0 for both.
    struct Case {
        const char* type;
        uint32_t objectType;
        uint32_t video, audio;
    } cases[] = {
        {"mp4v", 0x20, VC_MPEG4, 0}, {"mp4v", 0x61, VC_MPEG2, 0}, {"mp4v", 0x60, VC_MPEG2, 0},
        {"mp4v", 0x65, VC_MPEG2, 0}, {"mp4v", 0x6A, VC_MPEG2, 0}, {"mp4v", 0, VC_MPEG4, 0},
        {"avc1", 0, VC_H264, 0},     {"jpeg", 0, VC_MJPEG, 0},    {"mp4a", 0x40, 0, AC_AAC},
        {"mp4a", 0x67, 0, AC_AAC},   {"mp4a", 0x6B, 0, AC_MPEG},  {"mp4a", 0x69, 0, AC_MPEG},
        {"mp4a", 0, 0, AC_AAC},      {"samr", 0, 0, 0x3000},      {"hvc1", 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoCodecOfSampleEntry(GetU32BE(reinterpret_cast<const uint8_t*>(c.type)), c.objectType), c.video) << c.type << " " << c.objectType;
        EXPECT_EQ(AudioCodecOfSampleEntry(GetU32BE(reinterpret_cast<const uint8_t*>(c.type)), c.objectType), c.audio) << c.type << " " << c.objectType;
    }
}

TEST(Mp4Boxes, Mpeg2VideoEsdsHasNoDecoderSpecificInfo) {
    Bytes got = WrittenBy([&](ByteWriter& out) { WriteVideoEsds(out, 0x61, nullptr, 0); });
    // Video descriptors use one-byte lengths here. With no configuration the 0x05 descriptor is
    // left out entirely, not written empty, which makes the ES descriptor 3 + 2 + 13 + 3 = 21
    // bytes.
    Bytes expected = {0, 0, 0, 35, 'e', 's', 'd', 's', 0, 0, 0, 0,
                      0x03, 21, 0x00, 0x00, 0x1F,  // ES descriptor
                      0x04, 13, 0x61, 0x11,        // ISO/IEC 13818-2 Main, visual stream
                      0x00, 0x00, 0x00,            // buffer size
                      0x00, 0x20, 0x00, 0x00,      // max bit rate
                      0x00, 0x00, 0x00, 0x00,      // average bit rate
                      0x06, 0x01, 0x02};
    EXPECT_EQ(got, expected);
}

TEST(Mp4Boxes, Mpeg4VideoEsdsPutsTheConfigurationAtOffset34) {
    const uint8_t config[5] = {0x00, 0x00, 0x01, 0xB0, 0x01};
    Bytes got = WrittenBy([&](ByteWriter& out) { WriteVideoEsds(out, 0x20, config, 5); });
    // The two sums show what grows with the configuration: 15 is 13 fixed bytes plus tag and
    // length of the 0x05 descriptor, and 23 adds 3 bytes of ES fields, 2 for the inner header and
    // 3 for the last descriptor.
    Bytes expected = {0, 0, 0, 42, 'e', 's', 'd', 's', 0, 0, 0, 0,
                      0x03, 23 + 5, 0x00, 0x00, 0x1F,        // ES descriptor
                      0x04, 15 + 5, 0x20, 0x11,              // MPEG-4 visual
                      0x00, 0x00, 0x00,                      // buffer size
                      0x00, 0x20, 0x00, 0x00,                // max bit rate
                      0x00, 0x00, 0x00, 0x00,                // average bit rate
                      0x05, 5, 0x00, 0x00, 0x01, 0xB0, 0x01,  // decoder specific info
                      0x06, 0x01, 0x02};
    EXPECT_EQ(got, expected);
    // Tag 0x05 stands at 32 and its length at 33, so the configuration itself starts at 34.
    EXPECT_EQ(got[33], 5);
}

TEST(Mp4Boxes, LongMpeg4ConfigurationUsesFourByteLengthsAndReadsBack) {
    // A one-byte length ends at 127. The ES descriptor holds 23 bytes besides the configuration,
    // so 104 gives 127 and still fits, while 105 gives 128 and needs the long form.
    for (uint32_t length : {104u, 105u, 600u}) {
        Bytes config(length);
        // Neighbouring bytes differ, so a read that starts one byte off cannot pass by accident.
        for (uint32_t i = 0; i < length; ++i) config[i] = static_cast<uint8_t>(i * 7);
        Bytes box = WrittenBy([&](ByteWriter& out) { WriteVideoEsds(out, 0x20, config.data(), length); });
        const uint8_t* info = nullptr;
        uint32_t infoLength = 0;
        ASSERT_TRUE(ReadEsdsDecoderInfo(ByteReader(box.data() + 8, box.size() - 8), &info, &infoLength))
            << length;
        EXPECT_EQ(Bytes(info, info + infoLength), config);
        // Byte 13 is the first length byte, after 12 bytes of box header, version and flags and
        // the 0x03 tag. In the long form it is 0x80, a continuation with no value bits of its own.
        EXPECT_EQ(box[13] == 0x80, length > 104) << "length form for " << length;
    }
}

TEST(Mp4Boxes, StscWritesOneRunPerChangeOfChunkLength) {
    const uint32_t lengths[] = {320, 320, 160, 320, 320};
    Bytes got = WrittenBy([&](ByteWriter& out) { WriteStsc(out, TableView{lengths, 5}, 5); });
    // After version and flags come the run count 3 and runs of first chunk, samples per chunk and
    // description index. Chunks 4 and 5 return to 320 but still need their own run, because a run
    // lasts until the next one begins.
    EXPECT_EQ(Words(got, 8), (std::vector<uint32_t>{0, 3, 1, 320, 1, 3, 160, 1, 4, 320, 1}));
    // An empty view stands for one sample in each chunk, so seven chunks fit a single run: 8 + 8 +
    // 12 = 28 bytes.
    Bytes single = WrittenBy([&](ByteWriter& out) { WriteStsc(out, TableView{}, 7); });
    EXPECT_EQ(single.size(), 28u);
    EXPECT_EQ(Words(single, 8), (std::vector<uint32_t>{0, 1, 1, 1, 1}));
}

TEST(Mp4BoxWalker, StepsThroughChildrenAndRefusesBadSizes) {
    // The types list what the walker delivers before it ends. A stray tail comes after a good box,
    // so that box is still handed out and only then does the walk fail. In the 64-bit case the
    // size 17 covers a 16-byte header and one byte of body.
    struct Case {
        const char* what;
        Bytes range;
        std::vector<uint32_t> types;
        bool failed;
    } cases[] = {
        {"two boxes", {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 9, 's', 'k', 'i', 'p', 7},
         {FourCc("free"), FourCc("skip")}, false},
        {"size below 8", {0, 0, 0, 4, 'f', 'r', 'e', 'e', 0, 0, 0, 8, 's', 'k', 'i', 'p'}, {}, true},
        {"size past the end", {0, 0, 0, 20, 'f', 'r', 'e', 'e', 1, 2, 3, 4}, {}, true},
        {"64-bit size", {0, 0, 0, 1, 'w', 'i', 'd', 'e', 0, 0, 0, 0, 0, 0, 0, 17, 9},
         {FourCc("wide")}, false},
        {"size 0 runs to the end", {0, 0, 0, 0, 'm', 'd', 'a', 't', 1, 2, 3}, {FourCc("mdat")}, false},
        {"four zero bytes close a list", {0, 0, 0, 8, 'u', 'd', 't', 'a', 0, 0, 0, 0},
         {FourCc("udta")}, false},
        {"stray tail", {0, 0, 0, 8, 'u', 'd', 't', 'a', 1, 2, 3}, {FourCc("udta")}, true},
    };
    for (const Case& c : cases) {
        BoxWalker walker(ByteReader(c.range.data(), c.range.size()));
        Box box;
        std::vector<uint32_t> types;
        while (walker.Next(&box)) types.push_back(box.type);
        EXPECT_EQ(types, c.types) << c.what;
        EXPECT_EQ(walker.failed(), c.failed) << c.what;
    }
}

// Sample tables of five samples: stsc runs (1, 2) and (3, 1), four chunks.
struct HandMadeTables {
    // The members hold bare entries, without version, flags or count. Here two samples last 100
    // ticks and three last 50.
    Bytes stts = {0, 0, 0, 2, 0, 0, 0, 100, 0, 0, 0, 3, 0, 0, 0, 50};
    // Covers the first sample only; the cursor has to give the remaining four an offset of 0.
    Bytes ctts = {0, 0, 0, 1, 0, 0, 0, 30};
    Bytes stss = {0, 0, 0, 4};
    // The second run starts at chunk 3, so the chunks hold 2, 2 and 1 samples; those make up all
    // five and chunk 4 stays unused.
    Bytes stsc = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1};
    Bytes stco = {0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x30, 0, 0, 0, 0x40, 0};
    Bytes stsz = {0, 0, 0, 10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0, 40, 0, 0, 0, 50};

    // The tables point into the vectors of this object, so it has to outlive the cursor and the
    // vectors must not be resized meanwhile.
    Mp4SampleTables Tables() {
        Mp4SampleTables t;
        t.sttsCount = 2;
        t.sttsEntries = stts.data();
        t.cttsCount = 1;
        t.cttsEntries = ctts.data();
        t.stssCount = 1;
        t.stssEntries = stss.data();
        t.hasStss = true;
        t.stscCount = 2;
        t.stscEntries = stsc.data();
        t.chunkCount = 4;
        t.chunkOffsets = stco.data();
        t.sampleCount = 5;
        t.stszEntries = stsz.data();
        return t;
    }
};

TEST(Mp4SampleCursor, WalksAllTablesInStep) {
    HandMadeTables hand;
    Mp4SampleCursor cursor;
    ASSERT_TRUE(cursor.Start(hand.Tables()));
    struct Expected {
        uint64_t offset;
        uint32_t size;
        uint64_t decodeEnd;
        int64_t composition;
        bool key;
    } expected[] = {
        {0x1000, 10, 100, 30, false},       // chunk 1 (runs of two samples)
        {0x1000 + 10, 20, 200, 0, false},
        {0x2000, 30, 250, 0, false},        // chunk 2
        {0x2000 + 30, 40, 300, 0, true},
        {0x3000, 50, 350, 0, false},        // chunk 3 (run of one sample a chunk)
    };
    // decodeEnd is the running sum with the sample's own duration included: 100, 200, then 250,
    // 300, 350. An offset restarts at the chunk's own position and grows by the sizes of the
    // samples before it in that chunk.
    for (const Expected& e : expected) {
        Mp4Sample s;
        ASSERT_TRUE(cursor.Next(&s));
        EXPECT_EQ(s.offset, e.offset);
        EXPECT_EQ(s.size, e.size);
        EXPECT_EQ(s.decodeEnd, e.decodeEnd);
        EXPECT_EQ(s.compositionOffset, e.composition);
        EXPECT_EQ(s.key, e.key);
    }
    Mp4Sample past;
    // The sample count ends the walk, even though a fourth chunk is still listed.
    EXPECT_FALSE(cursor.Next(&past));
}

TEST(Mp4SampleCursor, RefusesTablesThatCannotPlaceEverySample) {
    // Entries are big-endian words, so bytes 3, 7 and 15 are the low bytes of the first run's
    // chunk, its samples per chunk and the second run's chunk. The last case leaves stsc as it was
    // and lowers the chunk count: two chunks of two samples hold 4 of the 5.
    struct Case {
        const char* what;
        size_t byte;  // byte of stsc to change
        uint8_t value;
        uint32_t chunkCount;
    } cases[] = {
        {"no samples per chunk", 7, 0, 4},
        {"first run not at chunk 1", 3, 2, 4},
        {"runs not ascending", 15, 1, 4},
        {"too few chunks", 7, 2, 2},
    };
    for (const Case& c : cases) {
        HandMadeTables hand;
        hand.stsc[c.byte] = c.value;
        Mp4SampleTables t = hand.Tables();
        t.chunkCount = c.chunkCount;
        Mp4SampleCursor cursor;
        EXPECT_FALSE(cursor.Start(t)) << c.what;
    }
}

TEST(Mp4SampleCursor, WithoutStssEverySampleIsKey) {
    HandMadeTables hand;
    Mp4SampleTables t = hand.Tables();
    // The flag tells a missing table, where all samples are key, from one that is present.
    t.hasStss = false;
    t.stssCount = 0;
    Mp4SampleCursor cursor;
    ASSERT_TRUE(cursor.Start(t));
    Mp4Sample s;
    while (cursor.Next(&s)) EXPECT_TRUE(s.key);
}

}  // namespace
}  // namespace muxora::testing
