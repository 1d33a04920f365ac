// AviParser over files of our packer and hand-made ones: frames, times,
// chunk kinds, and damaged files that must neither hang nor lose frames.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "formats/avi/avi_packer.h"
#include "formats/avi/avi_parser.h"
#include "formats/avi/avi_structures.h"
#include "formats/avi/avi_test_support.h"
#include "formats/mp4/mp4_test_support.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

// One frame to pack. `stamp` stays 0 when a test lists only type and data, so the times expected
// after parsing such files can't come from the stamps given here.
struct PackedFrame {
    uint32_t type;
    Bytes data;
    uint32_t stamp = 0;
};

// Packs frames with AviPacker into `path`.
void PackAvi(const std::string& path, const Bytes& header, const std::vector<PackedFrame>& frames,
             float interval = 40.0f) {
    // Runs the packer through its whole order of calls: Init, SetMediaInfo, OpenTargetFile, the
    // frames, then Stop. A failed ASSERT returns from this helper only; the calling test goes on
    // and then fails on the file it reads.
    AviPacker packer;
    ASSERT_EQ(packer.Init(), MUXORA_OK);
    ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
    ASSERT_EQ(packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    for (const PackedFrame& f : frames) {
        // Only video frames carry `interval`; audio info is built from the stamp alone.
        FrameInfo info = f.type == FRAME_AUDIO ? AviAudioInfo(f.stamp) : AviVideoInfo(f.type, f.stamp, interval);
        ASSERT_EQ(packer.InputFrame(f.data.data(), static_cast<uint32_t>(f.data.size()), &info), MUXORA_OK);
    }
    ASSERT_EQ(packer.Stop(), MUXORA_OK);
}

// A hand-made file: our header area for the streams, then `movi` holding
// the given chunk bytes as they are (sizes not checked), and no index.
Bytes HandMadeAvi(const AviHeaderArea& area, const Bytes& moviChunks) {
    // The extra 12 bytes are the list's own header: `LIST`, its size and `movi`. The chunks are
    // appended after it, so the first chunk starts at kAviHeaderAreaSize + 12.
    Bytes file(kAviHeaderAreaSize + 12);
    ByteWriter out(file.data(), file.size());
    WriteHeaderArea(out, area);
    WriteMoviListHeader(out, static_cast<uint32_t>(12 + moviChunks.size()));
    EXPECT_TRUE(out.ok());
    file.insert(file.end(), moviChunks.begin(), moviChunks.end());
    // The RIFF size at offset 4 leaves out the first 8 bytes of the file. It can only be set once
    // the chunks are in, because they change the file's length.
    PutU32LE(&file[4], static_cast<uint32_t>(file.size() - 8));
    return file;
}

// Describes a file with one video stream. The array reference of five accepts just four-character
// literals with their closing zero, which is what a RIFF code needs. Scale 1 over rate 25 gives
// 1/25 s, so each video chunk lasts 40 ms unless a caller passes other values.
AviHeaderArea Area(const char (&handler)[5], uint32_t scale = 1, uint32_t rate = 25) {
    AviHeaderArea area;
    area.main.streams = 1;
    area.main.width = 160;
    area.main.height = 120;
    area.video.type = RiffCode("vids");
    area.video.handler = RiffCode(handler);
    area.video.scale = scale;
    area.video.rate = rate;
    area.bitmap.width = 160;
    area.bitmap.height = 120;
    area.bitmap.compression = RiffCode(handler);
    return area;
}

// Adds the audio stream as the second one, so its chunks must be named `01wb`. Scale, rate and
// sampleSize are what the timing test varies; channels, sample rate and sample width stay fixed
// whatever the tag.
void AddAudio(AviHeaderArea* area, uint32_t tag, uint32_t scale, uint32_t rate, uint32_t sampleSize,
              uint32_t avgBytes) {
    area->hasAudio = true;
    area->main.streams = 2;
    area->audio.type = RiffCode("auds");
    area->audio.handler = tag;
    area->audio.scale = scale;
    area->audio.rate = rate;
    area->audio.sampleSize = sampleSize;
    area->wave.formatTag = tag;
    area->wave.channels = 1;
    area->wave.samplesPerSec = 8000;
    area->wave.avgBytesPerSec = avgBytes;
    area->wave.blockAlign = 1;
    area->wave.bitsPerSample = 8;
}

// Builds one RIFF chunk. The size field holds the length without padding, and an odd payload gets
// a zero byte behind it so that the next chunk starts on an even offset. Five data bytes take 8 +
// 5 + 1 = 14 bytes, with 5 in the size field. Tests that need a wrong size or no pad byte join the
// parts by hand instead.
Bytes Chunk(const char (&code)[5], const Bytes& data) {
    Bytes out = Join({Code(code), Le32(static_cast<uint32_t>(data.size())), data});
    if (data.size() & 1) out.push_back(0);
    return out;
}

// Writes the bytes to a scratch file, parses it and returns the frames the sink received. Two
// results are kept apart: ParseAviFile itself must return MUXORA_OK even for a damaged file, while
// the outcome of the parse goes to `percentResult`, which is where tests look for MUXORA_E_FILE or
// MUXORA_E_OVERFLOW.
std::vector<RecordedFrame> Parse(const Bytes& file, uint32_t* percentResult = nullptr,
                                 uint32_t audioCodec = AC_NONE) {
    ScratchPath path("parse.avi");
    WriteWholeFile(path.str(), file);
    RecordingPacker sink;
    EXPECT_EQ(ParseAviFile(path.str(), &sink, percentResult, audioCodec), MUXORA_OK);
    return sink.frames;
}

// A small H.264 picture: SPS (Baseline 160x120), PPS and an IDR slice, or a P slice.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x0D, 0xDA, 0x0A, 0x0F, 0xD0, 0x80};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
// 68 bytes: start codes, SPS and PPS take 21, the slice start 7 and the pattern 40. The start
// codes already have four bytes, so normalising leaves the picture unchanged and tests can compare
// it byte for byte.
Bytes KeyPicture() {
    return Join({Bytes{0, 0, 0, 1}, kSps, Bytes{0, 0, 0, 1}, kPps, Bytes{0, 0, 0, 1, 0x65, 0x88, 0x84},
                 Pattern(40, 7)});
}
// A lone slice without parameter sets. At the default size it has 7 + 40 = 47 bytes, an odd
// number, so Chunk() pads it.
Bytes PPicture(size_t extra = 40) {
    return Join({Bytes{0, 0, 0, 1, 0x41, 0x9A, 0x02}, Pattern(extra, 8)});
}

TEST(AviParser, OurH264FileComesBackFrameForFrameAt40Ms) {
    std::vector<TestFrame> source = H264Fixture("h264_nob");
    std::vector<PackedFrame> frames;
    for (const TestFrame& f : source) frames.push_back({f.type, f.data});
    ScratchPath path("nob.avi");
    PackAvi(path.str(), AviTestHeader(VC_H264, AC_NONE), frames);
    RecordingPacker sink;
    uint32_t result = 0;
    ASSERT_EQ(ParseAviFile(path.str(), &sink, &result), MUXORA_OK);
    EXPECT_EQ(result, MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sink.frames[i].info.frameType, source[i].type);
        // The frames were packed with stamp 0, so these times follow from the 40 ms interval and
        // the frame's place: the fourth frame gets 3 * 40 = 120. Frame numbers, in contrast, start
        // at 1.
        EXPECT_EQ(sink.frames[i].info.timeStamp, 40 * i);
        EXPECT_EQ(sink.frames[i].info.frameInterval, 40.0f);
        EXPECT_EQ(sink.frames[i].info.frameNumber, i + 1);
        EXPECT_EQ(sink.frames[i].info.width, 352u);  // from the stream's format
        // Compared unit by unit because start codes may change length on the way; the next check
        // then requires the frame to begin with the four-byte code 00 00 00 01.
        EXPECT_EQ(NalUnits(sink.frames[i].data), NalUnits(source[i].data));
        EXPECT_EQ(GetU32BE(sink.frames[i].data.data()), 1u);
        EXPECT_NE(sink.frames[i].info.year, 0u);
    }
}

