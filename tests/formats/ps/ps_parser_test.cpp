#include "formats/ps/ps_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/ps/ps_test_util.h"
#include "support/peer_tools.h"
#include "support/test_files.h"
#include "support/test_stages.h"

namespace muxora::testing {
namespace {

using Bytes = std::vector<uint8_t>;

struct ParserFixture {
    explicit ParserFixture(const MediaInfoHeader& h, uint32_t targetType = SF_TS) {
        EXPECT_EQ(parser.Init(), MUXORA_OK);
        EXPECT_EQ(parser.SetMediaInfo(&h, targetType), MUXORA_OK);
        parser.SetTargetPacker(&packer);
        packer.Start(0);
        parser.Start(0);
    }
    ~ParserFixture() { parser.SetTargetPacker(nullptr); }
    // Feeds the stream in pieces of `piece` bytes; every call must succeed.
    void Feed(const Bytes& s, size_t piece) {
        for (size_t at = 0; at < s.size(); at += piece) {
            uint32_t n = static_cast<uint32_t>(std::min(piece, s.size() - at));
            ASSERT_EQ(parser.InputData(INPUT_STREAM, s.data() + at, n), MUXORA_OK) << at;
        }
    }
    RecordingPacker packer;
    PsParser parser;
};

FrameInfo WithTime(FrameInfo f, uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi,
                   uint32_t s, uint32_t ms) {
    f.year = y; f.month = mo; f.day = d; f.hour = h; f.minute = mi; f.second = s;
    f.millisecond = ms;
    return f;
}

void ExpectSameTime(const FrameInfo& a, const FrameInfo& b, const char* what) {
    EXPECT_EQ(a.year, b.year) << what;
    EXPECT_EQ(a.month, b.month) << what;
    EXPECT_EQ(a.day, b.day) << what;
    EXPECT_EQ(a.hour, b.hour) << what;
    EXPECT_EQ(a.minute, b.minute) << what;
    EXPECT_EQ(a.second, b.second) << what;
    EXPECT_EQ(a.millisecond, b.millisecond) << what;
}

// MPEG-4 frames with two B frames after each P frame, audio after every
// video frame and a private frame at the end: what the packer is given and
// what the parser must give back. The I frame's device time is one frame
// before midnight at the end of February of a leap year; P frames carry
// the time on by their PTS, B, audio and private frames keep the last one.
struct Sequence {
    std::vector<InputFrameRecord> in;
    std::vector<InputFrameRecord> out;
};

Sequence Mpeg4Sequence() {
    struct Step { uint32_t type; uint32_t timeStamp; uint32_t second, millisecond; };
    // Times of day after 2024-02-29 23:59:59.960: the P at 1040 ms moves to
    // 2024-03-01 00:00:00.000, the P at 1160 ms 120 ms further.
    const Step steps[] = {
        {FRAME_I, 1000, 59, 960}, {FRAME_P, 1040, 0, 0},   {FRAME_B, 1080, 0, 0},
        {FRAME_B, 1120, 0, 0},    {FRAME_P, 1160, 0, 120}, {FRAME_B, 1200, 0, 120},
        {FRAME_B, 1240, 0, 120},
    };
    Sequence s;
    FrameInfo base = WithTime(VideoFrameInfo(FRAME_I, 0, 0), 2024, 2, 29, 23, 59, 59, 960);
    base.bFrameCount = 2;
    base.interlaced = 1;
    FrameInfo want = base;
    uint32_t number = 0;
    for (const Step& step : steps) {
        FrameInfo f = base;
        f.frameType = step.type;
        f.frameNumber = number++;
        f.timeStamp = step.timeStamp;
        Bytes data = Pattern(300 + 997 * number, number);
        s.in.push_back({f, data});
        want = f;
        if (step.type != FRAME_I) want = WithTime(f, 2024, 3, 1, 0, 0, step.second, step.millisecond);
        s.out.push_back({want, data});

        Bytes samples = Pattern(320, 100 + number);
        s.in.push_back({AudioFrameInfo(f.timeStamp), samples});
        FrameInfo wantAudio = want;
        wantAudio.frameType = FRAME_AUDIO;
        wantAudio.frameNumber = 0xFFFFFFFFu;
        s.out.push_back({wantAudio, samples});
    }
    Bytes priv = Pattern(64, 77);
    priv[0] = 0;
    priv[1] = 3;
    FrameInfo p = AudioFrameInfo(1300);
    p.frameType = FRAME_PRIVATE;
    s.in.push_back({p, priv});
    FrameInfo wantPriv = want;
    wantPriv.frameType = FRAME_PRIVATE;
    wantPriv.frameNumber = 0xFFFFFFFFu;
    wantPriv.timeStamp = 1300;
    s.out.push_back({wantPriv, priv});
    return s;
}

void ExpectFrames(const std::vector<RecordedFrame>& got, const std::vector<InputFrameRecord>& want,
                  const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        const FrameInfo& g = got[i].info;
        const FrameInfo& w = want[i].info;
        std::string at = what + " frame " + std::to_string(i);
        EXPECT_EQ(g.frameType, w.frameType) << at;
        EXPECT_EQ(g.frameNumber, w.frameNumber) << at;
        EXPECT_EQ(g.timeStamp, w.timeStamp) << at;
        EXPECT_EQ(g.width, w.width) << at;
        EXPECT_EQ(g.height, w.height) << at;
        EXPECT_EQ(g.interlaced, w.interlaced) << at;
        EXPECT_EQ(g.bFrameCount, w.bFrameCount) << at;
        EXPECT_EQ(g.descriptorVersion, w.descriptorVersion) << at;
        EXPECT_EQ(g.companyMark, w.companyMark) << at;
        EXPECT_EQ(g.privateByte, w.privateByte) << at;
        EXPECT_EQ(g.videoAttribute, w.videoAttribute) << at;
        EXPECT_EQ(g.scrambling, w.scrambling) << at;
        EXPECT_FLOAT_EQ(g.frameInterval, w.frameInterval) << at;
        ExpectSameTime(g, w, at.c_str());
        EXPECT_EQ(got[i].data, want[i].bytes) << at;
    }
}

TEST(PsParser, RoundTripInPiecesOfEverySize) {
    Sequence seq = Mpeg4Sequence();
    MediaInfoHeader h = PsTestHeader(VC_MPEG4, AC_G711A);
    Bytes stream = PackProgramStream(h, seq.in);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{188}, size_t{4093},
                         size_t{65536}, stream.size()}) {
        ParserFixture fx(h);
        fx.Feed(stream, piece);
        ExpectFrames(fx.packer.frames, seq.out, "piece " + std::to_string(piece));
    }
}

