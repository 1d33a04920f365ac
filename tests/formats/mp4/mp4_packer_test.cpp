// Mp4Packer: what each box holds after a run, from small frame lists.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "formats/mp4/mp4_packer.h"
#include "formats/mp4/mp4_test_support.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

// Feeds small hand-made frames to an Mp4Packer and reads the finished MP4 back box by box, from
// the callback's bytes or from the files on disk. Stamps go in as milliseconds; movie and video
// times come out in 1/90000 s, audio media times in ticks of the audio rate. The usual order is
// header, callback, Start, an optional target file, frames, then Stop, and the tables are read
// after Stop. The switch and cut tests also look at which files exist. Most expected numbers can
// be worked out by hand from the frame list.
constexpr uint32_t kAmrNb = 0x3000;
// Ends in a slash so that a box name can be appended. The path is the same for every track; the
// trak index given to FindBoxBody chooses the track.
const char kStbl[] = "moov/trak/mdia/minf/stbl/";

// One packer together with the capture its callback writes to. A test that wants a file calls
// OpenTargetFile after construction, since the constructor already starts the packer; until then
// the output goes to the callback alone.
struct PackRun {
    Mp4Packer packer;
    Capture capture;

    // The channel count and the rate are patched into the header bytes because MakeMediaInfo is
    // given just the format and the codecs here. The checks are EXPECT, as gtest's ASSERT macros
    // return from the function and cannot be used in a constructor.
    explicit PackRun(uint32_t videoCodec, uint32_t audioCodec = 0, uint32_t rate = 8000,
                 uint32_t channels = 1) {
        Bytes header = MakeMediaInfo(SF_PS, videoCodec, audioCodec);
        header[14] = static_cast<uint8_t>(channels);
        PutU32LE(&header[16], rate);
        EXPECT_EQ(packer.Init(), MUXORA_OK);
        EXPECT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
        packer.RegisterOutputCallback(Capture::Callback, capture.user());
        packer.Start(STAGE_RUNNING);
    }
    // Hands back the packer's own result, so a test can expect a refusal as well as success. The
    // width matters beyond the track header: with a target file open, a key frame of another width
    // starts a new file.
    uint32_t Video(const Bytes& frame, uint32_t type, uint32_t stamp, uint32_t width = 176) {
        FrameInfo info = VideoInfo(type, stamp, width);
        return packer.InputFrame(frame.data(), static_cast<uint32_t>(frame.size()), &info);
    }
    uint32_t Audio(const Bytes& frame, uint32_t stamp) {
        FrameInfo info = AudioInfo(stamp);
        return packer.InputFrame(frame.data(), static_cast<uint32_t>(frame.size()), &info);
    }
    // The body of a box of track `trak` (0 first) of the finished output.
    Bytes Table(const char* box, int trak = 0) {
        // Returns the body without the box header. Callers pass it to Words with the number of
        // bytes to skip: 4 passes version and flags and starts at the entry count, 8 also passes
        // the count. In stsz the common sample size comes before the count, so its entries start
        // at 12.
        return FindBoxBody(Out(), std::string(kStbl) + box, trak);
    }
    Bytes Box(const char* path, int trak = 0) { return FindBoxBody(Out(), path, trak); }
    Bytes Out() const { return capture.Stream(); }
};

// A small H.264 key frame: SPS (Baseline, level 3.0), PPS, IDR slice.
const Bytes kSps = {0x67, 0x42, 0x00, 0x1E, 0xAB, 0x40, 0x5A, 0x12};
// The low five bits of the first byte give the H.264 unit type: 0x68 is 8 (PPS), 0x65 is 5 (IDR
// slice), 0x41 is 1 (other slice), 0x06 is 6 (SEI). None of these units contains a start code or
// ends in a zero byte; a unit that did would be split or shortened and the expected samples would
// no longer match.
const Bytes kPps = {0x68, 0xCE, 0x38, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
const Bytes kSlice = {0x41, 0x9A, 0x02, 0x04, 0x55};
const Bytes kSei = {0x06, 0x05, 0x01, 0xAA, 0x80};

// A code length of 4 puts one more zero in front; any other value gives the three-byte code. With
// {4, &kPps} the result is 00 00 00 01 68 CE 38 80. The list holds pointers, so the units must
// outlive the call.
Bytes AnnexB(std::initializer_list<std::pair<int, const Bytes*>> units) {
    Bytes out;
    for (auto [codeLength, unit] : units) {
        if (codeLength == 4) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), unit->begin(), unit->end());
    }
    return out;
}

// The form an MP4 sample takes: a big-endian 32-bit length replaces the start code. kIdr has six
// bytes and becomes 00 00 00 06 65 88 84 00 33 FF.
Bytes LengthPrefixed(std::initializer_list<const Bytes*> units) {
    Bytes out;
    for (const Bytes* unit : units) {
        uint8_t length[4];
        PutU32BE(length, static_cast<uint32_t>(unit->size()));
        out.insert(out.end(), length, length + 4);
        out.insert(out.end(), unit->begin(), unit->end());
    }
    return out;
}

// The bytes of video sample `index` of the captured output (from stco/stsz).
Bytes SampleBytes(PackRun& run, uint32_t index, int trak = 0) {
    // The sample index is used on stco as well as on stsz, which is right for tracks with one
    // sample to a chunk, as the video tracks here have. For G.711, where a chunk holds hundreds of
    // one-byte samples, it would read the wrong place.
    std::vector<uint32_t> offsets = Words(run.Table("stco", trak), 8);
    std::vector<uint32_t> sizes = Words(run.Table("stsz", trak), 12);
    Bytes out = run.Out();
    // Chunk offsets count from the start of the file, so they index the captured stream directly
    // as long as it holds a single MP4. The at() calls throw when the sample is not in the tables,
    // instead of reading past them.
    const uint8_t* at = out.data() + offsets.at(index);
    return Bytes(at, at + sizes.at(index));
}

// Checks the layout at the front: a 20-byte ftyp, then the 8-byte mdat header, so the first sample
// lies at 28. The stco entry must name that same offset.
TEST(Mp4Packer, FirstSampleFollowsTheFileTypeBox) {
    struct Case {
        uint32_t videoCodec;
        uint32_t audioCodec;
        uint32_t frameType;
        uint32_t ftypSize;
        uint32_t firstOffset;
    } cases[] = {
        {VC_H264, 0, FRAME_I, 20, 28},
        {VC_NONE, AC_G711U, FRAME_AUDIO, 20, 28},  // audio only: the same brand box
    };
    for (const Case& c : cases) {
        std::string path = TempPath("first_" + std::to_string(c.videoCodec) + ".mp4");
        PackRun run(c.videoCodec, c.audioCodec);
        ASSERT_EQ(run.packer.OpenTargetFile(path.c_str()), MUXORA_OK);
        Bytes frame = c.frameType == FRAME_AUDIO ? Bytes(160, 0xD5) : AnnexB({{4, &kIdr}});
        // The four-byte start code is replaced by a four-byte length, so the video sample is as
        // long as its frame: 4 + 6 = 10 bytes, and the mdat size field reads 18. The audio buffer
        // goes in unchanged, 160 bytes, and gives 168.
        uint32_t sampleSize = c.frameType == FRAME_AUDIO ? 160 : 4 + static_cast<uint32_t>(kIdr.size());
        EXPECT_EQ(c.frameType == FRAME_AUDIO ? run.Audio(frame, 0) : run.Video(frame, FRAME_I, 0),
                  MUXORA_OK);
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        Bytes file = ReadFileBytes(path);
        ASSERT_GT(file.size(), c.firstOffset + sampleSize);
        EXPECT_EQ(GetU32BE(&file[0]), c.ftypSize);
        EXPECT_EQ(GetU32BE(&file[c.ftypSize]), 8 + sampleSize) << "first mdat spans the sample";
        EXPECT_EQ(GetU32BE(&file[c.ftypSize + 4]), FourCc("mdat"));
        EXPECT_EQ(Words(run.Table("stco"), 8), std::vector<uint32_t>{c.firstOffset});
        // One sample: the callback saw the same bytes as the file.
        EXPECT_EQ(run.Out(), file);
        for (const OutputRecord& r : run.capture.records) EXPECT_EQ(r.type, OUTPUT_ANY);
        unlink(path.c_str());
    }
}