// Frames are stored in decoding order, but their times must follow display order. `presentation`
// is the frame's place in display order, so a frame with presentation 3 must get 120 ms wherever
// it stands in the file.
TEST(AviParser, BFramesGetTheirPresentationTimesFromThePictureOrder) {
    struct Case {
        const char* what;
        uint32_t videoCodec;
        std::vector<TestFrame> frames;
    } cases[] = {
        {"H.264 with B frames", VC_H264, H264Fixture("h264_b")},
        {"H.264 without B frames", VC_H264, H264Fixture("x264_4slice")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PackedFrame> frames;
        for (const TestFrame& f : c.frames) frames.push_back({f.type, f.data});
        ScratchPath path("b.avi");
        PackAvi(path.str(), AviTestHeader(c.videoCodec, AC_NONE), frames);
        RecordingPacker sink;
        ASSERT_EQ(ParseAviFile(path.str(), &sink), MUXORA_OK);
        ASSERT_EQ(sink.frames.size(), c.frames.size());
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(sink.frames[i].info.frameType, c.frames[i].type) << i;
            EXPECT_EQ(sink.frames[i].info.timeStamp, 40 * c.frames[i].presentation) << i;
        }
    }
}

TEST(AviParser, ChunksOfEveryKindAndSize) {
    std::vector<TestFrame> source = H264Fixture("h264_nob");
    const Bytes tiny = {0x00, 0x00, 0x01, 0x0C, 0xFF};  // shorter than 32 bytes, filler data only
    Bytes movi = Join({Chunk("00dc", source[0].data),
                       Chunk("00dc", {}),  // a gap: time goes on
                       Chunk("00dc", source[1].data),
                       Chunk("JUNK", Pattern(33, 1)),
                       Chunk("ix00", Pattern(24, 2)),
                       Join({Code("LIST"), Le32(static_cast<uint32_t>(4 + Chunk("00db", source[2].data).size())),
                             Code("rec "), Chunk("00db", source[2].data)}),
                       Chunk("01wb", Pattern(10, 3)),  // no audio stream
                       Chunk("00dc", tiny)});          // the last chunk, no idx1 behind it
    // Area() declares no audio stream, so the `01wb` chunk belongs to nothing and must be dropped.
    std::vector<RecordedFrame> frames = Parse(HandMadeAvi(Area("H264"), movi));
    ASSERT_EQ(frames.size(), 4u);
    // The empty chunk uses up the slot at 40 ms, hence the jump from 0 to 80. JUNK, `ix00` and the
    // stray audio chunk take no time, and the picture inside the `rec ` list counts like one lying
    // directly in `movi`. Frame numbers count only delivered frames, so they run 1 to 4 without a
    // gap.
    const uint32_t stamps[4] = {0, 80, 120, 160};
    const uint32_t types[4] = {FRAME_I, FRAME_P, FRAME_P, FRAME_P};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].info.frameType, types[i]);
        EXPECT_EQ(frames[i].info.timeStamp, stamps[i]);
        EXPECT_EQ(frames[i].info.frameNumber, i + 1);
        if (i < 3) {
            EXPECT_EQ(NalUnits(frames[i].data), NalUnits(source[i].data));
        } else {
            EXPECT_EQ(frames[i].data, tiny);  // handed on as it is
        }
    }
}