// A program stream joined end to end restarts its SCR and PTS: the second
// part goes on one frame interval after the last picture of the first,
// audio with it, and no frame is lost.
TEST(PsParser, AJoinedStreamContinuesTheClock) {
    std::vector<InputFrameRecord> part;
    for (uint32_t i = 0; i < 25; ++i) {
        part.push_back({VideoFrameInfo(i % 12 == 0 ? FRAME_I : FRAME_P, i, 5000 + 40 * i), Pattern(300, i)});
        part.push_back({AudioFrameInfo(4990 + 40 * i), Pattern(320, 100 + i)});
    }
    const MediaInfoHeader h = PsTestHeader(VC_MPEG4, AC_G711A);
    const Bytes once = PackProgramStream(h, part);
    Bytes twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    const auto single = ParseProgramStream(once, h);
    const auto joined = ParseProgramStream(twice, h);
    ASSERT_EQ(single.size(), part.size());
    ASSERT_EQ(joined.size(), 2 * part.size());
    for (size_t i = 0; i < joined.size(); ++i) {
        const RecordedFrame& first = single[i % single.size()];
        EXPECT_EQ(joined[i].data, first.data) << "frame " << i;
        // 25 pictures of 40 ms: the second part 1000 ms on, audio too.
        const uint32_t shift = i < single.size() ? 0 : 1000;
        EXPECT_EQ(joined[i].info.timeStamp, first.info.timeStamp + shift) << "frame " << i;
    }
}

// Fed a byte a call, a frame goes on within the call that completes its
// last PES (the end mark in its stuffing), and never before. An H.264
// picture waits until the next one begins: the next packer frame may carry
// more of it under the same PTS.
TEST(PsParser, AFrameGoesOnAsSoonAsItsEndIsKnown) {
    std::vector<InputFrameRecord> h264;
    uint32_t number = 0;
    for (const AccessUnit& u : LoadAccessUnits("h264_nob")) {
        h264.push_back({VideoFrameInfo(u.frameType, number, 1000 + 40 * number), u.bytes});
        ++number;
    }
    struct Case {
        const char* name;
        uint32_t videoCodec;
        std::vector<InputFrameRecord> frames;
        bool untilNextPicture;
    };
    const Case cases[] = {
        {"MPEG-4 video, audio and private data", VC_MPEG4, Mpeg4Sequence().in, false},
        {"H.264 pictures", VC_H264, h264, true},
    };
    for (const Case& c : cases) {
        const MediaInfoHeader h = PsTestHeader(c.videoCodec, AC_G711A);
        const Bytes stream = PackProgramStream(h, c.frames, 600);
        // Where the frames' last PES end, or where the pictures' first PES end.
        std::vector<size_t> marks;
        for (const PesPacket& pes : WalkPesPackets(stream)) {
            const bool last = (pes.lastHeaderByte & 0x04) == 0, first = (pes.lastHeaderByte & 0x02) == 0;
            if (c.untilNextPicture ? first && pes.hasPts : last) marks.push_back(pes.offset + pes.length);
        }
        ASSERT_EQ(marks.size(), c.frames.size()) << c.name;
        ParserFixture fx(h);
        for (size_t at = 0; at < stream.size(); ++at) {
            ASSERT_EQ(fx.parser.InputData(INPUT_STREAM, &stream[at], 1), MUXORA_OK);
            const size_t passed = static_cast<size_t>(std::upper_bound(marks.begin(), marks.end(), at + 1) - marks.begin());
            const size_t want = c.untilNextPicture ? (passed > 0 ? passed - 1 : 0) : passed;
            ASSERT_EQ(fx.packer.frames.size(), want) << c.name << ", " << at + 1 << " bytes in";
        }
        fx.parser.Stop();
        ASSERT_EQ(fx.packer.frames.size(), c.frames.size()) << c.name;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(fx.packer.frames[i].data, c.frames[i].bytes) << c.name << ", frame " << i;
        }
    }
}

TEST(PsParser, FileModeReadsWholeFileAndReportsProgress) {
    Sequence seq = Mpeg4Sequence();
    MediaInfoHeader h = PsTestHeader(VC_MPEG4, AC_G711A);
    Bytes stream = PackProgramStream(h, seq.in);
    ScratchPath path("file.ps");
    WriteBytes(path.str(), stream);
    ParserFixture fx(h);
    uint32_t percent = 0;
    EXPECT_EQ(fx.parser.GetPercent(&percent), MUXORA_E_PRECONDITION);
    ASSERT_EQ(fx.parser.OpenSourceFile(path.c_str()), MUXORA_OK);
    for (int i = 0; i < 500 && percent < 100; ++i) {
        ASSERT_EQ(fx.parser.GetPercent(&percent), MUXORA_OK);
        if (percent < 100) ThreadSleepMs(2);
    }
    EXPECT_EQ(percent, 100u);
    fx.parser.Stop();
    EXPECT_EQ(fx.parser.GetPercent(&percent), MUXORA_E_STOP);
    ExpectFrames(fx.packer.frames, seq.out, "file mode");
    EXPECT_EQ(fx.parser.OpenSourceFile("/nonexistent-dir/x.ps"), MUXORA_E_FILE);
}

