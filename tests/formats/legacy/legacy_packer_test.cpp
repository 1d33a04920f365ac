#include "formats/legacy/legacy_packer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core/byte_io.h"
#include "formats/legacy/legacy_test_util.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

using namespace legacy;

struct PackerFixture {
    explicit PackerFixture(uint32_t videoCodec, uint32_t audioCodec = AC_G711A) {
        MediaInfoHeader h = LegacyTestHeader(videoCodec, audioCodec);
        EXPECT_EQ(packer.Init(), MUXORA_OK);
        EXPECT_EQ(packer.SetMediaInfo(&h, 5120), MUXORA_OK);
        packer.RegisterOutputCallback(&Capture::Callback, capture.user());
        packer.Start(0);
    }
    uint32_t Input(const Bytes& data, FrameInfo f) {
        return packer.InputFrame(data.data(), static_cast<uint32_t>(data.size()), &f);
    }
    // The data records so far, each walked into its groups.
    std::vector<GroupView> Groups() const { return WalkGroups(capture.Stream()); }
    LegacyPacker packer;
    Capture capture;
};

FrameInfo Video(uint32_t type, uint32_t number, uint32_t ms) {
    FrameInfo f = VideoFrameInfo(type, number, ms);
    f.year = 2024; f.month = 3; f.day = 15; f.hour = 10; f.minute = 20; f.second = 30;
    f.millisecond = 456;
    return f;
}

// An interlaced H.264 I frame at 1000 ms.
TEST(LegacyPacker, IGroupGoldenBytes) {
    PackerFixture fx(VC_H264);
    FrameInfo f = Video(FRAME_I, 7, 1000);
    f.interlaced = 1;
    const Bytes frame = {0x00, 0x00, 0x00, 0x01, 0x65};
    ASSERT_EQ(fx.Input(frame, f), MUXORA_OK);
    ASSERT_EQ(fx.capture.records.size(), 2u);
    EXPECT_EQ(fx.capture.records[0].type, OUTPUT_HEADER);
    const Bytes& header = fx.capture.records[0].bytes;
    ASSERT_EQ(header.size(), 40u);
    EXPECT_EQ(Bytes(header.begin(), header.begin() + 4), (Bytes{'I', 'M', 'Z', 'Q'}));
    EXPECT_EQ(GetU16LE(&header[8]), SF_LEGACY);
    EXPECT_EQ(GetU16LE(&header[10]), VC_H264);
    EXPECT_EQ(fx.capture.records[1].type, OUTPUT_VIDEO);
    const Bytes expected = {
        0x01, 0x00, 0x00, 0x00,  // group marker
        0x07, 0x10, 0x00, 0x00,  // frame number 7
        0x40, 0x10, 0x00, 0x00,  // 1000 ms
        0x00, 0x10, 0x00, 0x00,  // video
        0x01, 0x10, 0x00, 0x00,  // one block
        0xC0, 0x02, 0x40, 0x02,  // 704 x 576
        0x01, 0x10, 0x00, 0x00,  // I group
        0x19, 0x10, 0x00, 0x00,  // 40 ms: 25 a second
        0x00, 0x00, 0xC8, 0x01,  // millisecond 456
        0, 0, 0, 0, 0, 0, 0, 0,
        0x1E, 0xA5, 0xDE, 0x60,  // 2024-03-15 10:20:30
        // block header
        0x03, 0x10, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x35, 0x00, 0x00, 0x00,  // H.264, interlaced
        0x0F, 0x02, 0x00, 0x00,
        0x05, 0x00, 0x00, 0x00,  // five bytes
        0x00, 0x00, 0x00, 0x01, 0x65,
    };
    EXPECT_EQ(fx.capture.records[1].bytes, expected);
}