// A sample lasts until the next stamp, and the last one, which has no next, repeats the delta
// before it. For 0, 40, 80, 2000, 2040 the gaps are 40, 40, 1920 and 40 ms, and the last picture
// takes 40 again: two of 3600, one of 172800, two of 3600, in all 187200. For 0, 40, 80, 100, 120
// the last picture takes 20 ms, which makes three of 1800.
TEST(Mp4Packer, DurationRunsBecomeStts) {
    struct Case {
        const char* what;
        std::vector<uint32_t> stamps;
        std::vector<uint32_t> stts;  // count, delta pairs in 1/90000 s
        uint32_t duration;
    } cases[] = {
        {"ten samples 40 ms apart", {0, 40, 80, 120, 160, 200, 240, 280, 320, 360}, {10, 3600}, 36000},
        {"one sample", {0}, {1, 3600}, 3600},
        // A hole in the video: the picture before it lasts until the next.
        {"a hole of 1.92 s is kept", {0, 40, 80, 2000, 2040}, {2, 3600, 1, 172800, 2, 3600}, 187200},
        {"a hole of 200 ms is kept", {0, 40, 240, 280}, {1, 3600, 1, 18000, 2, 3600}, 28800},
        // A clock that jumps by more than 10 s counts as the current delta.
        {"a jump of 20 s counts as the current delta", {0, 40, 80, 20080, 20120}, {5, 3600}, 18000},
        {"a change of delta", {0, 40, 80, 100, 120}, {2, 3600, 3, 1800}, 12600},
        // Stamps are presentation times: the decode times are the sorted
        // stamps a frame earlier, 40 ms apart.
        {"frames out of presentation order", {0, 120, 40, 80, 240, 160, 200}, {7, 3600}, 25200},
    };
    for (const Case& c : cases) {
        // Motion JPEG keeps the test on timing alone: the four bytes, a start and an end marker,
        // are accepted without the start code that an H.264 frame must have.
        PackRun run(VC_MJPEG);
        Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
        for (uint32_t t : c.stamps) ASSERT_EQ(run.Video(jpeg, FRAME_I, t), MUXORA_OK);
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        std::vector<uint32_t> stts = Words(run.Table("stts"), 8);
        EXPECT_EQ(stts, c.stts) << c.what;
        // In version 0 boxes the duration lies 16 bytes into mvhd and mdhd and 20 bytes into tkhd,
        // behind the times and the time scale or track ID. All three agree here because the video
        // media uses the movie's 1/90000 s scale.
        EXPECT_EQ(Words(run.Box("moov/mvhd"), 16).at(0), c.duration) << c.what;
        EXPECT_EQ(Words(run.Box("moov/trak/tkhd"), 20).at(0), c.duration) << c.what;
        EXPECT_EQ(Words(run.Box("moov/trak/mdia/mdhd"), 16).at(0), c.duration) << c.what;
    }
}

// I P B B P B B at 29.97 fps: stts of 3003 ticks (not 33 ms), ctts of
// presentation less decode time on the frame grid, and an edit list that
// shows the first picture at 0; frames in order get neither.
TEST(Mp4Packer, ReorderedFramesGetCttsAndAnEditList) {
    struct Case {
        const char* what;
        std::vector<uint32_t> stamps;
        float intervalMs;
        // For the B frame case the stamps fall on grid slots 0, 3, 1, 2, 6, 4, 5, while decoding
        // runs one slot earlier: -1, 0, 1, 2, 3, 4, 5. The differences are 1, 3, 0, 0, 3, 0, 0
        // frames, and times 3003 that gives the ctts runs. The first picture thus appears at media
        // time 3003, which is where the edit list has to start.
        std::vector<uint32_t> stts, ctts;  // count, value pairs in 1/90000 s
        uint32_t editMediaTime;            // 0: no edit list
    } cases[] = {
        {"29.97 with B frames", {0, 100, 33, 67, 200, 133, 167}, 1001.0f / 30.0f, {7, 3003},
         {1, 3003, 1, 9009, 2, 0, 1, 9009, 2, 0}, 3003},
        {"29.97 in order", {0, 33, 67, 100, 133}, 1001.0f / 30.0f, {5, 3003}, {}, 0},
        {"25 in order", {0, 40, 80}, 40.0f, {3, 3600}, {}, 0},
    };
    for (const Case& c : cases) {
        PackRun run(VC_MJPEG);
        Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
        for (uint32_t t : c.stamps) {
            FrameInfo info = VideoInfo(FRAME_I, t, 176);
            // The exact interval has to come with the frame, since the stamps are rounded to
            // milliseconds: 33 ms would give 2970 ticks, while 1001/30 ms times 90 is 3003.
            info.frameInterval = c.intervalMs;
            ASSERT_EQ(run.packer.InputFrame(jpeg.data(), 4, &info), MUXORA_OK);
        }
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        EXPECT_EQ(Words(run.Table("stts"), 8), c.stts) << c.what;
        EXPECT_EQ(Words(run.Table("ctts"), 8), c.ctts) << c.what;
        const Bytes elst = run.Box("moov/trak/edts/elst");
        if (c.editMediaTime == 0) {
            EXPECT_TRUE(elst.empty()) << c.what;
            continue;
        }
        // version/flags, one entry: segment duration, media time, rate 1.
        const uint32_t duration = c.stts[0] * c.stts[1];
        // Seen as words after version and flags, the list is the entry count, the duration, the
        // media time and the rate as 16.16 fixed point. In the B frame case the duration is 7 *
        // 3003 = 21021.
        EXPECT_EQ(Words(elst, 4), (std::vector<uint32_t>{1, duration, c.editMediaTime, 0x00010000})) << c.what;
    }
}