// Bytes before the first start code are dropped, and the codes up to and including the first
// slice's become four bytes long. Later slices keep their three-byte codes, as the second 0x65
// unit in the first case shows. A chunk without a slice is passed on untouched, short codes
// included.
TEST(AviParser, H264StartCodesAreNormalised) {
    struct Case {
        const char* what;
        Bytes chunk, expected;
    } cases[] = {
        {"leading bytes and three-byte codes",
         Join({Bytes{0xAA, 0xBB, 0, 0, 1}, kSps, Bytes{0, 0, 1}, kPps, Bytes{0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x65, 0x11}}),
         Join({Bytes{0, 0, 0, 1}, kSps, Bytes{0, 0, 0, 1}, kPps, Bytes{0, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x65, 0x11}})},
        {"already four-byte codes", KeyPicture(), KeyPicture()},
        {"no slice: as it is", Join({Bytes{0, 0, 1}, kSps, Bytes{0, 0, 1}, kPps}),
         Join({Bytes{0, 0, 1}, kSps, Bytes{0, 0, 1}, kPps})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RecordedFrame> frames = Parse(HandMadeAvi(Area("H264"), Chunk("00dc", c.chunk)));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].data, c.expected);
    }
    uint8_t out[64];
    uint32_t n = 0;
    Bytes first = cases[0].chunk;
    ASSERT_TRUE(AviParser::NormalizeH264Frame(first.data(), static_cast<uint32_t>(first.size()), out, 64, &n));
    // The first case has 32 bytes. It loses the two leading bytes and gains one for each of three
    // widened codes, so 32 - 2 + 3 = 33.
    EXPECT_EQ(n, first.size() + 1);
    // An output buffer too small for the result must give false; 8 bytes can't hold the 33.
    EXPECT_FALSE(AviParser::NormalizeH264Frame(first.data(), static_cast<uint32_t>(first.size()), out, 8, &n));
}