TEST(LegacyPacker, AudioGroupGoldenBytes) {
    PackerFixture fx(VC_MPEG4);
    FrameInfo a = AudioFrameInfo(40);
    a.millisecond = 1;
    a.year = 2024;
    a.month = 3;
    a.day = 15;
    ASSERT_EQ(fx.Input({0xD5, 0xD5, 0xD5}, a), MUXORA_OK);
    ASSERT_EQ(fx.capture.records.size(), 2u);
    EXPECT_EQ(fx.capture.records[1].type, OUTPUT_AUDIO);
    const Bytes expected = {
        0x01, 0x00, 0x00, 0x00,
        0xFF, 0x0F, 0x00, 0x00,  // frame number 0xFFFFFFFF + 0x1000
        0x02, 0x10, 0x00, 0x00,  // 40 ms: 2/64 s
        0x01, 0x10, 0x00, 0x00,  // audio
        0x01, 0x10, 0x00, 0x00,  // one block
        0x00, 0x00, 0x00, 0x00,  // no picture
        0x06, 0x10, 0x00, 0x00,  // audio group
        0x19, 0x10, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00,  // millisecond 1
        0, 0, 0, 0, 0, 0, 0, 0,
        0x00, 0x00, 0x00, 0x00,  // audio groups carry no packed time
        0x01, 0x10, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00,  // MPEG-4 source: no video flags
        0x0F, 0x02, 0x00, 0x00,
        0x03, 0x00, 0x00, 0x00,
        0xD5, 0xD5, 0xD5,
    };
    EXPECT_EQ(fx.capture.records[1].bytes, expected);
}

// I, P, B, B, P: the I group at once; the first P group when the second P
// comes, with three blocks and code 0x1005 and the time of its first B
// frame; the second P at Stop.
TEST(LegacyPacker, IPBBPGrouping) {
    PackerFixture fx(VC_H264);
    struct Step { uint32_t type, ms; size_t recordsAfter; };
    const Step steps[] = {
        {FRAME_I, 0, 2}, {FRAME_P, 120, 2}, {FRAME_B, 40, 2}, {FRAME_B, 80, 2}, {FRAME_P, 240, 3},
    };
    uint32_t n = 0;
    for (const Step& s : steps) {
        ASSERT_EQ(fx.Input(Pattern(100 + n, n), Video(s.type, n, s.ms)), MUXORA_OK) << n;
        EXPECT_EQ(fx.capture.records.size(), s.recordsAfter) << n;
        ++n;
    }
    ASSERT_EQ(fx.packer.Stop(), MUXORA_OK);
    std::vector<GroupView> g = fx.Groups();
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].header.blockCount, 0x1001u);
    EXPECT_EQ(g[0].header.groupCode, 0x1001u);
    EXPECT_EQ(g[0].header.frameNumber, 0x1000u);
    EXPECT_EQ(g[1].header.blockCount, 0x1003u);
    EXPECT_EQ(g[1].header.groupCode, 0x1005u);
    EXPECT_EQ(g[1].header.frameNumber, 0x1001u);
    EXPECT_EQ(g[1].header.timeCode, TimeCodeFor(40));
    EXPECT_EQ(g[2].header.blockCount, 0x1001u);
    EXPECT_EQ(g[2].header.groupCode, 0x1003u);
    EXPECT_EQ(g[2].header.timeCode, TimeCodeFor(240));
    const uint32_t types[] = {kBlockP, kBlockB, kBlockB};
    ASSERT_EQ(g[1].blocks.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g[1].blocks[i].header.type, types[i]);
        EXPECT_EQ(g[1].blocks[i].data, Pattern(101 + i, 1 + i));
    }
    EXPECT_EQ(g[2].blocks.at(0).data, Pattern(104, 4));
}

