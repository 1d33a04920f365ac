// AviPacker: the file it writes, to the byte, and its limits, switches and
// failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "codec/h264_test_streams.h"
#include "core/stage_factories.h"
#include "core/platform/platform.h"
#include "formats/avi/avi_packer.h"
#include "formats/avi/avi_structures.h"
#include "formats/avi/avi_test_support.h"
#include "support/api_convert.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

Bytes ReadBack(const ScratchPath& path) {
    std::string s = ReadWholeFile(path.str());
    return Bytes(s.begin(), s.end());
}

// Brings a packer to the running state in the order the tests rely on: Init, SetMediaInfo, the
// target file if there is one, then Start. With a null path no file is opened. Tests that read the
// file back keep this object in an inner block, so the packer is stopped and destroyed before the
// bytes are looked at.
struct PackRun {
    AviPacker packer;
    explicit PackRun(const Bytes& header, const char* path = nullptr,
                     const AviPacker::Limits& limits = AviPacker::Limits())
        : packer(limits) {
        // A constructor cannot use ASSERT, so a failure here is recorded and the test carries on.
        EXPECT_EQ(packer.Init(), MUXORA_OK);
        EXPECT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
        if (path != nullptr) {
            EXPECT_EQ(packer.OpenTargetFile(path), MUXORA_OK);
        }
        packer.Start(STAGE_RUNNING);
    }
    uint32_t Video(uint32_t type, const Bytes& frame, float interval = 40.0f) {
        // Each frame goes in with stamp 0, so the files these tests expect owe nothing to input
        // times.
        FrameInfo info = AviVideoInfo(type, 0, interval);
        return packer.InputFrame(frame.data(), static_cast<uint32_t>(frame.size()), &info);
    }
    uint32_t Audio(const Bytes& frame) {
        FrameInfo info = AviAudioInfo(0);
        return packer.InputFrame(frame.data(), static_cast<uint32_t>(frame.size()), &info);
    }
};

struct GoldenCase {
    const char* what;
    uint32_t videoCodec;
    const char* handler;
    uint32_t audioCodec;
    uint32_t channels, sampleRate, bitRate;
    // MPEG audio: the first four bytes of the audio chunk, a frame header;
    // without one the header's values are written.
    const uint8_t* frameHeader = nullptr;
};

// ISO/IEC 13818-3 layer III, 22050 Hz, 32 kbit/s, mono: 576 samples and
// 104 bytes a frame.
constexpr uint8_t kLsfLayer3[4] = {0xFF, 0xF3, 0x40, 0xC0};

// The audio stream list of a case: strh, strf and the JUNK that fills the
// list to 2048 bytes.
Bytes AudioStreamList(const GoldenCase& c, uint32_t chunkBytes) {
    Bytes strh, strf;
    if (c.audioCodec == AC_MPEG && c.frameHeader != nullptr) {
        strh = Join({Code("auds"), Le32(0x55), Le32(0), Le32(0), Le32(0),
                     Le32(576), Le32(22050),          // dwScale, dwRate: the frame header's samples
                     Le32(0), Le32(1),
                     Le32(12288), Le32(0xFFFFFFFF), Le32(0), Zeros(8)});
        strf = Join({Le16(0x55), Le16(1), Le32(22050),
                     Le32(4000),                      // nAvgBytesPerSec from the frame header
                     Le16(576), Le16(0), Le16(12),    // nBlockAlign, wBitsPerSample, cbSize
                     Le16(1), Le32(2),                // wID, fdwFlags: padding off
                     Le16(104), Le16(1), Le16(0)});   // nBlockSize, nFramesPerBlock, nCodecDelay
    } else if (c.audioCodec == AC_AAC) {
        strh = Join({Code("auds"), Le32(0xFF), Le32(0), Le32(0), Le32(0),
                     Le32(1024), Le32(c.sampleRate),  // a frame of 1024 samples a chunk
                     Le32(0), Le32(1),
                     Le32(12288), Le32(0xFFFFFFFF), Le32(0), Zeros(8)});
        strf = Join({Le16(0xFF), Le16(c.channels), Le32(c.sampleRate), Le32(c.bitRate / 8),
                     Le16(1024), Le16(16), Le16(2),   // nBlockAlign, wBitsPerSample, cbSize
                     {0x11, 0x90}});                  // AudioSpecificConfig: LC, 48000 Hz, 2 channels
    } else if (c.audioCodec == AC_MPEG) {
        strh = Join({Code("auds"), Le32(0x50), Le32(0), Le32(0), Le32(0),
                     Le32(1152), Le32(c.sampleRate),  // dwScale, dwRate: a frame a chunk
                     Le32(0), Le32(1),                // dwStart, dwLength (chunks)
                     Le32(12288), Le32(0xFFFFFFFF), Le32(0), Zeros(8)});
        strf = Join({Le16(0x50), Le16(c.channels), Le32(c.sampleRate),
                     Le32(c.bitRate / 8),             // nAvgBytesPerSec
                     Le16(1152), Le16(16), Le16(22),  // nBlockAlign, wBitsPerSample, cbSize
                     Le16(2), Le32(c.bitRate),        // fwHeadLayer, dwHeadBitrate
                     Le16(c.channels > 1 ? 1 : 8), Le16(0), Le16(1), Le16(0x10),
                     Le32(0), Le32(0)});
    } else {
        uint32_t tag = c.audioCodec == AC_G711U ? 7 : 6;
        strh = Join({Code("auds"), Le32(tag), Le32(0), Le32(0), Le32(0),
                     Le32(1), Le32(8000),           // dwScale, dwRate: a sample a tick
                     Le32(0), Le32(chunkBytes),     // dwStart, dwLength (samples)
                     Le32(12288), Le32(0xFFFFFFFF),
                     Le32(1),                       // dwSampleSize
                     Zeros(8)});
        strf = Join({Le16(tag), Le16(1), Le32(8000),
                     Le32(8000),                    // nAvgBytesPerSec
                     Le16(1), Le16(8)});            // nBlockAlign, wBitsPerSample
    }
    uint32_t n = static_cast<uint32_t>(strf.size());
    return Join({Code("LIST"), Le32(2040), Code("strl"), Code("strh"), Le32(56), strh,
                 Code("strf"), Le32(n), strf, Code("JUNK"), Le32(1956 - n), Zeros(1956 - n)});
}