// Audio and video that start apart keep the offset: the later track waits
// behind an empty edit (segment duration, media time -1, rate 1) in movie
// ticks of 1/90000 s; tracks that start together get no edit list.
TEST(Mp4Packer, TheLaterTrackStartsBehindAnEmptyEdit) {
    struct Case {
        const char* what;
        // Stamps are unsigned and may wrap: 0u - 21 is 21 ms before zero, and 40 ms later the
        // audio is at 19. The offset must come from the wrapped difference, giving 21 * 90 = 1890
        // ticks; a plain comparison would put the audio some 49 days after the video.
        uint32_t firstVideo, firstAudio;  // ms
        uint32_t videoDelay, audioDelay;  // 1/90000 s, 0: no edit list
    } cases[] = {
        {"audio 21 ms before the video", 1021, 1000, 21 * 90, 0},
        {"audio 80 ms after the video", 1000, 1080, 0, 80 * 90},
        {"audio before time 0", 0, 0u - 21, 21 * 90, 0},
        {"together", 1000, 1000, 0, 0},
        {"an hour apart: two clocks", 1000, 3601000, 0, 0},
    };
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackRun run(VC_MJPEG, AC_G711A);
        for (uint32_t i = 0; i < 10; ++i) {
            // The audio frame goes in first in every round, also when its stamp is the later one,
            // so the delay has to follow from the stamps and not from the order of arrival. 320
            // bytes of G.711 at 8000 Hz last 40 ms, the same step as the video.
            ASSERT_EQ(run.Audio(Bytes(320, 0x55), c.firstAudio + i * 40), MUXORA_OK);
            ASSERT_EQ(run.Video(jpeg, FRAME_I, c.firstVideo + i * 40), MUXORA_OK);
        }
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        const uint32_t videoTicks = 10 * 3600;
        // The video is trak 0 and the audio trak 1 although the first frame given was audio. A
        // delay of 0 means that the track must have no edit list.
        const struct {
            int trak;
            uint32_t delay;
        } tracks[] = {{0, c.videoDelay}, {1, c.audioDelay}};
        for (const auto& t : tracks) {
            const Bytes elst = run.Box("moov/trak/edts/elst", t.trak);
            if (t.delay == 0) {
                EXPECT_TRUE(elst.empty()) << "trak " << t.trak;
                continue;
            }
            const std::vector<uint32_t> words = Words(elst, 4);
            // Seven words are the entry count and two entries of three words each. Words 1 to 3
            // are the empty edit, whose media time 0xFFFFFFFF is -1; words 4 to 6 play the media,
            // so word 4 is the duration added to the delay below.
            ASSERT_EQ(words.size(), 7u) << "trak " << t.trak;
            EXPECT_EQ(words[0], 2u) << "two entries";
            EXPECT_EQ((std::vector<uint32_t>{words[1], words[2], words[3]}),
                      (std::vector<uint32_t>{t.delay, 0xFFFFFFFFu, 0x00010000}));
            EXPECT_EQ(words[5], 0u) << "the media from its start";
            // tkhd's duration holds the empty edit too.
            EXPECT_EQ(Words(run.Box("moov/trak/tkhd", t.trak), 20).at(0), t.delay + words[4]);
        }
        // A lower bound, because the movie is as long as its longest track and the audio may end
        // after the video.
        EXPECT_GE(Words(run.Box("moov/mvhd"), 16).at(0), videoTicks + c.videoDelay);
    }
}

// The parameter sets leave the sample and go to the avcC box of the sample description, so the
// sample holds the IDR slice alone.
TEST(Mp4Packer, H264ParameterSetsGoToAvcCAndTheSampleStartsAtTheSlice) {
    PackRun run(VC_H264);
    ASSERT_EQ(run.Video(AnnexB({{4, &kSps}, {4, &kPps}, {4, &kIdr}}), FRAME_I, 0), MUXORA_OK);
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    EXPECT_EQ(SampleBytes(run, 0), LengthPrefixed({&kIdr}));
    Bytes avcC = FindBoxBody(run.Out(), std::string(kStbl) + "stsd");
    Bytes expected = {0x01, 0x42, 0x00, 0x1E,  // version, profile, compatibility, level
                      0xFF, 0xE1,              // 4-byte lengths, one SPS
                      0x00, 0x08};
    expected.insert(expected.end(), kSps.begin(), kSps.end());
    expected.insert(expected.end(), {0x01, 0x00, 0x04});  // one PPS
    expected.insert(expected.end(), kPps.begin(), kPps.end());
    Bytes body = FindBoxBody(run.Out(), std::string(kStbl) + "stsd");
    // stsd: version/flags, count, then avc1 (86 bytes) and avcC.
    ASSERT_GT(body.size(), 8u + 86 + 8);
    // Skips 8 bytes of version, flags and entry count, then the 86 bytes of avc1: its 8-byte
    // header and 78 bytes of fixed fields. avcC follows as a child box, which is why its type is
    // at 4 and its content at 8.
    Bytes avcCBox(body.begin() + 8 + 86, body.end());
    EXPECT_EQ(GetU32BE(&avcCBox[4]), FourCc("avcC"));
    EXPECT_EQ(Bytes(avcCBox.begin() + 8, avcCBox.end()), expected);
    EXPECT_EQ(Bytes(body.begin() + 8 + 4, body.begin() + 8 + 8), (Bytes{'a', 'v', 'c', '1'}));
    // Byte 50 of a visual sample entry is where its compressor name field begins; these are the
    // first two bytes the packer puts there.
    EXPECT_EQ(Bytes(body.begin() + 8 + 50, body.begin() + 8 + 52), (Bytes{'Q', 'Z'}));
}

// The slices of one access unit must stay together in one sample whether three or four bytes
// introduce them, and SPS and PPS at the front are taken out. An SEI after them stays in the
// sample, as the second case shows.
TEST(Mp4Packer, OneSamplePerAccessUnitWhateverItsStartCodes) {
    struct Case {
        const char* what;
        Bytes frame;
        Bytes sample;
    } cases[] = {
        {"two slices", AnnexB({{4, &kIdr}, {4, &kIdr}}), LengthPrefixed({&kIdr, &kIdr})},
        {"delimiter and parameter sets cut from the front",
         AnnexB({{4, &kSps}, {4, &kPps}, {3, &kSei}, {4, &kIdr}, {3, &kIdr}}),
         LengthPrefixed({&kSei, &kIdr, &kIdr})},
        {"three-byte start codes only", AnnexB({{3, &kSps}, {3, &kPps}, {3, &kIdr}, {3, &kIdr}}),
         LengthPrefixed({&kIdr, &kIdr})},
    };
    for (const Case& c : cases) {
        PackRun run(VC_H264);
        ASSERT_EQ(run.Video(c.frame, FRAME_I, 0), MUXORA_OK) << c.what;
        ASSERT_EQ(run.Video(AnnexB({{4, &kSlice}, {3, &kSlice}}), FRAME_P, 40), MUXORA_OK);
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        // A common size of 0 says that the sizes follow in a table. Two samples are listed: the
        // case's own, then two slices of 5 bytes with their lengths, 2 * (4 + 5) = 18. A slice
        // taken for a sample of its own would raise the count.
        EXPECT_EQ(Words(run.Table("stsz"), 4), (std::vector<uint32_t>{0, 2, uint32_t(c.sample.size()),
                                                                       2 * (4 + uint32_t(kSlice.size()))}))
            << c.what;
        EXPECT_EQ(SampleBytes(run, 0), c.sample) << c.what;
        EXPECT_EQ(SampleBytes(run, 1), LengthPrefixed({&kSlice, &kSlice})) << c.what;
        // One sync sample, number 1: stss counts samples from 1 and leaves out the FRAME_P that
        // follows.
        EXPECT_EQ(Words(run.Table("stss"), 4), (std::vector<uint32_t>{1, 1})) << c.what;
        EXPECT_EQ(Words(run.Table("stts"), 4), (std::vector<uint32_t>{1, 2, 3600})) << c.what;
    }
}