// A B frame needs an open P group with room for it; one that has none is
// refused and nothing changes.
TEST(LegacyPacker, BFramesTheFormatCannotHold) {
    struct Case {
        const char* what;
        std::vector<uint32_t> before;
        uint32_t timeStamp;
    } cases[] = {
        {"first frame", {}, 0},
        {"right after an I frame", {FRAME_I}, 0},
        {"third after a P frame", {FRAME_I, FRAME_P, FRAME_B, FRAME_B}, 1000},
        {"after an I that closed the P group", {FRAME_I, FRAME_P, FRAME_I}, 1000},
        // a reader times the second B frame one interval after the first
        {"second, shown before the first", {FRAME_I, FRAME_P, FRAME_B}, 79},
    };
    for (const Case& c : cases) {
        PackerFixture fx(VC_H264);
        uint32_t n = 0;
        for (uint32_t type : c.before) {
            ASSERT_EQ(fx.Input(Pattern(50, n), Video(type, n, 40 * n)), MUXORA_OK);
            ++n;
        }
        size_t records = fx.capture.records.size();
        EXPECT_EQ(fx.Input(Pattern(50, 99), Video(FRAME_B, 99, c.timeStamp)), MUXORA_E_SUPPORT) << c.what;
        EXPECT_EQ(fx.capture.records.size(), records) << c.what;
        fx.packer.Stop();
        for (const GroupView& g : fx.Groups()) {
            for (const BlockView& b : g.blocks) EXPECT_NE(b.data, Pattern(50, 99)) << c.what;
        }
    }
}

// Audio between a P frame and its B frames waits for the P group, which
// stays open for them, and goes out after it.
TEST(LegacyPacker, AudioWaitsForTheOpenPGroup) {
    PackerFixture fx(VC_H264);
    ASSERT_EQ(fx.Input(Pattern(60, 0), Video(FRAME_I, 0, 0)), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(61, 1), Video(FRAME_P, 1, 120)), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(320, 2), AudioFrameInfo(40)), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(62, 3), Video(FRAME_B, 2, 40)), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(320, 4), AudioFrameInfo(80)), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(63, 5), Video(FRAME_B, 3, 80)), MUXORA_OK);
    EXPECT_EQ(fx.capture.records.size(), 2u);
    ASSERT_EQ(fx.packer.Stop(), MUXORA_OK);
    std::vector<uint32_t> types;
    for (const OutputRecord& r : fx.capture.records) types.push_back(r.type);
    EXPECT_EQ(types, (std::vector<uint32_t>{OUTPUT_HEADER, OUTPUT_VIDEO, OUTPUT_VIDEO, OUTPUT_AUDIO,
                                            OUTPUT_AUDIO}));
    std::vector<GroupView> g = fx.Groups();
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[1].header.blockCount, 0x1003u);
    EXPECT_EQ(g[1].blocks.at(2).data, Pattern(63, 5));
    EXPECT_EQ(g[2].blocks.at(0).data, Pattern(320, 2));
    EXPECT_EQ(g[3].blocks.at(0).data, Pattern(320, 4));
}

// More audio than can wait goes out ahead of the P group, none is lost.
TEST(LegacyPacker, AudioThatCannotWaitGoesOutAhead) {
    PackerFixture fx(VC_H264);
    ASSERT_EQ(fx.Input(Pattern(60, 0), Video(FRAME_I, 0, 0)), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(61, 1), Video(FRAME_P, 1, 120)), MUXORA_OK);
    for (uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(fx.Input(Pattern(1024, 10 + i), AudioFrameInfo(40 + i)), MUXORA_OK);
    }
    ASSERT_EQ(fx.Input(Pattern(62, 3), Video(FRAME_B, 2, 40)), MUXORA_OK);
    ASSERT_EQ(fx.packer.Stop(), MUXORA_OK);
    std::vector<GroupView> g = fx.Groups();
    ASSERT_EQ(g.size(), 102u);
    uint32_t next = 10;
    for (const GroupView& group : g) {
        if (group.header.kind != kGroupKindAudio) continue;
        EXPECT_EQ(group.blocks.at(0).data, Pattern(1024, next)) << next;
        ++next;
    }
    EXPECT_EQ(next, 110u);
    EXPECT_EQ(g[65].header.kind, kGroupKindVideo);  // after the 64 that waited
    EXPECT_EQ(g[65].header.blockCount, 0x1002u);
}