// A chunk's time is the total length of the audio chunks before it. With a sampleSize the length
// comes from the bytes: 320 at 8000 a second is 40 ms, the next 160 add 20, so the third starts at
// 60. With sampleSize 0 each chunk lasts scale / rate whatever its bytes: 320 / 8000 is 40 ms,
// 1152 / 48000 is 24 ms. A rate of 0 can't be divided by and falls back to 40 ms.
TEST(AviParser, AudioChunksAreTimedByTheirStream) {
    struct Case {
        const char* what;
        uint32_t tag, scale, rate, sampleSize, avgBytes;
        uint32_t lengths[3];
        uint32_t stamps[3];
    } cases[] = {
        {"G.711 timed by its bytes", 6, 1, 8000, 1, 8000, {320, 160, 800}, {0, 40, 60}},
        {"G.711 of the old layout: 320/8000 a chunk", 7, 320, 8000, 0, 64000, {320, 320, 320}, {0, 40, 80}},
        {"MPEG audio: 1152 samples at 48 kHz a chunk", 0x50, 1152, 48000, 0, 16000, {384, 384, 384}, {0, 24, 48}},
        {"rate 0: 40 ms a chunk", 6, 1, 0, 0, 0, {100, 100, 100}, {0, 40, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AviHeaderArea area = Area("H264");
        AddAudio(&area, c.tag, c.scale, c.rate, c.sampleSize, c.avgBytes);
        Bytes movi = Chunk("00dc", KeyPicture());
        for (uint32_t n : c.lengths) movi = Join({movi, Chunk("01wb", Pattern(n, n))});
        std::vector<RecordedFrame> audio = AudioFrames(Parse(HandMadeAvi(area, movi)));
        ASSERT_EQ(audio.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(audio[i].info.timeStamp, c.stamps[i]) << i;
            EXPECT_EQ(audio[i].data.size(), c.lengths[i]);
        }
    }
}

TEST(AviParser, AdtsHeadersAreTakenOffAacFrames) {
    AviHeaderArea area = Area("H264");
    AddAudio(&area, 0xFF, 1024, 8000, 0, 4000);
    const Bytes raw = Pattern(50, 4);
    // A seven-byte ADTS header in front of the same payload. The set low bit of 0xF1 says that no
    // CRC follows, which is why the header ends after seven bytes.
    const Bytes adts = Join({Bytes{0xFF, 0xF1, 0x58, 0x80, 0x07, 0x1F, 0xFC}, raw});
    Bytes movi = Join({Chunk("00dc", KeyPicture()), Chunk("01wb", adts), Chunk("01wb", raw)});
    std::vector<RecordedFrame> audio = AudioFrames(Parse(HandMadeAvi(area, movi), nullptr, AC_AAC));
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].data, raw);
    EXPECT_EQ(audio[1].data, raw);  // raw frames stay whole
}

TEST(AviParser, StreamListsStayInsideTheHeaderList) {
    // Seven stream lists: the seventh is ignored. Then one that claims to
    // run past the header list: the list is refused and nothing is read.
    AviHeaderArea area = Area("H264");
    Bytes file(kAviHeaderAreaSize);
    ByteWriter out(file.data(), file.size());
    WriteHeaderArea(out, area);
    ASSERT_TRUE(out.ok());
    // Replace the final JUNK (at 2136) by six more video stream lists of 64 bytes... and JUNK.
    size_t at = 88 + 2048;
    // Each added list takes 124 bytes: 8 for its header, 4 for `strl`, 64 for `strh` and 48 for
    // `strf`. Six of them move `at` from 2136 to 2880. With the list already at offset 88 that
    // makes seven.
    for (int i = 0; i < 6; ++i) {
        Bytes strl = Join({Code("LIST"), Le32(4 + 64 + 48), Code("strl"), Code("strh"), Le32(56),
                           Code("auds"), Zeros(52), Code("strf"), Le32(40), Zeros(40)});
        std::copy(strl.begin(), strl.end(), file.begin() + static_cast<long>(at));
        at += strl.size();
    }
    // The new JUNK chunk fills exactly what is left of the header area, so `movi` still starts at
    // kAviHeaderAreaSize.
    Bytes junk = Join({Code("JUNK"), Le32(static_cast<uint32_t>(kAviHeaderAreaSize - at - 8))});
    std::copy(junk.begin(), junk.end(), file.begin() + static_cast<long>(at));
    Bytes movi = Join({Code("LIST"), Le32(4 + 8 + 54), Code("movi"), Chunk("00dc", KeyPicture())});
    Bytes good = Join({file, movi});
    PutU32LE(&good[4], static_cast<uint32_t>(good.size() - 8));
    EXPECT_EQ(Parse(good).size(), 1u);

    Bytes bad = good;
    // Offset 92 is the size field of the stream list that starts at 88. Nothing else differs from
    // `good`, so the refusal comes from this size alone.
    PutU32LE(&bad[92], 0x10000);  // the video stream list runs past hdrl
    uint32_t result = 0;
    EXPECT_EQ(Parse(bad, &result).size(), 0u);
    EXPECT_EQ(result, MUXORA_E_FILE);
}