// Frames of random units behind start codes of both lengths (some empty,
// some with trailing zeros): every accepted frame becomes one sample of its
// units with 4-byte lengths.
TEST(Mp4Packer, AnyAnnexBFrameBecomesItsUnits) {
    // A fixed seed makes the 200 frames the same on every run, so a failing frame number can be
    // looked at again.
    uint32_t x = 99;
    // A linear congruential generator modulo 2^32. Its low bits repeat after short periods, so the
    // lowest eight are dropped before the modulo tests below use the value. The comma expression
    // updates x first and returns the shifted value.
    auto next = [&x]() { return x = x * 1103515245u + 12345u, x >> 8; };
    PackRun run(VC_H264);
    std::vector<Bytes> expected;
    for (int i = 0; i < 200; ++i) {
        Bytes frame;
        size_t units = 1 + next() % 6;
        for (size_t u = 0; u < units; ++u) {
            if (next() % 2) frame.push_back(0);
            frame.insert(frame.end(), {0, 0, 1});
            size_t n = next() % 40;
            for (size_t k = 0; k < n; ++k) frame.push_back(static_cast<uint8_t>(next()));
        }
        // Dropping the first byte has two outcomes. 00 00 00 01 becomes 00 00 01, still a valid
        // start, while 00 00 01 becomes 00 01, which must be refused. That is why the expected
        // result is worked out from the bytes further down and not from this branch.
        if (next() % 8 == 0) frame.erase(frame.begin());  // no start code in front
        std::vector<Bytes> parts;
        for (Bytes& unit : NalUnits(frame)) {
            if (!unit.empty()) parts.push_back(unit);
        }
        uint32_t rc = run.Video(frame, FRAME_P, 40 * static_cast<uint32_t>(i));
        // The size checks come first because a frame can be as short as two bytes: a single empty
        // unit behind a three-byte code with its first byte erased.
        bool starts = frame.size() >= 3 && frame[0] == 0 && frame[1] == 0 &&
                      (frame[2] == 1 || (frame.size() >= 4 && frame[2] == 0 && frame[3] == 1));
        ASSERT_EQ(rc, starts ? MUXORA_OK : MUXORA_E_PRECONDITION) << "frame " << i;
        // A frame that starts correctly but holds nothing except empty units is accepted with
        // MUXORA_OK and still makes no sample, so it must not be added to the expected list.
        if (!starts || parts.empty()) continue;
        Bytes sample;
        for (const Bytes& unit : parts) {
            uint8_t length[4];
            PutU32BE(length, static_cast<uint32_t>(unit.size()));
            sample.insert(sample.end(), length, length + 4);
            sample.insert(sample.end(), unit.begin(), unit.end());
        }
        expected.push_back(sample);
    }
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    ASSERT_EQ(Words(run.Table("stsz"), 4).at(1), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i) EXPECT_EQ(SampleBytes(run, i), expected[i]) << i;
}

// Two kinds of refusal: an H.264 frame without a start code in front is a failed precondition, a
// frame type that is neither video nor audio is unsupported. Neither ends the run, and Stop still
// succeeds.
TEST(Mp4Packer, RefusesWhatItCannotPlace) {
    PackRun run(VC_H264);
    const Bytes noStartCode = {0x65, 0x88, 0x84, 0x00, 0x00};
    EXPECT_EQ(run.Video(noStartCode, FRAME_I, 0), MUXORA_E_PRECONDITION);
    Bytes privateData = {1, 2, 3};
    FrameInfo info = VideoInfo(FRAME_PRIVATE, 0);
    EXPECT_EQ(run.packer.InputFrame(privateData.data(), 3, &info), MUXORA_E_SUPPORT);
    info.frameType = 0;
    EXPECT_EQ(run.packer.InputFrame(privateData.data(), 3, &info), MUXORA_E_SUPPORT);
    // Frames were offered here, though none was taken, and the output has an ftyp and a moov
    // without tracks. A target file whose run was offered no frame at all ends as four zero bytes
    // instead, see StopForgetsAPendingSwitchAndAnEmptyFileGetsFourZeroBytes.
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    // The ftyp went out; the moov has no track.
    EXPECT_EQ(GetU32BE(&run.Out()[4]), FourCc("ftyp"));
    EXPECT_FALSE(run.Box("moov/mvhd").empty());
    EXPECT_TRUE(run.Box("moov/trak/tkhd").empty());
    // After Stop the packer takes no frames, not even a valid key frame, until Start is called
    // again.
    EXPECT_EQ(run.Video(AnnexB({{4, &kIdr}}), FRAME_I, 0), MUXORA_E_STOP);
}

TEST(Mp4Packer, Mpeg4ConfigurationGoesToEsdsAndIsKeptWithoutANewOne) {
    const Bytes config = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0x20, 0x08};
    const Bytes vopI = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x20};
    const Bytes vopP = {0x00, 0x00, 0x01, 0xB6, 0x50, 0x21};
    Bytes first = config;
    first.insert(first.end(), vopI.begin(), vopI.end());
    PackRun run(VC_MPEG4);
    ASSERT_EQ(run.Video(first, FRAME_I, 0), MUXORA_OK);
    ASSERT_EQ(run.Video(vopP, FRAME_P, 40), MUXORA_OK);
    ASSERT_EQ(run.Video(vopI, FRAME_I, 80), MUXORA_OK);  // no configuration in front
    Bytes withGroup = {0x00, 0x00, 0x01, 0xB3, 0x00, 0x10, 0x07};  // GOV header, no VOL
    withGroup.insert(withGroup.end(), vopI.begin(), vopI.end());
    // A group header ahead of the picture is no configuration, so it stays in the sample and the
    // esds keeps what the first frame brought.
    ASSERT_EQ(run.Video(withGroup, FRAME_I, 120), MUXORA_OK);
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    EXPECT_EQ(SampleBytes(run, 0), vopI);
    EXPECT_EQ(SampleBytes(run, 1), vopP);
    EXPECT_EQ(SampleBytes(run, 2), vopI);
    EXPECT_EQ(SampleBytes(run, 3), withGroup);
    Bytes stsd = run.Table("stsd");
    Bytes esds(stsd.begin() + 8 + 86, stsd.end());
    EXPECT_EQ(GetU32BE(&esds[4]), FourCc("esds"));
    // Counting from the start of the box: 12 bytes of header, version and flags, 5 of ES
    // descriptor, 2 + 13 of decoder configuration, then the tag at 32, the length at 33 and the
    // configuration from 34. The offsets hold while descriptor lengths take one byte; the
    // configuration here has 10.
    EXPECT_EQ(esds[33], config.size());
    EXPECT_EQ(Bytes(esds.begin() + 34, esds.begin() + 34 + static_cast<long>(config.size())), config);
}

// Video of `ms` milliseconds: frames 40 ms apart, the last one's 40 ms included.
void VideoOf(PackRun& run, uint32_t ms) {
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    // A failed ASSERT returns from this helper alone and the calling test runs on. The bound is
    // exclusive: 4000 ms gives stamps 0 to 3960, which is 100 frames.
    for (uint32_t t = 0; t < ms; t += 40) ASSERT_EQ(run.Video(jpeg, FRAME_I, t), MUXORA_OK);
}