// A device frame with its own 0x1003 block header goes in unchanged; one
// whose header names another length gets ours in front.
TEST(LegacyPacker, DeviceFrameCarriesItsOwnBlockHeader) {
    PackerFixture fx(VC_DEVICE);
    Bytes frame(20);
    BlockHeader own;
    own.type = kBlockI;
    own.videoFlags = 0x77;
    own.length = 30;
    WriteBlockHeader(frame.data(), own);
    Bytes body = Pattern(30, 5);
    frame.insert(frame.end(), body.begin(), body.end());
    ASSERT_EQ(fx.Input(frame, Video(FRAME_I, 0, 0)), MUXORA_OK);
    const Bytes& group = fx.capture.records.back().bytes;
    ASSERT_EQ(group.size(), 48u + frame.size());
    EXPECT_EQ(Bytes(group.begin() + 48, group.end()), frame);

    Bytes wrongLength = frame;
    wrongLength.push_back(0);
    ASSERT_EQ(fx.Input(wrongLength, Video(FRAME_I, 1, 40)), MUXORA_OK);
    const Bytes& second = fx.capture.records.back().bytes;
    ASSERT_EQ(second.size(), 48u + 20 + wrongLength.size());
    BlockHeader ours = ReadBlockHeader(&second[48]);
    EXPECT_EQ(ours.type, kBlockI);
    EXPECT_EQ(ours.videoFlags, kVideoFlagsCoded);
    EXPECT_EQ(ours.length, wrongLength.size());
}

// A frame whose group does not fit the 1 MiB buffer is refused whole.
TEST(LegacyPacker, FramesThatDoNotFitAreRefused) {
    const uint32_t biggest = LegacyPacker::kOutputCapacity - 48 - 20;
    PackerFixture fx(VC_H264);
    EXPECT_EQ(fx.Input(Bytes(biggest + 1, 0x11), Video(FRAME_I, 0, 0)), MUXORA_E_OVERFLOW);
    EXPECT_TRUE(fx.capture.records.empty());
    ASSERT_EQ(fx.Input(Bytes(biggest, 0x11), Video(FRAME_I, 0, 0)), MUXORA_OK);
    EXPECT_EQ(fx.capture.records.back().bytes.size(), LegacyPacker::kOutputCapacity);

    // A B frame that would overfill its P group leaves the group as it was.
    ASSERT_EQ(fx.Input(Bytes(600000, 0x22), Video(FRAME_P, 1, 120)), MUXORA_OK);
    EXPECT_EQ(fx.Input(Bytes(500000, 0x33), Video(FRAME_B, 2, 40)), MUXORA_E_OVERFLOW);
    ASSERT_EQ(fx.Input(Bytes(400000, 0x44), Video(FRAME_B, 3, 80)), MUXORA_OK);
    fx.packer.Stop();
    std::vector<GroupView> g = fx.Groups();
    ASSERT_EQ(g.size(), 2u);
    ASSERT_EQ(g[1].blocks.size(), 2u);
    EXPECT_EQ(g[1].blocks[1].data, Bytes(400000, 0x44));

    PackerFixture audio(VC_H264);
    EXPECT_EQ(audio.Input(Bytes(1025, 1), AudioFrameInfo(0)), MUXORA_E_SUPPORT);
    EXPECT_EQ(audio.Input(Bytes(1024, 1), AudioFrameInfo(0)), MUXORA_OK);
}

TEST(LegacyPacker, VideoCodingsWithABlockHeaderOnly) {
    struct Case { uint32_t videoCodec; uint32_t rc; } cases[] = {
        {VC_NONE, MUXORA_OK},        {VC_DEVICE, MUXORA_OK}, {VC_MPEG4, MUXORA_OK},
        {VC_MJPEG, MUXORA_OK},       {VC_H264, MUXORA_OK},   {VC_MPEG2, MUXORA_E_SUPPORT},
        {5, MUXORA_E_SUPPORT},       {0x101, MUXORA_E_SUPPORT},
    };
    for (const Case& c : cases) {
        LegacyPacker packer;
        MediaInfoHeader h = LegacyTestHeader(c.videoCodec);
        EXPECT_EQ(packer.SetMediaInfo(&h, 0), c.rc) << c.videoCodec;
    }
    LegacyPacker packer;
    EXPECT_EQ(packer.SetMediaInfo(nullptr, 0), MUXORA_E_PARA);
}