// H.264 from the fixtures, with and without B frames: every picture comes
// back whole, the last one at Stop.
TEST(PsParser, H264RoundTripHandsOnLastPictureAtStop) {
    for (const char* name : {"h264_nob", "h264_b"}) {
        std::vector<AccessUnit> units = LoadAccessUnits(name);
        ASSERT_EQ(units.size(), 30u) << name;
        bool withB = std::string(name) == "h264_b";
        std::vector<InputFrameRecord> in;
        uint32_t number = 0;
        for (const AccessUnit& u : units) {
            FrameInfo f = VideoFrameInfo(u.frameType, number++, 1000 + 40 * u.presentationIndex);
            f.width = 160;
            f.height = 120;
            f.bFrameCount = withB ? 2 : 0;
            in.push_back({f, u.bytes});
        }
        MediaInfoHeader h = PsTestHeader(VC_H264, AC_G711A);
        Bytes stream = PackProgramStream(h, in);
        ParserFixture fx(h);
        fx.Feed(stream, 1000);
        EXPECT_EQ(fx.packer.frames.size(), units.size() - 1) << name;
        fx.parser.Stop();
        ASSERT_EQ(fx.packer.frames.size(), units.size()) << name;
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(fx.packer.frames[i].data, units[i].bytes) << name << " " << i;
            EXPECT_EQ(fx.packer.frames[i].info.frameType, units[i].frameType) << name << " " << i;
            EXPECT_EQ(fx.packer.frames[i].info.timeStamp, in[i].info.timeStamp) << name << " " << i;
        }
    }
}

// Two packer frames with the same PTS (parameter sets, then the slice) are
// one picture to the parser.
TEST(PsParser, SamePtsPiecesAreOnePicture) {
    Bytes sets = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE};
    Bytes slice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
    FrameInfo f = VideoFrameInfo(FRAME_I, 0, 0);
    FrameInfo p = VideoFrameInfo(FRAME_P, 1, 40);
    MediaInfoHeader h = PsTestHeader(VC_H264, AC_NONE);
    Bytes stream = PackProgramStream(h, {{f, sets}, {f, slice}, {p, slice}});
    ParserFixture fx(h);
    fx.Feed(stream, stream.size());
    fx.parser.Stop();
    ASSERT_EQ(fx.packer.frames.size(), 2u);
    Bytes whole = sets;
    whole.insert(whole.end(), slice.begin(), slice.end());
    EXPECT_EQ(fx.packer.frames[0].data, whole);
    EXPECT_EQ(fx.packer.frames[0].info.frameType, FRAME_I);
    EXPECT_EQ(fx.packer.frames[1].info.frameType, FRAME_P);
}