// An AMR frame lasts 20 ms, 160 ticks at 8000 Hz, whatever its size. The 100 frames make 2000 ms,
// and the track keeps that length although the video runs for 4000.
TEST(Mp4Packer, AmrNbTables) {
    struct Case {
        const char* what;
        bool varySizes;
        std::vector<uint32_t> stszHead;  // sample size, count
    } cases[] = {
        {"constant frame size", false, {32, 100}},
        {"frames of different sizes", true, {0, 100}},
    };
    for (const Case& c : cases) {
        PackRun run(VC_MJPEG, kAmrNb);
        VideoOf(run, 4000);
        for (uint32_t i = 0; i < 100; ++i) {
            // Frames 0, 3, 6 and so on have 13 bytes, so the size table opens with 13, 32. With
            // one common size stsz has no table and ends after {32, 100}; with mixed sizes it
            // holds 2 + 100 words.
            uint32_t size = c.varySizes && i % 3 == 0 ? 13 : 32;
            ASSERT_EQ(run.Audio(Bytes(size, 0x3C), i * 20), MUXORA_OK);
        }
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        EXPECT_EQ(Words(run.Table("stts", 1), 4), (std::vector<uint32_t>{1, 100, 160})) << c.what;
        std::vector<uint32_t> stsz = Words(run.Table("stsz", 1), 4);
        EXPECT_EQ(std::vector<uint32_t>(stsz.begin(), stsz.begin() + 2), c.stszHead) << c.what;
        if (c.varySizes) {
            ASSERT_EQ(stsz.size(), 102u);
            EXPECT_EQ(stsz[2], 13u);
            EXPECT_EQ(stsz[3], 32u);
        }
        Bytes stsd = run.Table("stsd", 1);
        EXPECT_EQ(GetU32BE(&stsd[12]), FourCc("samr"));
        // Passes 8 bytes of version, flags and count and the 36 bytes of the samr entry (8 of
        // header, 28 of fields) to reach the type of the child box.
        EXPECT_EQ(GetU32BE(&stsd[8 + 36 + 4]), FourCc("damr"));
        EXPECT_EQ(Words(run.Box("moov/trak/tkhd", 1), 12).at(0), 2u) << "audio track ID";
        EXPECT_EQ(Words(run.Box("moov/trak/tkhd", 1), 20).at(0), 2000u * 90) << "100 frames of 20 ms";
    }
}

// Each G.711 byte is a sample and each input buffer a chunk. In the first case 50 * 320 = 16000
// bytes would last 2 s, but the video lasts 1 s, so 8000 samples are declared. In the second, 320
// + 320 + 160 + 320 = 1120 samples are fewer than the video's length and stay, while the media
// duration is still 8000.
TEST(Mp4Packer, G711Tables) {
    struct Case {
        const char* what;
        uint32_t audioCodec;
        uint32_t videoMs;
        std::vector<uint32_t> buffers;
        // An stsc entry is the first chunk, samples per chunk and description index, written when
        // the buffer length changes: chunks 1 and 2 share the entry for 320, chunk 3 starts the
        // one for 160, chunk 4 goes back to 320.
        std::vector<uint32_t> stts, stsz, stsc;  // from the entry count on
        uint32_t mediaDuration;
    } cases[] = {
        {"lowered to the video's length", AC_G711U, 1000, std::vector<uint32_t>(50, 320),
         {1, 8000, 1}, {1, 8000}, {1, 1, 320, 1}, 8000},
        {"buffer lengths change", AC_G711A, 1000, {320, 320, 160, 320},
         {1, 1120, 1}, {1, 1120}, {3, 1, 320, 1, 3, 160, 1, 4, 320, 1}, 8000},
    };
    for (const Case& c : cases) {
        PackRun run(VC_MJPEG, c.audioCodec);
        VideoOf(run, c.videoMs);
        for (uint32_t i = 0; i < c.buffers.size(); ++i) {
            ASSERT_EQ(run.Audio(Bytes(c.buffers[i], 0x55), i * 40), MUXORA_OK);
        }
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        EXPECT_EQ(Words(run.Table("stts", 1), 4), c.stts) << c.what;
        EXPECT_EQ(Words(run.Table("stsz", 1), 4), c.stsz) << c.what;
        EXPECT_EQ(Words(run.Table("stsc", 1), 4), c.stsc) << c.what;
        // All 50 chunks stay listed in the first case even though the sample count was lowered to
        // 8000.
        EXPECT_EQ(Words(run.Table("stco", 1), 4).at(0), c.buffers.size()) << c.what;
        EXPECT_EQ(Words(run.Box("moov/trak/mdia/mdhd", 1), 12),
                  (std::vector<uint32_t>{8000, c.mediaDuration, 0}))
            << c.what;
    }
}

TEST(Mp4Packer, LongG711RecordingKeepsAllItsAudio) {
    // Ten minutes: 600000 ms * 8000 does not fit 32 bits.
    PackRun run(VC_MJPEG, AC_G711U);
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    Bytes buffer(320, 0x55);
    for (uint32_t t = 0; t < 600000; t += 40) {
        ASSERT_EQ(run.Video(jpeg, t % 2000 == 0 ? FRAME_I : FRAME_P, t), MUXORA_OK);
        ASSERT_EQ(run.Audio(buffer, t), MUXORA_OK);
    }
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    // 15000 buffers of 320 bytes are 4800000 samples. Multiplied in 32 bits, 600000 * 8000 would
    // wrap to 505032704 and, over 1000, limit the track to 505032 samples, about 63 s.
    EXPECT_EQ(Words(run.Table("stts", 1), 4), (std::vector<uint32_t>{1, 4800000, 1}));
    EXPECT_EQ(Words(run.Box("moov/trak/mdia/mdhd", 1), 16).at(0), 4800000u);
}

// With no video to follow, the length comes from the samples and not from the 50 ms between
// stamps. G.711: 10 * 400 bytes at 8000 Hz are 500 ms. AMR: 10 frames of 20 ms are 200 ms,
// although the stamps span 450. The lone audio track also takes trak 0 and track ID 1.
TEST(Mp4Packer, AudioOnlyTrackTakesItsDurationsFromItsSamples) {
    struct Case {
        uint32_t audioCodec;
        uint32_t frameSize;
        std::vector<uint32_t> stts;
        uint32_t mediaDuration;
        uint32_t trackDuration;
    } cases[] = {
        {AC_G711U, 400, {1, 4000, 1}, 4000, 500 * 90},
        {kAmrNb, 32, {1, 10, 160}, 1600, 200 * 90},
    };
    for (const Case& c : cases) {
        PackRun run(VC_NONE, c.audioCodec);
        for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(run.Audio(Bytes(c.frameSize, 1), i * 50), MUXORA_OK);
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        EXPECT_TRUE(run.Box("moov/trak/tkhd", 1).empty()) << "one track";
        EXPECT_EQ(Words(run.Box("moov/trak/tkhd"), 12).at(0), 1u) << "track ID";
        EXPECT_EQ(Words(run.Table("stts"), 4), c.stts);
        EXPECT_EQ(Words(run.Box("moov/trak/mdia/mdhd"), 16).at(0), c.mediaDuration);
        EXPECT_EQ(Words(run.Box("moov/trak/tkhd"), 20).at(0), c.trackDuration);
        EXPECT_EQ(Words(run.Box("moov/mvhd"), 16).at(0), c.trackDuration);
    }
}

TEST(Mp4Packer, AacTrackCountsFramesAndTime) {
    PackRun run(VC_NONE, AC_AAC, 44100, 2);
    for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(run.Audio(Bytes(100 + i, 0x21), i * 23), MUXORA_OK);
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    // 23 ms at 44100 Hz is 1014 samples.
    EXPECT_EQ(Words(run.Table("stts"), 4), (std::vector<uint32_t>{1, 5, 1014}));
    EXPECT_EQ(Words(run.Table("stsz"), 4), (std::vector<uint32_t>{0, 5, 100, 101, 102, 103, 104}));
    Bytes stsd = run.Table("stsd");
    EXPECT_EQ(GetU32BE(&stsd[12]), FourCc("mp4a"));
    // In an audio sample entry the channel count is at 24 and the rate at 32, as 16.16 fixed
    // point; 44100 shifted by 16 still fits an unsigned 32-bit word.
    EXPECT_EQ(GetU32BE(&stsd[8 + 32]), 44100u << 16);
    EXPECT_EQ(GetU16BE(&stsd[8 + 24]), 2u) << "channel count";
}