// A device header is taken as the MediaInfoHeader it stands for.
TEST(LegacyPacker, LegacyHeaderIsConverted) {
    LegacyPacker packer;
    Capture capture;
    ASSERT_EQ(packer.Init(), MUXORA_OK);
    LegacyHeader legacy = DeviceHeader("4MSQ", AC_G711U);
    ASSERT_EQ(packer.SetMediaInfo(&legacy, 0), MUXORA_OK);
    packer.RegisterOutputCallback(&Capture::Callback, capture.user());
    packer.Start(0);
    FrameInfo f = Video(FRAME_I, 0, 0);
    ASSERT_EQ(packer.InputFrame(Pattern(10, 1).data(), 10, &f), MUXORA_OK);
    MediaInfoHeader h;
    ASSERT_EQ(capture.records.at(0).bytes.size(), sizeof h);
    std::memcpy(&h, capture.records[0].bytes.data(), sizeof h);
    EXPECT_EQ(std::memcmp(h.magic, "IMZQ", 4), 0);
    EXPECT_EQ(h.systemFormat, SF_LEGACY);
    EXPECT_EQ(h.videoCodec, VC_MPEG4);
    EXPECT_EQ(h.audioCodec, AC_G711U);
    EXPECT_EQ(h.audioSampleRate, 8000u);
}

TEST(LegacyPacker, FrameIntervalDefaultWrittenBack) {
    struct Case { float interval, after; uint32_t rateCode; } cases[] = {
        {0.5f, 40.0f, 0x1019}, {0.0f, 40.0f, 0x1019}, {-0.5f, 40.0f, 0x1019},
        {33.3667f, 33.3667f, 0x101D}, {2000.0f, 2000.0f, 0x1001},
    };
    for (const Case& c : cases) {
        PackerFixture fx(VC_H264);
        FrameInfo f = Video(FRAME_I, 0, 0);
        f.frameInterval = c.interval;
        ASSERT_EQ(fx.packer.InputFrame(Pattern(10, 1).data(), 10, &f), MUXORA_OK);
        EXPECT_FLOAT_EQ(f.frameInterval, c.after) << c.interval;
        EXPECT_EQ(fx.Groups().at(0).header.rateCode, c.rateCode) << c.interval;
    }
}

TEST(LegacyPacker, RefusedCalls) {
    PackerFixture fx(VC_H264);
    FrameInfo f = Video(FRAME_I, 0, 0);
    const Bytes frame = Pattern(10, 1);
    EXPECT_EQ(fx.packer.InputFrame(nullptr, 10, &f), MUXORA_E_PARA);
    EXPECT_EQ(fx.packer.InputFrame(frame.data(), 10, nullptr), MUXORA_E_PARA);
    EXPECT_EQ(fx.packer.InputFrame(frame.data(), 0, &f), MUXORA_E_PARA);
    for (uint32_t type : {0u, FRAME_PRIVATE, 6u}) {
        f.frameType = type;
        EXPECT_EQ(fx.packer.InputFrame(frame.data(), 10, &f), MUXORA_E_SUPPORT) << type;
    }
    EXPECT_TRUE(fx.capture.records.empty());
    EXPECT_EQ(fx.packer.UpdateMediaInfo(&f), MUXORA_E_SUPPORT);
    fx.packer.Stop();
    f.frameType = FRAME_I;
    EXPECT_EQ(fx.packer.InputFrame(frame.data(), 10, &f), MUXORA_E_STOP);
    LegacyPacker uninitialised;
    uninitialised.Start(0);
    EXPECT_EQ(uninitialised.InputFrame(frame.data(), 10, &f), MUXORA_E_PRECONDITION);
}