// A key picture of an odd number of bytes (69), whose chunk needs a pad byte.
Bytes OddKeyPicture() { return Join({KeyPicture(), Bytes{0x5A}}); }

// Each case gives the `movi` bytes and the number of pictures that must survive. 0xFFFFFFF8 is
// chosen for wrap-around: adding the 8-byte chunk header gives 0 in 32 bits, so a parser stepping
// by that sum would stay on the spot forever. After a damaged size the parser must find the next
// chunk by itself: in the 0x7FFFFFF0 case the picture behind that size is lost, but the key
// picture and the last two come back, 3 of 4.
TEST(AviParser, DamagedFilesNeitherHangNorLoseWhatIsWhole) {
    AviHeaderArea area = Area("H264");
    const Bytes odd = OddKeyPicture();
    const uint32_t oddSize = static_cast<uint32_t>(odd.size());
    ASSERT_EQ(oddSize & 1u, 1u);
    // A payload of exactly kBufferSize bytes already counts as too large, so the largest usable
    // chunk is smaller than the buffer.
    const Bytes tooLarge(AviParser::kBufferSize, 0x11);
    struct Case {
        const char* what;
        Bytes movi;
        size_t frames;
        // Damage that is skipped still ends in MUXORA_OK; only the oversized chunk is reported,
        // although the pictures around it are delivered.
        uint32_t result = MUXORA_OK;
    } cases[] = {
        {"a JUNK chunk of 0xFFFFFFF8 bytes", Join({Chunk("00dc", KeyPicture()), Code("JUNK"), Le32(0xFFFFFFF8),
                                                   Chunk("00dc", PPicture())}), 2},
        {"a list of 0xFFFFFFF8 bytes", Join({Chunk("00dc", KeyPicture()), Code("LIST"), Le32(0xFFFFFFF8),
                                             Code("INFO"), Chunk("00dc", PPicture())}), 2},
        {"garbage between chunks", Join({Chunk("00dc", KeyPicture()), Pattern(1001, 5), Chunk("00dc", PPicture())}), 2},
        {"the last chunk cut short", Join({Chunk("00dc", KeyPicture()), Code("00dc"), Le32(5000), PPicture()}), 1},
        {"a damaged size in the middle", Join({Chunk("00dc", KeyPicture()), Code("00dc"), Le32(0x7FFFFFF0), PPicture(),
                                               Chunk("00dc", PPicture()), Chunk("00dc", PPicture())}), 3},
        {"a padded odd chunk", Join({Chunk("00dc", odd), Chunk("00dc", PPicture())}), 2},
        {"an odd chunk without its pad byte", Join({Code("00dc"), Le32(oddSize), odd, Chunk("00dc", PPicture())}), 2},
        {"an odd last chunk without its pad byte", Join({Chunk("00dc", PPicture()), Code("00dc"), Le32(oddSize), odd}),
         2},
        // Larger than the frame buffer: left out and told, the rest read.
        {"a chunk larger than a frame", Join({Chunk("00dc", KeyPicture()), Chunk("00dc", tooLarge),
                                              Chunk("00dc", PPicture())}), 2, MUXORA_E_OVERFLOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t result = 0;
        auto start = std::chrono::steady_clock::now();
        std::vector<RecordedFrame> frames = Parse(HandMadeAvi(area, c.movi), &result);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(frames.size(), c.frames);
        EXPECT_EQ(result, c.result);
        // A picture is handed on whole, to its last byte, and never with
        // the next chunk's header or a pad byte.
        for (const RecordedFrame& f : frames) {
            if (f.info.frameType == FRAME_I) {
                // Either key picture is accepted, 68 or 69 bytes long. The size is printed because
                // a wrong one shows at once whether a pad byte was taken in or the last byte lost.
                EXPECT_TRUE(f.data == KeyPicture() || f.data == odd) << f.data.size();
            } else {
                EXPECT_EQ(f.data, PPicture());
            }
        }
    }
}

TEST(AviParser, PercentAndResults) {
    AviParser parser;
    ASSERT_EQ(parser.Init(), MUXORA_OK);
    Bytes header = MakeMediaInfo(SF_AVI, VC_H264);
    EXPECT_EQ(parser.SetMediaInfo(nullptr, 2), MUXORA_E_PARA);
    ASSERT_EQ(parser.SetMediaInfo(header.data(), SF_PS), MUXORA_OK);
    uint32_t percent = 7;
    EXPECT_EQ(parser.GetPercent(nullptr), MUXORA_E_PARA);
    // The code tells the parser's state: MUXORA_E_STOP before Start, then MUXORA_E_PRECONDITION
    // once it runs without an open source file.
    EXPECT_EQ(parser.GetPercent(&percent), MUXORA_E_STOP);
    parser.Start(STAGE_RUNNING);
    EXPECT_EQ(parser.GetPercent(&percent), MUXORA_E_PRECONDITION);
    EXPECT_EQ(parser.InputData(INPUT_STREAM, header.data(), 40), MUXORA_OK);
    EXPECT_EQ(parser.OpenSourceFile(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(parser.OpenSourceFile("/nonexistent-dir/none.avi"), MUXORA_E_FILE);
    parser.Stop();

    // Not an AVI file: read to its end, 100 and MUXORA_E_FILE.
    ScratchPath other("other.avi");
    WriteWholeFile(other.str(), Pattern(5000, 1));
    RecordingPacker sink;
    uint32_t result = 0;
    ASSERT_EQ(ParseAviFile(other.str(), &sink, &result), MUXORA_OK);
    EXPECT_EQ(result, MUXORA_E_FILE);

    // A packer that cannot write ends the run with its code.
    ScratchPath good("good.avi");
    WriteWholeFile(good.str(), HandMadeAvi(Area("H264"), Join({Chunk("00dc", KeyPicture()), Chunk("00dc", PPicture())})));
    RecordingPacker failing;
    // The sink records the frame it refuses, so one frame in the list means that the parser
    // stopped at the first error and never offered the second picture.
    failing.frameResult = MUXORA_E_FILE;
    ASSERT_EQ(ParseAviFile(good.str(), &failing, &result), MUXORA_OK);
    EXPECT_EQ(result, MUXORA_E_FILE);
    EXPECT_EQ(failing.frames.size(), 1u);
}

TEST(AviParser, DescribeFileReadsTheCodecs) {
    struct Case {
        uint32_t video, audio;
    } cases[] = {{VC_H264, AC_G711A}, {VC_MPEG4, AC_G711U}, {VC_MJPEG, AC_MPEG}, {VC_H264, AC_NONE}};
    for (const Case& c : cases) {
        ScratchPath path("describe.avi");
        // Only one video frame is packed and no audio at all, so the audio codec must be read from
        // the stream headers and not from chunks.
        PackAvi(path.str(), AviTestHeader(c.video, c.audio, 2, 8000, 64000), {{FRAME_I, KeyPicture()}});
        MediaInfoHeader header{};
        ASSERT_EQ(AviParser::DescribeFile(path.c_str(), &header), MUXORA_OK);
        EXPECT_EQ(header.systemFormat, SF_AVI);
        EXPECT_EQ(header.videoCodec, c.video);
        EXPECT_EQ(header.audioCodec, c.audio);
        if (c.audio == AC_G711A || c.audio == AC_G711U) {
            EXPECT_EQ(header.audioChannels, 2u);
            EXPECT_EQ(header.audioSampleRate, 8000u);
            // The rate covers both channels: 8000 samples * 8 bits * 2 = 128000.
            EXPECT_EQ(header.audioBitRate, 128000u);
        }
    }
    MediaInfoHeader header{};
    EXPECT_EQ(AviParser::DescribeFile("/nonexistent-dir/none.avi", &header), MUXORA_E_FILE);
}

}  // namespace
}  // namespace muxora::testing