// The suffix goes in front of the first dot of the file name, so cam.01.mp4 keeps .01.mp4 behind
// it. Dots in directory names do not count, nor does a dot that starts the name; without a usable
// dot the suffix goes at the end.
TEST(Mp4Packer, AutomaticSwitchNames) {
    struct Case {
        const char* base;
        uint32_t number;
        const char* expected;
    } cases[] = {
        {"D:\\rec\\cam.mp4", 1, "D:\\rec\\cam_AutoSwitch_1.mp4"},
        {"D:\\rec\\cam.mp4", 2, "D:\\rec\\cam_AutoSwitch_2.mp4"},
        {"cam.01.mp4", 1, "cam_AutoSwitch_1.01.mp4"},
        {"/var/rec.d/cam", 3, "/var/rec.d/cam_AutoSwitch_3"},
        {".mp4", 1, ".mp4_AutoSwitch_1"},
        {"", 1, "_AutoSwitch_1"},
    };
    for (const Case& c : cases) {
        char name[kMaxSwitchPath];
        ASSERT_TRUE(Mp4Packer::AutoSwitchName(c.base, c.number, name, sizeof name));
        EXPECT_STREQ(name, c.expected);
    }
    // 250 characters and the 13 of _AutoSwitch_1 make 263 plus the terminating zero. The name must
    // be refused rather than cut short, since a shortened path could name another file. A larger
    // kMaxSwitchPath needs a longer base here.
    std::string longBase(250, 'a');
    char name[kMaxSwitchPath];
    EXPECT_FALSE(Mp4Packer::AutoSwitchName(longBase.c_str(), 1, name, sizeof name));
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(Mp4Packer, PictureSizeChangesSwitchFilesAtKeyFrames) {
    std::string base = TempPath("cam.mp4");
    std::string first = TempPath("cam_AutoSwitch_1.mp4");
    std::string second = TempPath("cam_AutoSwitch_2.mp4");
    std::string manual = TempPath("hand.mp4");
    std::string manualAuto = TempPath("hand_AutoSwitch_1.mp4");
    Bytes idr = AnnexB({{4, &kSps}, {4, &kPps}, {4, &kIdr}});
    Bytes p = AnnexB({{4, &kSlice}});
    PackRun run(VC_H264);
    ASSERT_EQ(run.packer.OpenTargetFile(base.c_str()), MUXORA_OK);
    ASSERT_EQ(run.Video(idr, FRAME_I, 0, 1280), MUXORA_OK);
    ASSERT_EQ(run.Video(p, FRAME_P, 40, 1280), MUXORA_OK);
    ASSERT_EQ(run.Video(idr, FRAME_I, 80, 704), MUXORA_OK);   // switch to _1
    EXPECT_TRUE(Exists(first));
    ASSERT_EQ(run.Video(idr, FRAME_I, 120, 1280), MUXORA_OK); // first key frame after: not compared
    ASSERT_EQ(run.Video(idr, FRAME_I, 160, 704), MUXORA_OK);  // switch to _2
    EXPECT_TRUE(Exists(second));
    // A manual switch only notes the file; it is created when the next key frame arrives, so a new
    // file never starts with a picture that depends on the one before. It also becomes the base
    // for later automatic names, whose count starts over.
    ASSERT_EQ(run.packer.SwitchTargetFile(manual.c_str()), MUXORA_OK);
    ASSERT_EQ(run.Video(p, FRAME_P, 200, 704), MUXORA_OK);    // only key frames switch
    EXPECT_FALSE(Exists(manual));
    ASSERT_EQ(run.Video(idr, FRAME_I, 240, 1280), MUXORA_OK); // manual switch wins
    EXPECT_TRUE(Exists(manual));
    ASSERT_EQ(run.Video(idr, FRAME_I, 280, 1280), MUXORA_OK);
    ASSERT_EQ(run.Video(idr, FRAME_I, 320, 704), MUXORA_OK);  // count restarts at 1
    EXPECT_TRUE(Exists(manualAuto));
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    // The first file is complete: two samples of 1280 pixels and a moov.
    Bytes closed = ReadFileBytes(base);
    EXPECT_EQ(Words(FindBoxBody(closed, std::string(kStbl) + "stsz"), 4).at(1), 2u);
    // The width lies 76 bytes into a version 0 tkhd, behind the matrix, as 16.16 fixed point. The
    // closed file must keep the 1280 it began with and not take the 704 that caused the switch.
    EXPECT_EQ(Words(FindBoxBody(closed, "moov/trak/tkhd"), 76).at(0), 1280u << 16);
    Bytes last = ReadFileBytes(manualAuto);
    EXPECT_EQ(Words(FindBoxBody(last, "moov/trak/tkhd"), 76).at(0), 704u << 16);
    for (const std::string& f : {base, first, second, manual, manualAuto}) unlink(f.c_str());
}

// A new rate cuts the file at a key frame once a group of pictures shows
// it; the jitter of stamps rounded to 1/64 s or to milliseconds does not.
TEST(Mp4Packer, OnlyARealRateChangeCutsTheFile) {
    struct Case {
        const char* what;
        std::vector<float> intervals;  // ms, one group of 12 pictures each
        // Two and three steps of 1/64 s are 31.25 and 46.875 ms. Single intervals so differ by
        // half while the group's average stays near 40, which is why one interval cannot decide a
        // cut.
        bool jitter;                   // 31 and 47 ms around the interval
        bool cut;
    } cases[] = {
        {"25 fps in 1/64 s time codes", {40, 40, 40, 40}, true, false},
        {"29.97 then 30 fps", {1001.0f / 30, 1001.0f / 30, 100.0f / 3, 100.0f / 3}, false, false},
        {"25 then 50 fps", {40, 40, 20, 20}, false, true},
        {"25 then 30 fps", {40, 40, 100.0f / 3, 100.0f / 3}, false, true},
    };
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = TempPath("rate.mp4"), cut = TempPath("rate_AutoSwitch_1.mp4");
        // A cut file left by an earlier run would make the Exists check below true without any
        // cut.
        unlink(cut.c_str());
        PackRun run(VC_MJPEG);
        ASSERT_EQ(run.packer.OpenTargetFile(base.c_str()), MUXORA_OK);
        double t = 0;
        for (float interval : c.intervals) {
            for (int k = 0; k < 12; ++k) {
                const float step = c.jitter ? (k % 2 == 0 ? interval - 9 : interval + 7) : interval;
                // The stamp loses its fraction, as a millisecond clock does, but t itself keeps
                // it, so the rounding does not add up from frame to frame. frameInterval carries
                // the exact step.
                FrameInfo info = VideoInfo(k == 0 ? FRAME_I : FRAME_P, static_cast<uint32_t>(t), 176);
                info.frameInterval = step;
                ASSERT_EQ(run.packer.InputFrame(jpeg.data(), 4, &info), MUXORA_OK);
                t += step;
            }
        }
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        EXPECT_EQ(Exists(cut), c.cut);
        unlink(base.c_str());
        unlink(cut.c_str());
    }
}