// The whole file for: a key frame of 1001 bytes, an audio chunk of 320
// bytes when the case has audio, and a P frame of 10 bytes.
Bytes ExpectedFile(const GoldenCase& c, const Bytes& key, const Bytes& audio, const Bytes& p) {
    bool hasAudio = c.audioCodec != AC_NONE;
    uint32_t streams = hasAudio ? 2 : 1;
    // 1001 is odd, so a zero byte follows the data. The size field leaves it out, but the chunk
    // takes 8 + 1001 + 1 = 1010 bytes, the step used in the index offsets below.
    Bytes chunks = Join({Code("00dc"), Le32(1001), key, Zeros(1)});
    if (hasAudio) chunks = Join({chunks, Code("01wb"), Le32(320), audio});
    chunks = Join({chunks, Code("00dc"), Le32(10), p});
    // 12 covers the LIST code, its size and the movi code. The size field leaves out the first 8
    // of these, hence `movi - 8` further down.
    uint32_t movi = 12 + static_cast<uint32_t>(chunks.size());
    // Offsets count from the movi code, so the first chunk is at 4. With audio the next ones are
    // at 4 + 1010 = 1014 and 1014 + 328 = 1342; without it the P frame is at 1014. The flag 0x10
    // marks the key frame and the audio chunk, while the P frame has 0.
    Bytes index = Join({Code("00dc"), Le32(0x10), Le32(4), Le32(1001)});
    if (hasAudio) index = Join({index, Code("01wb"), Le32(0x10), Le32(4 + 1010), Le32(320)});
    index = Join({index, Code("00dc"), Le32(0), Le32(hasAudio ? 4 + 1010 + 328 : 4 + 1010), Le32(10)});
    uint32_t indexSize = static_cast<uint32_t>(index.size());

    Bytes avih = Join({Le32(40000), Le32(0), Le32(0),
                       Le32(0x910),             // AVIF_HASINDEX, ISINTERLEAVED, TRUSTCKTYPE
                       Le32(2),                 // dwTotalFrames: video frames
                       Le32(0), Le32(streams),
                       Le32(0x100000),          // dwSuggestedBufferSize
                       Le32(352), Le32(288), Zeros(16)});
    Bytes videoStrh = Join({Code("vids"), Bytes(c.handler, c.handler + 4), Le32(0), Le32(0), Le32(0),
                            Le32(1), Le32(25),  // 40 ms: 25/1
                            Le32(0), Le32(2), Le32(0x100000), Le32(0), Le32(0),
                            Le16(0), Le16(0), Le16(352), Le16(288)});
    // The image size is that of an uncompressed 24-bit picture, 352 * 288 * 3 = 304128, whatever
    // the codec.
    Bytes bitmap = Join({Le32(40), Le32(352), Le32(288), Le16(1), Le16(24),
                         Bytes(c.handler, c.handler + 4), Le32(352 * 288 * 3), Zeros(16)});
    Bytes videoList = Join({Code("LIST"), Le32(2040), Code("strl"), Code("strh"), Le32(56), videoStrh,
                            Code("strf"), Le32(40), bitmap, Code("JUNK"), Le32(1916), Zeros(1916)});
    // Fills the header area to 8192 bytes. The fixed parts take 88, each stream list 2048 and the
    // JUNK head 8, which leaves 8096 - 2048 = 6048 with one stream and 4000 with two.
    uint32_t junk = 8096 - 2048 * streams;
    // The RIFF size leaves out its own 8 bytes: 8192 of header area less 8 is 8184, then the movi
    // list, the 8 bytes of the idx1 head and the index entries.
    return Join({Code("RIFF"), Le32(8184 + movi + 8 + indexSize), Code("AVI "),
                 Code("LIST"), Le32(8172), Code("hdrl"),
                 Code("avih"), Le32(56), avih,
                 videoList,
                 hasAudio ? AudioStreamList(c, 320) : Bytes{},
                 Code("JUNK"), Le32(junk), Zeros(junk),
                 Code("LIST"), Le32(movi - 8), Code("movi"),
                 chunks,
                 Code("idx1"), Le32(indexSize), index});
}