// The device time moves on by the PTS difference of P frames, across the
// end of a day, a month and a year.
TEST(PsParser, DeviceTimeCarries) {
    struct Case {
        uint32_t y, mo, d, h, mi, s, ms;  // at the I frame
        uint32_t step;                   // PTS distance to the P frame, ms
        uint32_t wy, wmo, wd, wh, wmi, ws, wms;
    };
    const Case cases[] = {
        {2024, 2, 28, 23, 59, 59, 990, 40, 2024, 2, 29, 0, 0, 0, 30},
        {2023, 2, 28, 23, 59, 59, 990, 40, 2023, 3, 1, 0, 0, 0, 30},
        {2100, 2, 28, 23, 59, 59, 999, 1, 2100, 3, 1, 0, 0, 0, 0},
        {2000, 2, 28, 23, 59, 59, 999, 1, 2000, 2, 29, 0, 0, 0, 0},
        {2023, 12, 31, 23, 59, 59, 980, 40, 2024, 1, 1, 0, 0, 0, 20},
        {2024, 4, 30, 22, 59, 0, 0, 60000, 2024, 4, 30, 23, 0, 0, 0},
        {2024, 6, 15, 12, 0, 0, 999, 0, 2024, 6, 15, 12, 0, 0, 999},
    };
    for (const Case& c : cases) {
        FrameInfo i = WithTime(VideoFrameInfo(FRAME_I, 0, 1000), c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
        FrameInfo p = i;
        p.frameType = FRAME_P;
        p.timeStamp = 1000 + c.step;
        MediaInfoHeader h = PsTestHeader(VC_MPEG4, AC_NONE);
        Bytes stream = PackProgramStream(h, {{i, Pattern(50, 1)}, {p, Pattern(50, 2)}});
        ParserFixture fx(h);
        fx.Feed(stream, stream.size());
        ASSERT_EQ(fx.packer.frames.size(), 2u);
        ExpectSameTime(fx.packer.frames[0].info, i, "I");
        FrameInfo want = WithTime(p, c.wy, c.wmo, c.wd, c.wh, c.wmi, c.ws, c.wms);
        ExpectSameTime(fx.packer.frames[1].info, want, std::to_string(c.y * 10000 + c.mo * 100 + c.d).c_str());
    }
}

TEST(PsParser, StreamWithoutMapYieldsNothing) {
    Sequence seq = Mpeg4Sequence();
    MediaInfoHeader h = PsTestHeader(VC_MPEG4, AC_G711A);
    Bytes stream = PackProgramStream(h, seq.in);
    // Take the map out: the first I frame's map follows pack and system header.
    size_t mapAt = 44;
    ASSERT_EQ(stream[mapAt + 3], 0xBC);
    size_t mapLength = 6 + (stream[mapAt + 4] << 8 | stream[mapAt + 5]);
    stream.erase(stream.begin() + mapAt, stream.begin() + mapAt + mapLength);
    ParserFixture fx(h);
    fx.Feed(stream, 777);
    fx.parser.Stop();
    EXPECT_TRUE(fx.packer.frames.empty());
}

TEST(PsParser, PackHeaderWithFourStuffingBytesKeepsFrameNumber) {
    MediaInfoHeader h = PsTestHeader(VC_MPEG4, AC_NONE);
    Bytes stream = PackProgramStream(
        h, {{VideoFrameInfo(FRAME_I, 40, 0), Pattern(50, 1)}, {VideoFrameInfo(FRAME_P, 41, 40), Pattern(50, 2)}});
    // The P frame's pack header: cut its stuffing from six bytes to four.
    std::vector<PesPacket> pes = WalkPesPackets(stream);
    ASSERT_EQ(pes.size(), 2u);
    size_t pack = pes[0].offset + pes[0].length;
    ASSERT_EQ(stream[pack + 3], 0xBA);
    stream[pack + 13] = 0xFC;
    stream.erase(stream.begin() + pack + 14, stream.begin() + pack + 16);
    ParserFixture fx(h);
    fx.Feed(stream, stream.size());
    ASSERT_EQ(fx.packer.frames.size(), 2u);
    EXPECT_EQ(fx.packer.frames[0].info.frameNumber, 40u);
    EXPECT_EQ(fx.packer.frames[1].info.frameNumber, 40u);
}

TEST(PsParser, PesWithoutEndMarkNeverEndsAFrame) {
    MediaInfoHeader h = PsTestHeader(VC_MPEG4, AC_NONE);
    Bytes stream = PackProgramStream(h, {{VideoFrameInfo(FRAME_I, 0, 0), Pattern(50, 1)}});
    std::vector<PesPacket> pes = WalkPesPackets(stream);
    ASSERT_EQ(pes.size(), 1u);
    stream[pes[0].offset + pes[0].headerLength - 1] |= 0x01;  // piece end bit set again
    ParserFixture fx(h);
    fx.Feed(stream, stream.size());
    fx.parser.Stop();
    EXPECT_TRUE(fx.packer.frames.empty());
}

// A picture held back is handed on before a damaged packet makes the parser
// resynchronise; the damaged frame is dropped, the next one comes through.
TEST(PsParser, ResyncKeepsGoodPictureAndRecovers) {
    MediaInfoHeader h = PsTestHeader(VC_H264, AC_NONE);
    Bytes a = {0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6, 7, 8};
    Bytes b = {0, 0, 0, 1, 0x41, 9, 9, 9, 9, 9, 9, 9, 9};
    Bytes c = {0, 0, 0, 1, 0x65, 7, 7, 7, 7, 7, 7, 7, 7};
    Bytes stream = PackProgramStream(h, {{VideoFrameInfo(FRAME_I, 0, 0), a},
                                         {VideoFrameInfo(FRAME_P, 1, 40), b},
                                         {VideoFrameInfo(FRAME_I, 2, 80), c},
                                         {VideoFrameInfo(FRAME_P, 3, 120), b}});
    std::vector<PesPacket> pes = WalkPesPackets(stream);
    ASSERT_EQ(pes.size(), 4u);
    stream[pes[1].offset + 6] = 0x00;  // the P frame's PES is no longer MPEG-2
    ParserFixture fx(h);
    fx.Feed(stream, stream.size());
    fx.parser.Stop();
    ASSERT_EQ(fx.packer.frames.size(), 3u);
    EXPECT_EQ(fx.packer.frames[0].data, a);
    EXPECT_EQ(fx.packer.frames[1].data, c);
    EXPECT_EQ(fx.packer.frames[2].data, b);
    EXPECT_EQ(fx.packer.frames[2].info.frameNumber, 3u);
}

TEST(PsParser, OversizedFrameIsDroppedWhole) {
    MediaInfoHeader h = PsTestHeader(VC_MPEG4, AC_NONE);
    Bytes big = Pattern(PsParser::kFrameCapacity + 5000, 3);
    Bytes small = Pattern(100, 4);
    Bytes stream = PackProgramStream(h, {{VideoFrameInfo(FRAME_I, 0, 0), big},
                                         {VideoFrameInfo(FRAME_P, 1, 40), small}});
    ParserFixture fx(h);
    int told = 0;
    for (size_t at = 0; at < stream.size(); at += 100000) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(100000, stream.size() - at));
        const uint32_t rc = fx.parser.InputData(INPUT_STREAM, stream.data() + at, n);
        if (rc == MUXORA_E_OVERFLOW) {
            ++told;
        } else {
            EXPECT_EQ(rc, MUXORA_OK) << at;
        }
    }
    EXPECT_EQ(told, 1) << "the call that finds the frame too large says so, once";
    ASSERT_EQ(fx.packer.frames.size(), 1u);
    EXPECT_EQ(fx.packer.frames[0].data, small);
}

// The parser hands raw AAC frames on to every target; the RTP packer puts
// its own AU header in front.
TEST(PsParser, AacLosesItsAdtsHeader) {
    std::vector<Bytes> aac = LoadAdtsFrames("tone.aac");
    ASSERT_GT(aac.size(), 5u);
    MediaInfoHeader h = PsTestHeader(VC_NONE, AC_AAC);
    std::vector<InputFrameRecord> in;
    for (size_t i = 0; i < 3; ++i) in.push_back({AudioFrameInfo(128 * i), aac[i]});
    Bytes stream = PackProgramStream(h, in);
    for (uint32_t target : {SF_TS, SF_RTP}) {
        ParserFixture fx(h, target);
        fx.Feed(stream, 97);
        ASSERT_EQ(fx.packer.frames.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(fx.packer.frames[i].data, aac[i]);
            EXPECT_EQ(fx.packer.frames[i].info.timeStamp, 128 * i);
        }
    }
}