// A new run into another file names its cuts after that file, not on from
// the series of the run before.
TEST(Mp4Packer, ANewRunNamesItsCutsAfterItsOwnFile) {
    const std::string cam = TempPath("run_cam.mp4"), other = TempPath("run_other.mp4");
    const std::string camCut = TempPath("run_cam_AutoSwitch_1.mp4");
    const std::string camCut2 = TempPath("run_cam_AutoSwitch_2.mp4");
    const std::string otherCut = TempPath("run_other_AutoSwitch_1.mp4");
    Bytes idr = AnnexB({{4, &kSps}, {4, &kPps}, {4, &kIdr}});
    PackRun run(VC_H264);
    ASSERT_EQ(run.packer.OpenTargetFile(cam.c_str()), MUXORA_OK);
    ASSERT_EQ(run.Video(idr, FRAME_I, 0, 1280), MUXORA_OK);
    ASSERT_EQ(run.Video(idr, FRAME_I, 40, 704), MUXORA_OK);
    ASSERT_EQ(run.Video(idr, FRAME_I, 80, 1280), MUXORA_OK);
    // Two size changes, 1280 to 704 and back, have used up the numbers 1 and 2 for this base name.
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    EXPECT_TRUE(Exists(camCut2));
    // The same packer runs again without a new header or callback; both outlast Stop. If the old
    // base and count did too, the next cut would be run_cam_AutoSwitch_3.mp4, which is checked for
    // below.
    run.packer.Start(STAGE_RUNNING);
    ASSERT_EQ(run.packer.OpenTargetFile(other.c_str()), MUXORA_OK);
    ASSERT_EQ(run.Video(idr, FRAME_I, 0, 1280), MUXORA_OK);
    ASSERT_EQ(run.Video(idr, FRAME_I, 40, 704), MUXORA_OK);
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    EXPECT_TRUE(Exists(otherCut));
    EXPECT_FALSE(Exists(TempPath("run_cam_AutoSwitch_3.mp4")));
    for (const std::string& f : {cam, camCut, camCut2, other, otherCut}) unlink(f.c_str());
}

TEST(Mp4Packer, WithoutATargetFileAPictureSizeChangeCreatesNoFile) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string dir = TempPath("cwd");
    ASSERT_EQ(RunCommand("mkdir -p '" + dir + "'"), 0);
    // Without a target the base name is empty, and AutoSwitchName makes _AutoSwitch_1 of that, a
    // path relative to the working directory. Running inside an empty directory makes any such
    // file show up in the listing.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Bytes idr = AnnexB({{4, &kIdr}});
    {
        PackRun run(VC_H264);
        ASSERT_EQ(run.Video(idr, FRAME_I, 0, 1280), MUXORA_OK);
        ASSERT_EQ(run.Video(idr, FRAME_I, 40, 704), MUXORA_OK);
        ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
        EXPECT_EQ(Words(run.Table("stsz"), 4).at(1), 2u) << "both frames in the one output";
    }
    std::string listing;
    RunCommand("ls -A", &listing);
    EXPECT_EQ(listing, "");
    // The working directory belongs to the whole process, so it is restored before the directory
    // is removed and before other tests use relative paths.
    ASSERT_EQ(chdir(cwd), 0);
    RunCommand("rm -rf '" + dir + "'");
}

// Offsets are 32 bits: past the cut size the next key frame starts a new
// file (named as an automatic switch), or a new MP4 on the callback.
TEST(Mp4Packer, LargeOutputsAreCutAtAKeyFrame) {
    std::string base = TempPath("cut.mp4");
    std::string next = TempPath("cut_AutoSwitch_1.mp4");
    Bytes key = AnnexB({{4, &kIdr}});
    // The filler contains no zero byte and so no start code: the frame stays one unit and one
    // sample of 600 bytes, 608 with its mdat header. Three samples bring the output to 20 + 3 *
    // 608 = 1844, still below 2000; the fourth passes it.
    key.resize(600, 0x5A);
    Bytes other = AnnexB({{4, &kSlice}});
    other.resize(600, 0x5A);
    for (bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "target file" : "callback only");
        // The constructor argument is the cut size, set low so that a few frames reach it. The
        // limit is soft: the output grows past it until a key frame comes.
        Mp4Packer packer(2000);
        Capture capture;
        Bytes header = MakeMediaInfo(SF_PS, VC_H264);
        ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
        packer.RegisterOutputCallback(Capture::Callback, capture.user());
        packer.Start(STAGE_RUNNING);
        if (toFile) {
            ASSERT_EQ(packer.OpenTargetFile(base.c_str()), MUXORA_OK);
        }
        for (uint32_t i = 0; i < 8; ++i) {
            FrameInfo info = VideoInfo(i % 2 == 0 ? FRAME_I : FRAME_P, 40 * i);
            const Bytes& f = i % 2 == 0 ? key : other;
            ASSERT_EQ(packer.InputFrame(f.data(), static_cast<uint32_t>(f.size()), &info), MUXORA_OK);
        }
        ASSERT_EQ(packer.Stop(), MUXORA_OK);
        // 20 + 4 * 608 passes 2000 after four samples: the fifth starts anew.
        if (toFile) {
            EXPECT_EQ(Words(FindBoxBody(ReadFileBytes(base), std::string(kStbl) + "stsz"), 4).at(1), 4u);
            EXPECT_EQ(Words(FindBoxBody(ReadFileBytes(next), std::string(kStbl) + "stsz"), 4).at(1), 4u);
        } else {
            Bytes out = capture.Stream();
            size_t ftyps = 0;
            // Tries every byte position, as the second ftyp starts wherever the first MP4 ended.
            // The bound leaves room for the four bytes read at i + 4, and the filler cannot be
            // mistaken for the type.
            for (size_t i = 0; i + 8 <= out.size(); ++i) ftyps += GetU32BE(&out[i + 4]) == FourCc("ftyp");
            EXPECT_EQ(ftyps, 2u);
        }
    }
    unlink(base.c_str());
    unlink(next.c_str());
}

// Without video there is no key frame to wait for, so the next audio frame carries out the switch:
// one chunk in the first file, the two later ones in the second.
TEST(Mp4Packer, WithoutVideoAnAudioFrameSwitches) {
    std::string first = TempPath("audio_first.mp4");
    std::string second = TempPath("audio_second.mp4");
    PackRun run(VC_NONE, AC_G711U);
    ASSERT_EQ(run.packer.OpenTargetFile(first.c_str()), MUXORA_OK);
    ASSERT_EQ(run.Audio(Bytes(320, 1), 0), MUXORA_OK);
    ASSERT_EQ(run.packer.SwitchTargetFile(second.c_str()), MUXORA_OK);
    ASSERT_EQ(run.Audio(Bytes(320, 2), 40), MUXORA_OK);
    ASSERT_EQ(run.Audio(Bytes(320, 3), 80), MUXORA_OK);
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    EXPECT_EQ(Words(FindBoxBody(ReadFileBytes(first), std::string(kStbl) + "stco"), 4).at(0), 1u);
    EXPECT_EQ(Words(FindBoxBody(ReadFileBytes(second), std::string(kStbl) + "stco"), 4).at(0), 2u);
    unlink(first.c_str());
    unlink(second.c_str());
}