TEST(AviPacker, WritesTheFileToTheByte) {
    const GoldenCase cases[] = {
        {"H.264, G.711 A-law", VC_H264, "H264", AC_G711A, 1, 8000, 64000},
        {"H.264, G.711 mu-law", VC_H264, "H264", AC_G711U, 1, 8000, 64000},
        {"device video as H.264, no audio", VC_DEVICE, "H264", AC_NONE, 1, 8000, 64000},
        {"MPEG-4, MPEG audio stereo", VC_MPEG4, "MP4V", AC_MPEG, 2, 44100, 128000},
        {"MPEG-4, MPEG audio mono", VC_MPEG4, "MP4V", AC_MPEG, 1, 32000, 64000},
        {"Motion JPEG, G.711 A-law", VC_MJPEG, "MJPG", AC_G711A, 1, 8000, 64000},
        {"Motion JPEG, no audio", VC_MJPEG, "MJPG", AC_NONE, 1, 8000, 64000},
        {"MPEG-4, MPEG-2 layer III", VC_MPEG4, "MP4V", AC_MPEG, 2, 44100, 128000, kLsfLayer3},
        {"H.264, AAC", VC_H264, "H264", AC_AAC, 2, 48000, 128000},
        {"MPEG-2 video", VC_MPEG2, "mpg2", AC_NONE, 1, 8000, 64000},
    };
    const Bytes key = Pattern(1001, 1), p = Pattern(10, 3);
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes audio = Pattern(320, 2);
        if (c.frameHeader != nullptr) std::memcpy(audio.data(), c.frameHeader, 4);
        ScratchPath path("golden.avi");
        {
            PackRun run(AviTestHeader(c.videoCodec, c.audioCodec, c.channels, c.sampleRate, c.bitRate),
                        path.c_str());
            ASSERT_EQ(run.Video(FRAME_I, key), MUXORA_OK);
            if (c.audioCodec != AC_NONE) {
                ASSERT_EQ(run.Audio(audio), MUXORA_OK);
            }
            ASSERT_EQ(run.Video(FRAME_P, p), MUXORA_OK);
            ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        }
        Bytes got = ReadBack(path);
        Bytes expected = ExpectedFile(c, key, audio, p);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], expected[i]) << "first difference at offset " << i;
        }
    }
}