TEST(PsParser, PackerWriteFailureIsPassedOn) {
    struct Case { uint32_t packerResult; uint32_t inputResult; };
    for (Case c : {Case{MUXORA_E_FILE, MUXORA_E_FILE}, Case{MUXORA_E_SUPPORT, MUXORA_OK},
                   Case{MUXORA_OK, MUXORA_OK}}) {
        MediaInfoHeader h = PsTestHeader(VC_MPEG4, AC_NONE);
        Bytes stream = PackProgramStream(h, {{VideoFrameInfo(FRAME_I, 0, 0), Pattern(50, 1)}});
        ParserFixture fx(h);
        fx.packer.frameResult = c.packerResult;
        EXPECT_EQ(fx.parser.InputData(0, stream.data(), static_cast<uint32_t>(stream.size())),
                  c.inputResult);
    }
}

// In file mode a failed write ends the reader thread, and the progress
// query answers with the failure.
TEST(PsParser, FileModeStopsOnWriteFailure) {
    MediaInfoHeader h = PsTestHeader(VC_MPEG4, AC_NONE);
    Bytes stream = PackProgramStream(h, {{VideoFrameInfo(FRAME_I, 0, 0), Pattern(50, 1)},
                                         {VideoFrameInfo(FRAME_P, 2, 40), Pattern(50, 2)}});
    ScratchPath path("fail.ps");
    WriteBytes(path.str(), stream);
    ParserFixture fx(h);
    fx.packer.frameResult = MUXORA_E_FILE;
    ASSERT_EQ(fx.parser.OpenSourceFile(path.c_str()), MUXORA_OK);
    uint32_t percent = 0, rc = MUXORA_OK;
    for (int i = 0; i < 500 && rc == MUXORA_OK; ++i) {
        rc = fx.parser.GetPercent(&percent);
        if (rc == MUXORA_OK) ThreadSleepMs(2);
    }
    EXPECT_EQ(rc, MUXORA_E_FILE);
    fx.parser.Stop();
    EXPECT_EQ(fx.packer.frames.size(), 2u);  // both were offered; the packer refused them
}

// For an RTP target the stream's video code is reported: H.264 under the
// device code is named so; the device coding itself is refused.
TEST(PsParser, RtpTargetLearnsVideoCodeFromMap) {
    struct Case { uint32_t packedCodec; uint32_t frameCodec; uint32_t secondInput; };
    for (Case c : {Case{VC_H264, VC_H264, MUXORA_OK}, Case{VC_DEVICE, VC_DEVICE, MUXORA_E_SUPPORT}}) {
        Bytes frame = c.packedCodec == VC_H264 ? Bytes{0, 0, 0, 1, 0x65, 1, 2, 3} : Pattern(40, 5);
        Bytes stream = PackProgramStream(PsTestHeader(c.packedCodec, AC_NONE),
                                         {{VideoFrameInfo(FRAME_I, 0, 0), frame},
                                          {VideoFrameInfo(FRAME_P, 2, 40), frame}});
        ParserFixture fx(PsTestHeader(VC_DEVICE, AC_NONE), SF_RTP);
        EXPECT_EQ(fx.parser.InputData(0, stream.data(), static_cast<uint32_t>(stream.size())), MUXORA_OK);
        EXPECT_EQ(fx.parser.InputData(0, stream.data(), 10), c.secondInput);
        fx.parser.Stop();
        ASSERT_FALSE(fx.packer.frames.empty());
        EXPECT_EQ(fx.packer.frames[0].info.videoCodec, c.frameCodec);
    }
}