TEST(Mp4Packer, StopForgetsAPendingSwitchAndAnEmptyFileGetsFourZeroBytes) {
    std::string path = TempPath("empty.mp4");
    std::string pending = TempPath("pending.mp4");
    PackRun run(VC_H264);
    ASSERT_EQ(run.packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    ASSERT_EQ(run.packer.SwitchTargetFile(pending.c_str()), MUXORA_OK);
    ASSERT_EQ(run.packer.Stop(), MUXORA_OK);
    EXPECT_EQ(ReadFileBytes(path), (Bytes{0, 0, 0, 0}));
    run.packer.Start(STAGE_RUNNING);
    // A key frame is what would carry out a waiting switch, so it shows that Stop dropped the
    // request. No target file was opened for this second run.
    ASSERT_EQ(run.Video(AnnexB({{4, &kIdr}}), FRAME_I, 0), MUXORA_OK);
    EXPECT_FALSE(Exists(pending));
    run.packer.Stop();
    unlink(path.c_str());
}

TEST(Mp4Packer, WriteFailuresAreReported) {
    // /dev/full opens normally and fails each write for lack of space, which gives a write error
    // without filling a disk.
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    PackRun run(VC_H264);
    ASSERT_EQ(run.packer.OpenTargetFile("/dev/full"), MUXORA_OK);
    // Small frames wait in the file's buffer: Stop tells the failure.
    EXPECT_EQ(run.Video(AnnexB({{4, &kIdr}}), FRAME_I, 0), MUXORA_OK);
    EXPECT_EQ(run.Video(AnnexB({{4, &kSlice}}), FRAME_P, 40), MUXORA_OK);
    EXPECT_EQ(run.packer.Stop(), MUXORA_E_FILE);
    // A frame larger than the buffer is written, and fails, in its call.
    PackRun large(VC_H264);
    ASSERT_EQ(large.packer.OpenTargetFile("/dev/full"), MUXORA_OK);
    const Bytes big(300000, 0x5A);
    EXPECT_EQ(large.Video(AnnexB({{4, &kIdr}, {4, &big}}), FRAME_I, 0), MUXORA_E_FILE);
    // The failure sticks: this frame is small enough to wait in the buffer, yet it is refused, and
    // Stop reports the error again.
    EXPECT_EQ(large.Video(AnnexB({{4, &kSlice}}), FRAME_P, 40), MUXORA_E_FILE);
    EXPECT_EQ(large.packer.Stop(), MUXORA_E_FILE);
    PackRun other(VC_H264);
    // A file not created changes nothing: the running packer goes on.
    EXPECT_EQ(other.packer.OpenTargetFile("/nonexistent-dir/x.mp4"), MUXORA_E_FILE);
    EXPECT_EQ(other.Video(AnnexB({{4, &kIdr}}), FRAME_I, 0), MUXORA_OK);
    EXPECT_EQ(other.packer.Stop(), MUXORA_OK);
    // A switch whose file cannot be created keeps the current file: refused
    // at once when the directory is missing, told apart when the file
    // fails to come at the key frame.
    std::string path = TempPath("before_switch.mp4");
    std::string dir = TempPath("switch_dir_gone");
    ASSERT_TRUE(MakeDirectory(dir));
    PackRun third(VC_H264);
    ASSERT_EQ(third.packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    ASSERT_EQ(third.Video(AnnexB({{4, &kIdr}}), FRAME_I, 0), MUXORA_OK);
    EXPECT_EQ(third.packer.SwitchTargetFile("/nonexistent-dir/next.mp4"), MUXORA_E_FILE);
    ASSERT_EQ(third.packer.SwitchTargetFile((dir + "/next.mp4").c_str()), MUXORA_OK);
    // rmdir works on an empty directory alone, so its success also shows that SwitchTargetFile
    // created nothing there. From here on the accepted switch is bound to fail at the key frame.
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    // The frame itself succeeds because it goes to the current file; the failed switch is kept
    // apart and is read, and cleared, by TakeSwitchFailure.
    EXPECT_EQ(third.Video(AnnexB({{4, &kIdr}}), FRAME_I, 40), MUXORA_OK);
    EXPECT_EQ(third.packer.TakeSwitchFailure(), MUXORA_E_FILE);
    EXPECT_EQ(third.packer.TakeSwitchFailure(), MUXORA_OK) << "told once";
    EXPECT_EQ(third.Video(AnnexB({{4, &kSlice}}), FRAME_P, 80), MUXORA_OK);
    EXPECT_EQ(third.packer.Stop(), MUXORA_OK);
    EXPECT_EQ(Words(FindBoxBody(ReadFileBytes(path), std::string(kStbl) + "stsz"), 4).at(1), 3u)
        << "every frame went to the first file";
    unlink(path.c_str());
}

// The packer also takes the 40-byte header that starts with 4QZQ. The fields set are those for the
// audio; no video codec is filled in, and the H.264 frame still has to end up in an avc1 entry.
TEST(Mp4Packer, TakesTheLegacyHeader) {
    Bytes legacy(40, 0);
    std::memcpy(legacy.data(), "4QZQ", 4);
    PutU16LE(&legacy[20], 0x1001);  // one channel
    PutU16LE(&legacy[22], 8);
    PutU32LE(&legacy[24], 8000);
    PutU32LE(&legacy[32], AC_G711A);
    Mp4Packer packer;
    Capture capture;
    ASSERT_EQ(packer.SetMediaInfo(legacy.data(), 0), MUXORA_OK);
    packer.RegisterOutputCallback(Capture::Callback, capture.user());
    packer.Start(STAGE_RUNNING);
    Bytes frame = AnnexB({{4, &kSps}, {4, &kPps}, {4, &kIdr}});
    FrameInfo video = VideoInfo(FRAME_I, 0);
    ASSERT_EQ(packer.InputFrame(frame.data(), static_cast<uint32_t>(frame.size()), &video), MUXORA_OK);
    Bytes pcm(320, 0xD5);
    FrameInfo audio = AudioInfo(0);
    ASSERT_EQ(packer.InputFrame(pcm.data(), 320, &audio), MUXORA_OK);
    ASSERT_EQ(packer.Stop(), MUXORA_OK);
    Bytes out = capture.Stream();
    EXPECT_EQ(GetU32BE(&FindBoxBody(out, std::string(kStbl) + "stsd", 0)[12]), FourCc("avc1"));
    Bytes audioEntry = FindBoxBody(out, std::string(kStbl) + "stsd", 1);
    EXPECT_EQ(GetU32BE(&audioEntry[12]), FourCc("alaw"));
    EXPECT_EQ(GetU16BE(&audioEntry[8 + 24]), 1u) << "channels";
    EXPECT_EQ(Words(FindBoxBody(out, "moov/trak/mdia/mdhd", 1), 12).at(0), 8000u) << "time scale";
}

// An unknown video codec is refused when the header is set, before any frame; VC_NONE passes, as
// audio-only files need it. A null header gives a parameter error. A new packer for each case
// keeps one result from affecting the next.
TEST(Mp4Packer, SetMediaInfoChecksTheVideoCodec) {
    struct Case {
        uint32_t videoCodec;
        uint32_t expected;
    } cases[] = {{VC_H264, MUXORA_OK}, {VC_DEVICE, MUXORA_OK}, {VC_MPEG4, MUXORA_OK},
                 {VC_MJPEG, MUXORA_OK}, {VC_NONE, MUXORA_OK}, {VC_MPEG2, MUXORA_OK},
                 {0x1234, MUXORA_E_SUPPORT}};
    for (const Case& c : cases) {
        Mp4Packer packer;
        Bytes header = MakeMediaInfo(SF_PS, c.videoCodec, AC_G711U);
        EXPECT_EQ(packer.SetMediaInfo(header.data(), 0), c.expected) << c.videoCodec;
    }
    Mp4Packer packer;
    EXPECT_EQ(packer.SetMediaInfo(nullptr, 0), MUXORA_E_PARA);
}

}  // namespace
}  // namespace muxora::testing