// The target file begins with the header; the open P group reaches it at
// Stop, and the callback gets the header record again after the next start.
TEST(LegacyPacker, TargetFileGetsTheLastPGroupAtStop) {
    ScratchPath path("out.legacy");
    PackerFixture fx(VC_H264);
    ASSERT_EQ(fx.packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(70, 0), Video(FRAME_I, 0, 0)), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(71, 1), Video(FRAME_P, 1, 120)), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(72, 2), Video(FRAME_B, 2, 40)), MUXORA_OK);
    ASSERT_EQ(fx.packer.Stop(), MUXORA_OK);
    Bytes file = ReadFileBytes(path.str());
    ASSERT_GT(file.size(), 40u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 40), fx.capture.records.at(0).bytes);
    EXPECT_EQ(Bytes(file.begin() + 40, file.end()), fx.capture.Stream());
    std::vector<GroupView> g = WalkGroups(Bytes(file.begin() + 40, file.end()));
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[1].header.blockCount, 0x1002u);
    EXPECT_EQ(g[1].header.groupCode, 0x1004u);

    fx.packer.Start(0);
    ASSERT_EQ(fx.Input(Pattern(70, 0), Video(FRAME_I, 3, 160)), MUXORA_OK);
    EXPECT_EQ(fx.capture.records[fx.capture.records.size() - 2].type, OUTPUT_HEADER);
    EXPECT_EQ(fx.packer.OpenTargetFile(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(fx.packer.OpenTargetFile("/nonexistent-dir/out.legacy"), MUXORA_E_FILE);
    // The header waits in the file's buffer: a device that takes nothing is
    // told when the buffer goes out, at Stop at the latest.
    EXPECT_EQ(fx.packer.OpenTargetFile("/dev/full"), MUXORA_OK);
    EXPECT_EQ(fx.packer.Stop(), MUXORA_E_FILE);
}

// A switch takes effect at the next I frame: the new file begins with the
// header and that I group. A path that cannot be created is refused at the
// request; one that can no longer be created when the I frame comes leaves
// the current file going on, and the failure is kept for the caller.
TEST(LegacyPacker, SwitchAtIFrameKeepsTheOldFileWhenTheNewOneFails) {
    ScratchPath first("first.legacy"), second("second.legacy"), gone("gone");
    ASSERT_TRUE(MakeDirectory(gone.str()));
    const std::string lost = gone.str() + "/x.legacy";
    PackerFixture fx(VC_H264);
    ASSERT_EQ(fx.packer.OpenTargetFile(first.c_str()), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(80, 0), Video(FRAME_I, 0, 0)), MUXORA_OK);
    EXPECT_EQ(fx.packer.SwitchTargetFile("/nonexistent-dir/x.legacy"), MUXORA_E_FILE);
    ASSERT_EQ(fx.packer.SwitchTargetFile(lost.c_str()), MUXORA_OK);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    ASSERT_EQ(fx.Input(Pattern(81, 1), Video(FRAME_P, 1, 40)), MUXORA_OK);
    EXPECT_EQ(fx.Input(Pattern(82, 2), Video(FRAME_I, 2, 80)), MUXORA_OK);
    EXPECT_EQ(fx.packer.TakeSwitchFailure(), MUXORA_E_FILE);
    EXPECT_EQ(fx.packer.TakeSwitchFailure(), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(83, 3), Video(FRAME_P, 3, 120)), MUXORA_OK);
    ASSERT_EQ(fx.packer.SwitchTargetFile(second.c_str()), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(84, 4), Video(FRAME_I, 4, 160)), MUXORA_OK);
    ASSERT_EQ(fx.packer.Stop(), MUXORA_OK);

    Bytes a = ReadFileBytes(first.str()), b = ReadFileBytes(second.str());
    ASSERT_GE(a.size(), 40u);
    ASSERT_GE(b.size(), 40u);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 40), Bytes(b.begin(), b.begin() + 40));
    std::vector<GroupView> ga = WalkGroups(Bytes(a.begin() + 40, a.end()));
    std::vector<GroupView> gb = WalkGroups(Bytes(b.begin() + 40, b.end()));
    ASSERT_EQ(ga.size(), 4u);  // I, P, I, P: nothing lost by the failed switch
    EXPECT_EQ(ga[2].blocks.at(0).data, Pattern(82, 2));
    EXPECT_EQ(ga[3].blocks.at(0).data, Pattern(83, 3));
    ASSERT_EQ(gb.size(), 1u);
    EXPECT_EQ(gb[0].blocks.at(0).data, Pattern(84, 4));
    EXPECT_EQ(a.size() + b.size() - 80, fx.capture.Stream().size());
    std::vector<uint32_t> headers;
    for (const OutputRecord& r : fx.capture.records) headers.push_back(r.type == OUTPUT_HEADER);
    EXPECT_EQ(headers, (std::vector<uint32_t>{1, 0, 0, 0, 0, 1, 0}));
}