// B frames follow their P frame; one before any P frame of its group is
// dropped. A map that counts no B frames does not make the B frames that
// come anyway disappear.
// Every B frame goes on, numbered after the reference frame before it: after
// an I frame too (open GOP), and beyond the count the map announces.
TEST(PsParser, BFramesNumberedAfterTheirReferenceFrame) {
    struct Case { uint32_t bFrameCount; std::vector<uint32_t> types; std::vector<uint32_t> numbers; };
    const Case cases[] = {
        {2, {FRAME_I, FRAME_B, FRAME_P, FRAME_B, FRAME_B, FRAME_P}, {0, 1, 2, 3, 4, 5}},
        {0, {FRAME_I, FRAME_P, FRAME_B, FRAME_B, FRAME_B, FRAME_P}, {0, 1, 2, 3, 4, 5}},
        {1, {FRAME_I, FRAME_P, FRAME_B, FRAME_B, FRAME_P}, {0, 1, 2, 3, 4}},
        {0, {FRAME_B, FRAME_I, FRAME_B, FRAME_B, FRAME_P}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        std::vector<InputFrameRecord> in;
        uint32_t number = 0;
        for (uint32_t type : c.types) {
            FrameInfo f = VideoFrameInfo(type, number, 40 * number);
            f.bFrameCount = c.bFrameCount;
            in.push_back({f, Pattern(60, number++)});
        }
        MediaInfoHeader h = PsTestHeader(VC_MPEG4, AC_NONE);
        Bytes stream = PackProgramStream(h, in);
        ParserFixture fx(h);
        fx.Feed(stream, stream.size());
        std::vector<uint32_t> numbers;
        for (const RecordedFrame& f : fx.packer.frames) numbers.push_back(f.info.frameNumber);
        EXPECT_EQ(numbers, c.numbers) << c.bFrameCount;
    }
}

// A map as another writer of the family may send it: descriptors in the
// program stream info and in the video entry, among them a crop descriptor,
// a foreign tag and a last descriptor that overruns its loop.
TEST(PsParser, ReadsMapDescriptors) {
    const Bytes map = {
        0x00, 0x00, 0x01, 0xBC, 0x00, 0x4F, 0xE0, 0xFF,
        0x00, 0x14,                          // program_stream_info_length 20
        0x40, 0x0E, 0x51, 0x5A, 0x00, 0x01,  // basic: mark "QZ", version 1
        0x18, 0x1F, 0xDC, 0x10, 0x7F, 0x38,  // 2024-01-31 23:01:01.999
        0x07, 0xFF, 0xFF, 0xFF,              // private byte 7
        0x77, 0x02, 0xAA, 0xBB,              // foreign tag, skipped
        0x00, 0x31,                          // elementary_stream_map_length 49
        0x1B, 0xE0, 0x00, 0x29,              // H.264, 41 bytes of descriptors
        // video: 1920x1088, interlaced, 3 B frames, attribute bit 0 (read
        // as 1 below version 2), interval 0 (taken as 3600)
        0x42, 0x0E, 0x00, 0x00, 0xA0, 0x21, 0x07, 0x80, 0x04, 0x40, 0xE2, 0x1F, 0xFF,
        0x00, 0x00, 0x01,
        // crop to 1920x1080; a height of 0 would mean the full height
        0x44, 0x08, 0x00, 0x00, 0x00, 0x00, 0x07, 0x80, 0x04, 0x38,
        0x43, 0x0A, 0x00, 0x00, 0xFE, 0x00, 0x7D, 0x03, 0x03, 0xE8, 0x03, 0xFF,
        0x41, 0x10, 0x51,                    // overruns the entry: ends the walk
        0x90, 0xC0, 0x00, 0x00,              // G.711 A-law
        0x00, 0x00, 0x00, 0x00,              // CRC_32
    };
    ASSERT_EQ(map.size(), 6u + 0x4F);
    ps::StreamMapInfo info;
    uint32_t version = 9, length = 0;
    ASSERT_EQ(ps::ReadProgramStreamMap(map.data(), map.size(), &info, &version, &length),
              ps::ReadResult::kOk);
    EXPECT_EQ(length, map.size());
    EXPECT_EQ(info.streamFlags, 3u);
    EXPECT_EQ(info.videoStreamType, 0x1B);
    EXPECT_EQ(info.audioStreamType, 0x90);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(info.companyMark, 0x515Au);
    EXPECT_EQ(info.privateByte, 7u);
    const uint32_t time[] = {info.time.year, info.time.month, info.time.day, info.time.hour,
                             info.time.minute, info.time.second, info.time.millisecond};
    EXPECT_EQ(std::vector<uint32_t>(time, time + 7),
              (std::vector<uint32_t>{2024, 1, 31, 23, 1, 1, 999}));
    EXPECT_EQ(info.width, 1920u);
    EXPECT_EQ(info.height, 1088u);
    EXPECT_EQ(info.interlaced, 1u);
    EXPECT_EQ(info.bFrameCount, 3u);
    EXPECT_EQ(info.videoAttribute, 1u);
    EXPECT_EQ(info.frameIntervalTicks, 3600u);
    EXPECT_TRUE(info.cropPresent);
    EXPECT_EQ(info.cropWidth, 1920u);
    EXPECT_EQ(info.cropHeight, 1080u);
    EXPECT_TRUE(info.audioPresent);
    EXPECT_EQ(info.audioSampleRate, 8000u);
    EXPECT_EQ(info.audioBitRate, 64000u);

    // Truncated, lengths past the end, and a map larger than any of ours.
    EXPECT_EQ(ps::ReadProgramStreamMap(map.data(), map.size() - 1, &info, &version, &length),
              ps::ReadResult::kNeedMore);
    Bytes broken = map;
    broken[9] = 0x50;  // program_stream_info_length beyond the map
    EXPECT_EQ(ps::ReadProgramStreamMap(broken.data(), broken.size(), &info, &version, &length),
              ps::ReadResult::kResync);
    broken = map;
    broken[35] = 0x60;  // ES_info_length beyond the map
    EXPECT_EQ(ps::ReadProgramStreamMap(broken.data(), broken.size(), &info, &version, &length),
              ps::ReadResult::kResync);
    broken = map;
    broken[4] = 0x05;  // 1286 bytes in all
    broken[5] = 0x00;
    broken.resize(6 + 0x500);
    EXPECT_EQ(ps::ReadProgramStreamMap(broken.data(), broken.size(), &info, &version, &length),
              ps::ReadResult::kResync);
}

TEST(PsParser, EmptyFileIsReadAtOnce) {
    ScratchPath path("empty.ps");
    WriteBytes(path.str(), {});
    ParserFixture fx(PsTestHeader(VC_MPEG4, AC_NONE));
    ASSERT_EQ(fx.parser.OpenSourceFile(path.c_str()), MUXORA_OK);
    uint32_t percent = 0;
    for (int i = 0; i < 500 && percent < 100; ++i) {
        ASSERT_EQ(fx.parser.GetPercent(&percent), MUXORA_OK);
        if (percent < 100) ThreadSleepMs(2);
    }
    EXPECT_EQ(percent, 100u);
}

TEST(PsParser, InputRules) {
    MediaInfoHeader h = PsTestHeader(VC_MPEG4, AC_NONE);
    ParserFixture fx(h);
    Bytes big(PsParser::kInputCapacity + 1, 0);
    EXPECT_EQ(fx.parser.InputData(0, big.data(), static_cast<uint32_t>(big.size())),
              MUXORA_E_OVERFLOW);
    fx.parser.Stop();
    EXPECT_EQ(fx.parser.InputData(0, big.data(), 10), MUXORA_E_STOP);
}

// Garbage, truncations and flipped bytes: no crash, and no frame comes out
// larger than the largest that went in.
TEST(PsParser, BrokenInputIsSurvived) {
    Sequence seq = Mpeg4Sequence();
    MediaInfoHeader h = PsTestHeader(VC_MPEG4, AC_G711A);
    Bytes stream = PackProgramStream(h, seq.in);
    size_t largest = 0;
    for (const InputFrameRecord& f : seq.in) largest = std::max(largest, f.bytes.size());
    uint32_t x = 12345;
    for (int round = 0; round < 40; ++round) {
        Bytes broken = stream;
        for (int k = 0; k < 1 + round % 5; ++k) {
            x = x * 1103515245u + 12345u;
            broken[(x >> 8) % broken.size()] = static_cast<uint8_t>(x >> 24);
        }
        x = x * 1103515245u + 12345u;
        broken.resize(broken.size() - (x >> 8) % 200);
        ParserFixture fx(h);
        for (size_t at = 0; at < broken.size(); at += 333) {
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(333, broken.size() - at));
            EXPECT_EQ(fx.parser.InputData(0, broken.data() + at, n), MUXORA_OK);
        }
        fx.parser.Stop();
        for (const RecordedFrame& f : fx.packer.frames) EXPECT_LE(f.data.size(), largest);
    }
    Bytes garbage = Pattern(100000, 9);
    ParserFixture fx(h);
    fx.Feed(garbage, 4096);
    EXPECT_TRUE(fx.packer.frames.empty());
}

}  // namespace