TEST(AviPacker, FrameRateFromTheFirstKeyFrame) {
    struct Case {
        float interval;
        uint32_t microSec, scale, rate;
        float writtenBack;
    } cases[] = {
        {40.0f, 40000, 1, 25, 40.0f},
        {33.333f, 33333, 1000000, 30000299, 33.333f},
        {0.0f, 40000, 1, 25, 40.0f},        // 0.0 becomes 40, also in the caller's record
        {-5.0f, 40000, 1, 25, -5.0f},       // a negative interval counts as 40
        {1000.0f, 1000000, 1, 1, 1000.0f},
        // The range a header can state: 1 ms (1000/s) to an hour.
        {1.0f, 1000, 1, 1000, 1.0f},
        {3600000.0f, 3599999912u, 1000000, 277, 3600000.0f},  // (the rate is kept as a float)
        // Rates beyond it (an H.264 VUI with 1 unit in a tick of 2^31 - 1,
        // or the other way round) count as 40 ms, never cast out of range.
        {9.3e-7f, 40000, 1, 25, 9.3e-7f},
        {0.5f, 40000, 1, 25, 0.5f},
        {1.0e7f, 40000, 1, 25, 1.0e7f},
        {4.3e9f, 40000, 1, 25, 4.3e9f},
        {1.0e30f, 40000, 1, 25, 1.0e30f},
        {std::numeric_limits<float>::infinity(), 40000, 1, 25, std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        ScratchPath path("rate.avi");
        {
            PackRun run(AviTestHeader(VC_H264, AC_NONE), path.c_str());
            Bytes frame = Pattern(64, 5);
            FrameInfo info = AviVideoInfo(FRAME_I, 0, c.interval);
            ASSERT_EQ(run.packer.InputFrame(frame.data(), 64, &info), MUXORA_OK);
            EXPECT_EQ(info.frameInterval, c.writtenBack);
            ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        }
        Bytes file = ReadBack(path);
        ASSERT_GE(file.size(), 8192u);
        EXPECT_EQ(GetU32LE(&file[32]), c.microSec);
        EXPECT_EQ(GetU32LE(&file[128]), c.scale);
        EXPECT_EQ(GetU32LE(&file[132]), c.rate);
    }
}

// The rate an H.264 SPS states in its VUI reaches the AVI header only
// where the header can hold it; through the C API, as a caller converts.
TEST(AviPacker, VuiRatesBeyondTheHeaderRangeCountAsUnknown) {
    struct Case {
        uint32_t unitsInTick, timeScale;
        uint32_t microSec, scale, rate;
    } cases[] = {
        {1000, 50000, 40000, 1, 25},
        {1, 0x7FFFFFFF, 40000, 1, 25},  // 10^9 frames a second
        {0x7FFFFFFF, 1, 40000, 1, 25},  // one frame in 136 years
        {1, 2000, 1000, 1, 1000},       // 1000 frames a second: still stated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeScale);
        estest::SpsFields sps;
        sps.vui = sps.timing = true;
        sps.unitsInTick = c.unitsInTick;
        sps.timeScale = c.timeScale;
        estest::SliceFields idr;
        idr.nalType = 5;
        idr.sliceType = 7;
        const Bytes stream = Join({estest::SpsUnit(sps), estest::PpsUnit(), estest::SliceUnit(idr),
                                   estest::AudUnit(), estest::SliceUnit(estest::SliceFields{})});
        ScratchPath path("vui.avi");
        PushH264ToFile(stream, SF_AVI, path.str());
        const Bytes file = ReadBack(path);
        ASSERT_GE(file.size(), 8192u);
        EXPECT_EQ(GetU32LE(&file[32]), c.microSec);
        EXPECT_EQ(GetU32LE(&file[128]), c.scale);
        EXPECT_EQ(GetU32LE(&file[132]), c.rate);
        EXPECT_EQ(GetU32LE(&file[48]), 2u);  // dwTotalFrames: both frames went in
    }
}

TEST(AviPacker, AFileWithoutFramesHasHeadersOnly) {
    ScratchPath path("empty.avi");
    {
        PackRun run(AviTestHeader(VC_H264, AC_G711A), path.c_str());
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    }
    Bytes file = ReadBack(path);
    // 8192 bytes of header area and the 12-byte head of an empty movi list. No index is written
    // when there are no chunks to list.
    ASSERT_EQ(file.size(), 8204u);
    EXPECT_EQ(GetU32LE(&file[4]), 8196u);                   // RIFF size
    EXPECT_EQ(GetU32LE(&file[48]), 0u);                     // dwTotalFrames
    EXPECT_EQ(GetU32LE(&file[140]), 0u);                    // video dwLength
    EXPECT_EQ(Bytes(file.begin() + 8192, file.end()), Join({Code("LIST"), Le32(4), Code("movi")}));
    EXPECT_FALSE(FindChunk(file, "idx1").found);
}

TEST(AviPacker, AudioWithoutAFormatTagIsLeftOut) {
    ScratchPath path("amr.avi");
    {
        constexpr uint32_t kAmrNb = 0x3000;
        PackRun run(AviTestHeader(VC_H264, kAmrNb), path.c_str());
        ASSERT_EQ(run.Video(FRAME_I, Pattern(100, 1)), MUXORA_OK);
        EXPECT_EQ(run.Audio(Pattern(200, 2)), MUXORA_OK);
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    }
    Bytes file = ReadBack(path);
    EXPECT_EQ(GetU32LE(&file[56]), 1u);  // dwStreams
    EXPECT_FALSE(FindChunk(file, "movi/01wb").found);
    FoundChunk index = FindChunk(file, "idx1");
    ASSERT_TRUE(index.found);
    EXPECT_EQ(index.size, 16u);
}

TEST(AviPacker, HeaderAreaIsRewrittenWithTheFirstKeyFrame) {
    ScratchPath path("late_key.avi");
    {
        PackRun run(AviTestHeader(VC_H264, AC_NONE), path.c_str());
        // The P frame comes first and has no picture size, so the header fields can only be right
        // if they are taken from the key frame after it.
        FrameInfo p = AviVideoInfo(FRAME_P, 0, 40.0f, 0, 0);
        Bytes frame = Pattern(30, 1);
        ASSERT_EQ(run.packer.InputFrame(frame.data(), 30, &p), MUXORA_OK);
        FrameInfo i = AviVideoInfo(FRAME_I, 40, 20.0f, 640, 480);
        ASSERT_EQ(run.packer.InputFrame(frame.data(), 30, &i), MUXORA_OK);
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    }
    Bytes file = ReadBack(path);
    EXPECT_EQ(GetU32LE(&file[32]), 20000u);  // 50 frames a second
    EXPECT_EQ(GetU32LE(&file[64]), 640u);
    EXPECT_EQ(GetU32LE(&file[68]), 480u);
    EXPECT_EQ(GetU32LE(&file[132]), 50u);
    // Frames written before the key frame count too.
    EXPECT_EQ(GetU32LE(&file[48]), 2u);
}

TEST(AviPacker, RefusesWhatItCannotCarry) {
    PackRun run(AviTestHeader(VC_H264, AC_NONE));
    Bytes frame = Pattern(10, 1);
    FrameInfo info = AviVideoInfo(FRAME_PRIVATE, 0);
    EXPECT_EQ(run.packer.InputFrame(frame.data(), 10, &info), MUXORA_E_SUPPORT);
    info.frameType = 0;
    EXPECT_EQ(run.packer.InputFrame(frame.data(), 10, &info), MUXORA_E_SUPPORT);
    EXPECT_EQ(run.packer.InputFrame(nullptr, 10, &info), MUXORA_E_PARA);
    EXPECT_EQ(run.packer.InputFrame(frame.data(), 10, nullptr), MUXORA_E_PARA);
    // Without a target file every frame is taken and goes nowhere.
    EXPECT_EQ(run.Video(FRAME_I, frame), MUXORA_OK);
    EXPECT_EQ(run.Audio(frame), MUXORA_OK);
    run.packer.Stop();
    EXPECT_EQ(run.Video(FRAME_I, frame), MUXORA_E_STOP);
    EXPECT_EQ(run.packer.UpdateMediaInfo(AviTestHeader(VC_H264, 0).data()), MUXORA_E_SUPPORT);

    AviPacker other;
    Bytes unknown = AviTestHeader(0x55, AC_NONE);  // no FourCC
    EXPECT_EQ(other.SetMediaInfo(unknown.data(), 0), MUXORA_E_PARA);
    Bytes noVideo = AviTestHeader(VC_NONE, AC_G711A);
    EXPECT_EQ(other.SetMediaInfo(noVideo.data(), 0), MUXORA_E_PARA);
    EXPECT_EQ(other.SetMediaInfo(nullptr, 0), MUXORA_E_PARA);
}

TEST(AviPacker, FramesLargerThanThePackSizeAreWrittenWhole) {
    ScratchPath path("large.avi");
    // 1572865 bytes, more than the 0x100000 the headers suggest as buffer size, and odd so that
    // the padding is tested as well.
    Bytes big = Pattern(0x180001, 9);  // 1.5 MiB and odd
    {
        PackRun run(AviTestHeader(VC_H264, AC_NONE), path.c_str());
        ASSERT_EQ(run.Video(FRAME_I, big), MUXORA_OK);
        ASSERT_EQ(run.Video(FRAME_P, Pattern(5, 1)), MUXORA_OK);
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    }
    Bytes file = ReadBack(path);
    FoundChunk first = FindChunk(file, "movi/00dc");
    ASSERT_TRUE(first.found);
    EXPECT_EQ(first.size, big.size());
    EXPECT_EQ(Bytes(file.begin() + static_cast<long>(first.offset + 8),
                    file.begin() + static_cast<long>(first.offset + 8 + big.size())),
              big);
    FoundChunk second = FindChunk(file, "movi/00dc", 1);
    ASSERT_TRUE(second.found);
    // The extra 1 is the padding byte after the odd frame.
    EXPECT_EQ(second.offset, first.offset + 8 + big.size() + 1);
}

// Chunks are numbered from 0, so the first number that is not found is the count.
uint32_t ChunkCount(const Bytes& file, const char* path) {
    uint32_t n = 0;
    while (FindChunk(file, path, static_cast<int>(n)).found) ++n;
    return n;
}

// A switch is a request, not a cut: the first file goes on taking P frames and audio until a key
// frame arrives, so that the second one starts with a picture that can be decoded alone. The first
// file gets three pictures and one audio chunk, the second four pictures.
TEST(AviPacker, ASwitchFinishesTheFileAndGoesOnAtTheNextKeyFrame) {
    ScratchPath first("switch_a.avi");
    ScratchPath second("switch_b.avi");
    {
        PackRun run(AviTestHeader(VC_H264, AC_G711A), first.c_str());
        ASSERT_EQ(run.Video(FRAME_I, Pattern(100, 1)), MUXORA_OK);
        ASSERT_EQ(run.Video(FRAME_P, Pattern(50, 2)), MUXORA_OK);
        ASSERT_EQ(run.packer.SwitchTargetFile(second.c_str()), MUXORA_OK);
        ASSERT_EQ(run.Video(FRAME_P, Pattern(51, 3)), MUXORA_OK);  // still the first file
        ASSERT_EQ(run.Audio(Pattern(320, 4)), MUXORA_OK);
        ASSERT_EQ(run.Video(FRAME_I, Pattern(101, 5)), MUXORA_OK);  // the second file
        ASSERT_EQ(run.Video(FRAME_P, Pattern(52, 6)), MUXORA_OK);
        // A path that cannot be created is refused at once and the file
        // goes on.
        EXPECT_EQ(run.packer.SwitchTargetFile("/nonexistent-dir/x.avi"), MUXORA_E_FILE);
        EXPECT_EQ(run.Video(FRAME_I, Pattern(102, 7)), MUXORA_OK);
        EXPECT_EQ(run.packer.TakeSwitchFailure(), MUXORA_OK);
        EXPECT_EQ(run.Video(FRAME_P, Pattern(53, 8)), MUXORA_OK);
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    }
    Bytes a = ReadBack(first), b = ReadBack(second);
    EXPECT_EQ(ChunkCount(a, "movi/00dc"), 3u);
    EXPECT_EQ(ChunkCount(a, "movi/01wb"), 1u);
    EXPECT_EQ(GetU32LE(&a[48]), 3u);
    // The RIFF size matches only if the header was brought up to date when the file was finished,
    // here by the switch and not by Stop.
    EXPECT_EQ(GetU32LE(&a[4]) + 8, a.size());
    EXPECT_EQ(ChunkCount(b, "movi/00dc"), 4u);
    EXPECT_EQ(GetU32LE(&b[48]), 4u);
    EXPECT_EQ(GetU32LE(&b[4]) + 8, b.size());
    // Four entries of 16 bytes, since the audio chunk went to the first file.
    EXPECT_EQ(FindChunk(b, "idx1").size, 4u * 16);
}

// Each 400-byte frame takes 408 bytes in the list, whose head takes 12. Three frames make 1236,
// past the soft limit, so the next key frame starts the first cut. There, four frames make 1644
// and a fifth would make 2052, past the hard limit, so the second cut starts with a P frame.
TEST(AviPacker, NearTheLimitsTheRecordingGoesOnInANewFile) {
    ScratchPath base("limits.avi");
    ScratchPath cut1("limits_AutoSwitch_1.avi");
    ScratchPath cut2("limits_AutoSwitch_2.avi");
    AviPacker::Limits limits;
    limits.softMovi = 1000;  // past it, the next key frame starts a new file
    limits.hardMovi = 2000;  // never exceeded, key frame or not
    {
        PackRun run(AviTestHeader(VC_H264, AC_NONE), base.c_str(), limits);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(run.Video(i == 0 ? FRAME_I : FRAME_P, Pattern(400, i)), MUXORA_OK);
        ASSERT_EQ(run.Video(FRAME_I, Pattern(400, 3)), MUXORA_OK);  // 1236 > 1000: cut 1
        for (int i = 0; i < 5; ++i) ASSERT_EQ(run.Video(FRAME_P, Pattern(400, 4 + i)), MUXORA_OK);
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    }
    Bytes a = ReadBack(base), b = ReadBack(cut1), c = ReadBack(cut2);
    EXPECT_EQ(ChunkCount(a, "movi/00dc"), 3u);
    EXPECT_EQ(ChunkCount(b, "movi/00dc"), 4u);  // 12 + 4 * 408 = 1644; a fifth would pass 2000
    EXPECT_EQ(ChunkCount(c, "movi/00dc"), 2u);
    for (const Bytes* file : {&a, &b, &c}) {
        ASSERT_GT(file->size(), 8u);
        EXPECT_EQ(GetU32LE(&(*file)[4]) + 8, file->size());
        // The size field leaves out the 8 bytes of LIST code and size, but the limit counts them.
        EXPECT_LE(FindChunk(*file, "movi").size + 8, 2000u);
    }
    // The tool finds the cuts by the names the target's probe gives them.
    ASSERT_NE(kAviProbe.cutName, nullptr);
    char name[1024];
    ASSERT_TRUE(kAviProbe.cutName(base.c_str(), 1, name, sizeof name));
    EXPECT_EQ(std::string(name), cut1.str());
    ASSERT_TRUE(kAviProbe.cutName(base.c_str(), 2, name, sizeof name));
    EXPECT_EQ(std::string(name), cut2.str());

    AviPacker::Limits entries;
    // The key frames at entries 0, 3 and 6 do not cut because the index is still below nine
    // entries; the tenth frame is the first key frame at that mark.
    entries.maxIndexEntries = 10;  // 90 %: the key frame after nine entries cuts
    ScratchPath byIndex("entries.avi");
    ScratchPath byIndexCut("entries_AutoSwitch_1.avi");
    {
        PackRun run(AviTestHeader(VC_H264, AC_NONE), byIndex.c_str(), entries);
        for (int i = 0; i < 9; ++i) ASSERT_EQ(run.Video(i % 3 == 0 ? FRAME_I : FRAME_P, Pattern(20, i)), MUXORA_OK);
        ASSERT_EQ(run.Video(FRAME_I, Pattern(20, 9)), MUXORA_OK);
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    }
    EXPECT_EQ(ChunkCount(ReadBack(byIndex), "movi/00dc"), 9u);
    EXPECT_EQ(ChunkCount(ReadBack(byIndexCut), "movi/00dc"), 1u);
}

// After a manual switch the automatic cuts are named after the new file
// and counted from 1 again.
TEST(AviPacker, CutsAfterAManualSwitchAreNumberedFromTheNewFile) {
    ScratchPath a("numbered_a.avi");
    ScratchPath aCut1("numbered_a_AutoSwitch_1.avi");
    ScratchPath aCut2("numbered_a_AutoSwitch_2.avi");
    ScratchPath b("numbered_b.avi");
    ScratchPath bCut1("numbered_b_AutoSwitch_1.avi");
    AviPacker::Limits limits;
    limits.softMovi = 1000;
    {
        PackRun run(AviTestHeader(VC_H264, AC_NONE), a.c_str(), limits);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(run.Video(i == 0 ? FRAME_I : FRAME_P, Pattern(400, i)), MUXORA_OK);
        ASSERT_EQ(run.Video(FRAME_I, Pattern(400, 3)), MUXORA_OK);  // past 1000: a's cut 1
        ASSERT_EQ(run.packer.SwitchTargetFile(b.c_str()), MUXORA_OK);
        ASSERT_EQ(run.Video(FRAME_I, Pattern(400, 4)), MUXORA_OK);  // b
        for (int i = 0; i < 2; ++i) ASSERT_EQ(run.Video(FRAME_P, Pattern(400, 5 + i)), MUXORA_OK);
        ASSERT_EQ(run.Video(FRAME_I, Pattern(400, 7)), MUXORA_OK);  // past 1000: b's cut 1
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    }
    EXPECT_EQ(ChunkCount(ReadBack(a), "movi/00dc"), 3u);
    EXPECT_EQ(ChunkCount(ReadBack(aCut1), "movi/00dc"), 1u);
    EXPECT_EQ(ChunkCount(ReadBack(b), "movi/00dc"), 3u);
    EXPECT_EQ(ChunkCount(ReadBack(bCut1), "movi/00dc"), 1u);
    EXPECT_EQ(ReadWholeFile(aCut2.str()), "<missing>");
}

// G.711 is a byte a sample and channel: the stream's length and block
// count samples, not bytes, so that readers time stereo right.
TEST(AviPacker, StereoG711CountsSamplesPerChannel) {
    ScratchPath path("stereo_g711.avi");
    {
        PackRun run(AviTestHeader(VC_H264, AC_G711A, 2, 8000, 128000), path.c_str());
        ASSERT_EQ(run.Video(FRAME_I, Pattern(100, 1)), MUXORA_OK);
        for (int i = 0; i < 5; ++i) ASSERT_EQ(run.Audio(Pattern(640, 2 + i)), MUXORA_OK);  // 40 ms each
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    }
    Bytes file = ReadBack(path);
    FoundChunk strh = FindChunk(file, "hdrl/strl/strh", 1);
    FoundChunk strf = FindChunk(file, "hdrl/strl/strf", 1);
    ASSERT_TRUE(strh.found && strf.found);
    const uint8_t* h = &file[strh.offset + 8];
    EXPECT_EQ(GetU32LE(h + 20), 1u);              // dwScale
    EXPECT_EQ(GetU32LE(h + 24), 8000u);           // dwRate: samples a second
    EXPECT_EQ(GetU32LE(h + 32), 5u * 640 / 2);    // dwLength: 1600 samples = 200 ms
    EXPECT_EQ(GetU32LE(h + 44), 2u);              // dwSampleSize: a sample of both channels
    const uint8_t* w = &file[strf.offset + 8];
    EXPECT_EQ(GetU16LE(w + 2), 2u);               // nChannels
    EXPECT_EQ(GetU32LE(w + 8), 16000u);           // nAvgBytesPerSec
    EXPECT_EQ(GetU16LE(w + 12), 2u);              // nBlockAlign
}

TEST(AviPacker, AWriteFailureSticksUntilStop) {
    AviPacker packer;
    ASSERT_EQ(packer.Init(), MUXORA_OK);
    Bytes header = AviTestHeader(VC_H264, AC_NONE);
    ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
    // On Linux /dev/full opens normally and fails each write for lack of space. Where it cannot be
    // opened the test is skipped.
    if (packer.OpenTargetFile("/dev/full") != MUXORA_OK) GTEST_SKIP() << "no /dev/full";
    packer.Start(STAGE_RUNNING);
    // A frame larger than the file's buffer is written, and fails, in its
    // own call; the small one after it answers the failure too.
    Bytes large = Pattern(300000, 1);
    Bytes frame = Pattern(100, 1);
    FrameInfo info = AviVideoInfo(FRAME_I, 0);
    EXPECT_EQ(packer.InputFrame(large.data(), static_cast<uint32_t>(large.size()), &info), MUXORA_E_FILE);
    info.frameType = FRAME_P;
    EXPECT_EQ(packer.InputFrame(frame.data(), 100, &info), MUXORA_E_FILE);
    // The first Stop hands over the failure and the second finds nothing left to report.
    EXPECT_EQ(packer.Stop(), MUXORA_E_FILE);
    EXPECT_EQ(packer.Stop(), MUXORA_OK);
}

// An automatic cut with each write failing in turn, once (the writes
// after it go through): the call in which it failed answers MUXORA_E_FILE,
// and so does every later one and Stop (a broken file takes no more frames,
// so it never reaches the size of the cut), unless it was the finish of
// the first file at the cut; a fault in the second file leaves the first
// as it was.
TEST(AviPacker, EveryWriteFailureAroundAnAutomaticCutIsTold) {
    ScratchPath base("each_write.avi");
    ScratchPath cut("each_write_AutoSwitch_1.avi");
    AviPacker::Limits limits;
    limits.softMovi = 350000;  // the key frame of call 4 cuts
    const uint32_t types[] = {FRAME_I, FRAME_P, FRAME_P, FRAME_P, FRAME_I, FRAME_P, FRAME_P, FRAME_P};
    constexpr size_t kCutCall = 4;
    struct Run {
        std::vector<uint32_t> answers;  // the frames, then Stop
        std::vector<uint64_t> writes;   // write calls up to the end of each answer
    };
    auto run = [&](uint64_t failing) {
        Run r;
        unlink(base.c_str());
        unlink(cut.c_str());
        PackRun pack(AviTestHeader(VC_H264, AC_NONE), base.c_str(), limits);
        const uint64_t first = FileWriteCallsForTest();
        if (failing != 0) FileFailWriteForTest(first + failing);
        for (size_t i = 0; i < sizeof types / sizeof *types; ++i) {
            r.answers.push_back(pack.Video(types[i], Pattern(100000, static_cast<int>(i))));
            r.writes.push_back(FileWriteCallsForTest() - first);
        }
        r.answers.push_back(pack.packer.Stop());
        r.writes.push_back(FileWriteCallsForTest() - first);
        FileFailWriteForTest(0);
        return r;
    };
    const Run good = run(0);
    for (uint32_t a : good.answers) ASSERT_EQ(a, MUXORA_OK);
    const Bytes goodBase = ReadBack(base), goodCut = ReadBack(cut);
    ASSERT_EQ(ChunkCount(goodCut, "movi/00dc"), 4u);
    const uint64_t writes = good.writes.back();
    ASSERT_GT(good.writes[kCutCall - 1], 0u) << "frame writes before the cut";
    for (uint64_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes));
        const Run r = run(k);
        size_t at = 0;
        while (r.writes[at] < k) ++at;
        for (size_t i = 0; i < at; ++i) EXPECT_EQ(r.answers[i], MUXORA_OK) << "answer " << i;
        EXPECT_EQ(r.answers[at], MUXORA_E_FILE) << "answer " << at;
        // The finish of the first file failed in the cut: the second goes on.
        const bool secondWhole = at == kCutCall && ReadBack(cut) == goodCut;
        for (size_t i = at + 1; i < r.answers.size(); ++i) {
            EXPECT_EQ(r.answers[i], secondWhole ? MUXORA_OK : MUXORA_E_FILE) << "answer " << i;
        }
        if (at > kCutCall) {
            EXPECT_EQ(ReadBack(base), goodBase);
        }
        if (at < kCutCall) {
            EXPECT_NE(access(cut.c_str(), F_OK), 0) << "no cut after the fault";
        }
    }
}

}  // namespace
}  // namespace muxora::testing