TEST(LegacyPacker, AudioOnlySwitchesAtNextFrame) {
    ScratchPath first("first.legacy"), second("second.legacy");
    PackerFixture fx(VC_NONE);
    ASSERT_EQ(fx.packer.OpenTargetFile(first.c_str()), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(100, 0), AudioFrameInfo(0)), MUXORA_OK);
    ASSERT_EQ(fx.packer.SwitchTargetFile(second.c_str()), MUXORA_OK);
    ASSERT_EQ(fx.Input(Pattern(100, 1), AudioFrameInfo(40)), MUXORA_OK);
    fx.packer.Stop();
    EXPECT_EQ(ReadFileBytes(first.str()).size(), 40u + 48 + 20 + 100);
    Bytes b = ReadFileBytes(second.str());
    ASSERT_EQ(b.size(), 40u + 48 + 20 + 100);
    EXPECT_EQ(Bytes(b.end() - 100, b.end()), Pattern(100, 1));
}

TEST(LegacyPacker, SwitchPathLimits) {
    LegacyPacker packer;
    EXPECT_EQ(packer.SwitchTargetFile(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(packer.SwitchTargetFile(("/tmp/" + std::string(254, 'a')).c_str()), MUXORA_OK);
    EXPECT_EQ(packer.SwitchTargetFile(std::string(260, 'a').c_str()), MUXORA_E_OVERFLOW);
}

// Switches asked for by a periodic timer while frames are packed, as the
// timed switch asks: every file begins with the header and, when it holds
// more, an I group; the callback gets every group.
TEST(LegacyThreads, SwitchRequestsFromATimer) {
    ScratchPath a("a.legacy"), b("b.legacy");
    PackerFixture fx(VC_H264);
    ASSERT_EQ(fx.packer.OpenTargetFile(a.c_str()), MUXORA_OK);
    struct Asker {
        LegacyPacker* packer;
        const char* paths[2];
        std::atomic<uint32_t> asked{0};
        static void Tick(void* self) {
            Asker* asker = static_cast<Asker*>(self);
            asker->packer->SwitchTargetFile(asker->paths[asker->asked++ % 2]);
        }
    } asker{&fx.packer, {b.c_str(), a.c_str()}};
    PeriodicTimer* timer = PeriodicTimerCreate(1, &Asker::Tick, &asker);
    ASSERT_NE(timer, nullptr);
    uint32_t n = 0;
    for (; n < 400 || asker.asked < 20; ++n) {
        ASSERT_EQ(fx.Input(Pattern(100, n), Video(n % 4 ? FRAME_P : FRAME_I, n, 40 * n)), MUXORA_OK);
        if (n % 4 == 3) ThreadSleepMs(1);
    }
    PeriodicTimerDestroy(timer);
    fx.packer.Stop();
    for (const ScratchPath* path : {&a, &b}) {
        Bytes s = ReadFileBytes(path->str());
        ASSERT_GE(s.size(), 40u) << path->str();
        EXPECT_EQ(Bytes(s.begin(), s.begin() + 4), (Bytes{'I', 'M', 'Z', 'Q'}));
        std::vector<GroupView> g = WalkGroups(Bytes(s.begin() + 40, s.end()));
        if (g.empty()) continue;
        EXPECT_EQ(g[0].header.groupCode, kGroupCodeI) << path->str();
    }
    EXPECT_EQ(WalkGroups(fx.capture.Stream()).size(), size_t{n});
}

}  // namespace
}  // namespace muxora::testing