// Program streams of other writers: no map, no frame marks in the PES
// headers, packs of ISO/IEC 13818-1 or of 11172-1, pictures cut across PES
// packets anywhere. The pictures are cut at their start codes.
Bytes ForeignProgramStream(const Bytes& video, bool mpeg1, size_t pesPayload) {
    Bytes s;
    auto put = [&s](std::initializer_list<uint8_t> b) { s.insert(s.end(), b); };
    for (size_t at = 0; at < video.size(); at += pesPayload) {
        if (mpeg1) {
            put({0, 0, 1, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91});
        } else {
            put({0, 0, 1, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8});
        }
        const size_t n = std::min(pesPayload, video.size() - at);
        const size_t header = mpeg1 ? 1 : 3;  // 0x0F, or flags and no fields
        put({0, 0, 1, 0xE0, static_cast<uint8_t>((n + header) >> 8), static_cast<uint8_t>(n + header)});
        if (mpeg1) {
            put({0x0F});
        } else {
            put({0x81, 0x00, 0x00});
        }
        s.insert(s.end(), video.begin() + static_cast<long>(at), video.begin() + static_cast<long>(at + n));
    }
    return s;
}

TEST(PsParser, ForeignStreamsAreCutAtPictureStartCodes) {
    const Bytes m4v = ReadFileBytes(std::string(MUXORA_TEST_DATA_DIR) + "/es/mpeg4_bframes.m4v");
    ASSERT_FALSE(m4v.empty());
    for (bool mpeg1 : {false, true}) {
        for (size_t piece : {size_t{100}, size_t{2000}}) {
            SCOPED_TRACE(std::string(mpeg1 ? "MPEG-1 packs" : "MPEG-2 packs") + ", PES of " +
                         std::to_string(piece));
            ParserFixture fx(PsTestHeader(VC_MPEG4, AC_NONE));
            fx.Feed(ForeignProgramStream(m4v, mpeg1, piece), 333);
            fx.parser.Stop();
            std::vector<uint32_t> types;
            Bytes joined;
            for (const RecordedFrame& f : fx.packer.frames) {
                types.push_back(f.info.frameType);
                joined.insert(joined.end(), f.data.begin(), f.data.end());
            }
            // I P B B P B B P ... as the fixture's frame list gives them.
            EXPECT_EQ(types.size(), 10u);
            EXPECT_EQ(types.front(), FRAME_I);
            EXPECT_EQ(std::count(types.begin(), types.end(), FRAME_B), 4);
            EXPECT_EQ(joined, m4v) << "every byte once, in order";
        }
    }
}

// A foreign PES of one stream: an MPEG-2 header without fields.
Bytes ForeignPes(uint8_t streamId, const Bytes& payload) {
    Bytes pes(9 + payload.size());
    const uint8_t head[9] = {0, 0, 1, streamId, static_cast<uint8_t>((payload.size() + 3) >> 8),
                             static_cast<uint8_t>(payload.size() + 3), 0x81, 0x00, 0x00};
    std::copy(head, head + 9, pes.begin());
    std::copy(payload.begin(), payload.end(), pes.begin() + 9);
    return pes;
}

// Another writer's program stream with two MPEG audio streams: the first
// one seen (0xC0 here) is the audio, and nothing of the other is mixed in.
TEST(PsParser, OnlyTheFirstAudioStreamOfAForeignStreamIsTaken) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const Bytes m4v = ReadFileBytes(std::string(MUXORA_TEST_DATA_DIR) + "/es/mpeg4_bframes.m4v");
    const std::vector<Bytes> first = MakeMp2Frames(0.5, 32000, 64);
    const std::vector<Bytes> second = MakeMp2Frames(0.5, 48000, 128);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const Bytes video = ForeignProgramStream(m4v, false, 2000);
    Bytes stream, expected;
    size_t audio = 0;
    for (size_t at = 0; at < video.size();) {
        // Each pack with its video PES, then a PES of each audio stream.
        size_t next = at + 14;
        next += 6 + ((size_t{video[next + 4]} << 8) | video[next + 5]);
        stream.insert(stream.end(), video.begin() + static_cast<long>(at), video.begin() + static_cast<long>(next));
        at = next;
        if (audio < first.size() && audio < second.size()) {
            Bytes a = ForeignPes(0xC0, first[audio]), b = ForeignPes(0xC1, second[audio]);
            stream.insert(stream.end(), a.begin(), a.end());
            stream.insert(stream.end(), b.begin(), b.end());
            expected.insert(expected.end(), first[audio].begin(), first[audio].end());
            ++audio;
        }
    }
    ParserFixture fx(PsTestHeader(VC_MPEG4, AC_MPEG));
    fx.Feed(stream, 333);
    fx.parser.Stop();
    Bytes joined;
    for (const RecordedFrame& f : fx.packer.frames) {
        if (f.info.frameType == FRAME_AUDIO) joined.insert(joined.end(), f.data.begin(), f.data.end());
    }
    EXPECT_EQ(joined.size(), expected.size());
    EXPECT_TRUE(joined == expected) << "the audio of stream 0xC0, every byte once, in order";
}

}  // namespace muxora::testing

namespace muxora::testing {
namespace {

// A foreign PES (ISO/IEC 13818-1 syntax) of `id` with a PTS in 90 kHz
// ticks, or none when `pts` is negative.
Bytes ForeignPes(uint8_t id, const Bytes& payload, int64_t pts) {
    Bytes s = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    const size_t header = pts >= 0 ? 8 : 3;
    const size_t length = payload.size() + header;
    const uint8_t pes[] = {0x00, 0x00, 0x01, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                           0x81, static_cast<uint8_t>(pts >= 0 ? 0x80 : 0x00), static_cast<uint8_t>(header - 3)};
    s.insert(s.end(), pes, pes + sizeof pes);
    if (pts >= 0) {
        // '0010', PTS[32..30], marker; PTS[29..15], marker; PTS[14..0], marker.
        const uint64_t p = static_cast<uint64_t>(pts);
        const uint8_t field[] = {static_cast<uint8_t>(0x21 | ((p >> 29) & 0x0E)), static_cast<uint8_t>(p >> 22),
                                 static_cast<uint8_t>(0x01 | ((p >> 14) & 0xFE)), static_cast<uint8_t>(p >> 7),
                                 static_cast<uint8_t>(0x01 | ((p << 1) & 0xFE))};
        s.insert(s.end(), field, field + sizeof field);
    }
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// Another writer's MPEG-4 pictures, one a PES at 40 ms from PTS 1 s, and
// six MP2 frames (48 kHz, 384 bytes, 24 ms) from 10 ms before the first
// picture, cut into PES of 500 bytes behind the first picture: each PES's
// PTS is that of the first frame that begins in it (ISO/IEC 13818-1,
// 2.4.3.7). Every frame comes out whole, timed from its own PES against
// the first picture, and after that picture, which the targets begin with.
// A frame 14 hours on (past 2^31 ticks of the 45 kHz clock) keeps its time.
TEST(PsParser, ForeignAudioIsCutIntoFramesTimedByTheirPes) {
    const Bytes m4v = ReadFileBytes(std::string(MUXORA_TEST_DATA_DIR) + "/es/mpeg4_bframes.m4v");
    std::vector<size_t> vops;
    for (size_t at = 0; at + 4 <= m4v.size(); ++at) {
        if (m4v[at] == 0 && m4v[at + 1] == 0 && m4v[at + 2] == 1 && m4v[at + 3] == 0xB6) vops.push_back(at);
    }
    ASSERT_GE(vops.size(), 3u);
    vops[0] = 0;  // the configuration goes with the first picture
    vops.push_back(m4v.size());
    Bytes audio;
    for (int k = 0; k < 6; ++k) {
        Bytes frame(384, static_cast<uint8_t>(k + 1));
        frame[0] = 0xFF, frame[1] = 0xFD, frame[2] = 0x84, frame[3] = 0x00;
        audio.insert(audio.end(), frame.begin(), frame.end());
    }
    const int64_t videoPts = 90000, audioPts = videoPts - 900;
    Bytes stream;
    for (size_t k = 0; k + 1 < vops.size(); ++k) {
        const Bytes picture(m4v.begin() + static_cast<long>(vops[k]), m4v.begin() + static_cast<long>(vops[k + 1]));
        const Bytes pes = ForeignPes(0xE0, picture, videoPts + 3600 * static_cast<int64_t>(k));
        stream.insert(stream.end(), pes.begin(), pes.end());
        if (k != 0) continue;
        for (size_t at = 0; at < audio.size(); at += 500) {
            const size_t n = std::min<size_t>(500, audio.size() - at);
            const size_t firstFrame = (at + 383) / 384;
            const bool starts = firstFrame * 384 < at + n;
            const Bytes a = ForeignPes(0xC0, Bytes(audio.begin() + static_cast<long>(at),
                                                   audio.begin() + static_cast<long>(at + n)),
                                       starts ? audioPts + 2160 * static_cast<int64_t>(firstFrame) : -1);
            stream.insert(stream.end(), a.begin(), a.end());
        }
    }
    const Bytes late = ForeignPes(0xC0, Bytes(audio.begin(), audio.begin() + 384), videoPts + 14 * 3600 * 90000LL);
    stream.insert(stream.end(), late.begin(), late.end());
    for (size_t piece : {size_t{1}, size_t{333}, stream.size()}) {
        SCOPED_TRACE(piece);
        ParserFixture fx(PsTestHeader(VC_MPEG4, AC_MPEG));
        fx.Feed(stream, piece);
        fx.parser.Stop();
        std::vector<uint32_t> times;
        bool videoFirst = false;
        for (const RecordedFrame& f : fx.packer.frames) {
            if (f.info.frameType != FRAME_AUDIO) {
                videoFirst = videoFirst || times.empty();
                continue;
            }
            const long k = static_cast<long>(times.size() % 6);
            EXPECT_EQ(f.data, Bytes(audio.begin() + 384 * k, audio.begin() + 384 * (k + 1)));
            EXPECT_FLOAT_EQ(f.info.frameInterval, 24.0f);
            times.push_back(f.info.timeStamp);
        }
        EXPECT_TRUE(videoFirst);
        // -10 ms starts with the picture; then 24 ms a frame.
        EXPECT_EQ(times, (std::vector<uint32_t>{0, 14, 38, 62, 86, 110, 14 * 3600 * 1000}));
    }
}

}  // namespace
}  // namespace muxora::testing
