#include "formats/legacy/legacy_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <unistd.h>

#include "core/byte_io.h"
#include "core/media_header.h"
#include "formats/legacy/legacy_test_util.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

using namespace legacy;

struct ParserFixture {
    explicit ParserFixture(const LegacyHeader& h, uint32_t targetType = SF_PS) {
        EXPECT_EQ(parser.Init(), MUXORA_OK);
        EXPECT_EQ(parser.SetMediaInfo(&h, targetType), MUXORA_OK);
        parser.SetTargetPacker(&packer);
        packer.Start(0);
        parser.Start(0);
    }
    explicit ParserFixture(const MediaInfoHeader& h, uint32_t targetType = SF_PS)
        : ParserFixture(LegacyFromMediaInfo(h), targetType) {}
    ~ParserFixture() { parser.SetTargetPacker(nullptr); }
    // Feeds the stream in pieces of `piece` bytes; every call must succeed.
    void Feed(const Bytes& s, size_t piece = 0) {
        if (piece == 0) piece = s.size() ? s.size() : 1;
        for (size_t at = 0; at < s.size(); at += piece) {
            uint32_t n = static_cast<uint32_t>(std::min(piece, s.size() - at));
            ASSERT_EQ(parser.InputData(INPUT_STREAM, s.data() + at, n), MUXORA_OK) << at;
        }
    }
    RecordingPacker packer;
    LegacyParser parser;
};

const uint32_t kPackedMarch15 = PackTime({2024, 3, 15, 10, 20, 30, 0});

// Hand-made groups for the parser's own cases.
struct GroupSpec {
    uint32_t kind = kGroupKindVideo;
    uint32_t groupCode = kGroupCodeI;
    uint32_t frameNumber = 0x1000;
    uint32_t timeCode = 0x1040;
    uint32_t size = 64 | 48u << 16;
    uint32_t rateCode = 0x1019;
    uint32_t millisecond = 0;
    uint32_t packedTime = kPackedMarch15;
    struct Block { uint32_t type; Bytes data; uint32_t flags = 0; };
    std::vector<Block> blocks;
};

Bytes MakeGroup(const GroupSpec& s) {
    GroupHeader h;
    h.frameNumber = s.frameNumber;
    h.timeCode = s.timeCode;
    h.kind = s.kind;
    h.blockCount = kBias + static_cast<uint32_t>(s.blocks.size());
    h.size = s.size;
    h.groupCode = s.groupCode;
    h.rateCode = s.rateCode;
    h.millisecond = s.millisecond;
    h.packedTime = s.packedTime;
    Bytes out(kGroupHeaderSize);
    WriteGroupHeader(out.data(), h);
    for (const GroupSpec::Block& b : s.blocks) {
        Bytes head(kBlockHeaderSize);
        WriteBlockHeader(head.data(), {b.type, b.flags, static_cast<uint32_t>(b.data.size())});
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), b.data.begin(), b.data.end());
    }
    return out;
}

Bytes IGroup(uint32_t number, uint32_t timeCode, const Bytes& data) {
    GroupSpec s;
    s.frameNumber = kBias + number;
    s.timeCode = timeCode;
    s.blocks = {{kBlockI, data}};
    return MakeGroup(s);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes kH264 = {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84};

// What the packer is given for a frame our packer wrote at 0 ms: the
// time comes back at 0, not 64 s later, with the group's other fields.
TEST(LegacyParser, FrameInfoFromGroupAndBlockHeaders) {
    MediaInfoHeader h = LegacyTestHeader(VC_H264);
    FrameInfo in = VideoFrameInfo(FRAME_I, 41, 0);
    in.interlaced = 1;
    in.year = 2024; in.month = 3; in.day = 15; in.hour = 10; in.minute = 20; in.second = 30;
    in.millisecond = 456;
    in.frameInterval = 33.3667f;
    Bytes stream = PackLegacy(h, {{in, kH264}});
    ParserFixture fx(h);
    fx.Feed(stream);
    ASSERT_EQ(fx.packer.frames.size(), 1u);
    const FrameInfo& f = fx.packer.frames[0].info;
    EXPECT_EQ(f.frameType, FRAME_I);
    EXPECT_EQ(f.videoCodec, VC_H264);
    EXPECT_EQ(f.frameNumber, 41u);
    EXPECT_EQ(f.timeStamp, 0u);
    EXPECT_EQ(f.width, 704u);
    EXPECT_EQ(f.height, 576u);
    EXPECT_EQ(f.interlaced, 1u);
    EXPECT_FLOAT_EQ(f.frameInterval, 1000.0f / 29);
    EXPECT_EQ(f.companyMark, 0x515Au);
    EXPECT_EQ(f.descriptorVersion, 1u);
    EXPECT_EQ(f.year, 2024u);
    EXPECT_EQ(f.month, 3u);
    EXPECT_EQ(f.day, 15u);
    EXPECT_EQ(f.hour, 10u);
    EXPECT_EQ(f.minute, 20u);
    EXPECT_EQ(f.second, 30u);
    EXPECT_EQ(f.millisecond, 456u);
    EXPECT_EQ(fx.packer.frames[0].data, kH264);
}

// A P group with two B frames at 25 a second: P at T + 80, the B frames at
// T and T + 40, numbered on from the P frame, bFrameCount 2.
TEST(LegacyParser, PGroupWithTwoBFrames) {
    GroupSpec p;
    p.groupCode = 0x1005;
    p.frameNumber = 0x1000 + 10;
    p.timeCode = 0x1000 + 64;  // T = 1000 ms
    p.blocks = {{kBlockP, Pattern(30, 1)}, {kBlockB, Pattern(31, 2)}, {kBlockB, Pattern(32, 3)}};
    ParserFixture fx(DeviceHeader("4MSQ"));
    fx.Feed(Join({IGroup(9, 0x1000 + 60, Pattern(20, 0)), MakeGroup(p)}));
    ASSERT_EQ(fx.packer.frames.size(), 4u);
    struct Want { uint32_t type, number, time; } want[] = {
        {FRAME_I, 9, 937}, {FRAME_P, 10, 1080}, {FRAME_B, 11, 1000}, {FRAME_B, 12, 1040},
    };
    for (size_t i = 0; i < 4; ++i) {
        const FrameInfo& f = fx.packer.frames[i].info;
        EXPECT_EQ(f.frameType, want[i].type) << i;
        EXPECT_EQ(f.frameNumber, want[i].number) << i;
        EXPECT_EQ(f.timeStamp, want[i].time) << i;
        EXPECT_EQ(f.videoCodec, VC_NONE) << i;  // no "4QZQ": nothing detected
    }
    EXPECT_EQ(fx.packer.frames[1].info.bFrameCount, 2u);
    EXPECT_EQ(fx.packer.frames[3].data, Pattern(32, 3));
}

// Garbage, a stray group marker and a group header cut short before the
// first group: skipped, the group is found wherever it starts.
TEST(LegacyParser, GarbageBeforeTheFirstGroup) {
    Bytes group = IGroup(0, 0x1000, Pattern(100, 7));
    Bytes fake = group;
    PutU32LE(&fake[12], 0x1002);  // no such group kind
    Bytes garbage = Join({Pattern(333, 9), {1, 0, 0, 0}, Bytes(fake.begin(), fake.begin() + 60),
                          Bytes(group.begin(), group.begin() + 47), Pattern(5, 3)});
    for (size_t piece : {size_t{1}, size_t{7}, size_t{47}, size_t{48}, size_t{0}}) {
        ParserFixture fx(DeviceHeader("4MSQ"));
        fx.Feed(Join({garbage, group, group}), piece);
        ASSERT_EQ(fx.packer.frames.size(), 2u) << piece;
        EXPECT_EQ(fx.packer.frames[0].data, Pattern(100, 7)) << piece;
    }
}

// After damage the search starts one byte on: a group that begins right
// behind a refused header, or a byte after the start of one, is found
// wherever the pieces are cut.
TEST(LegacyParser, AGroupRightBehindDamageIsFoundWhereverTheStreamIsCut) {
    Bytes group = IGroup(0, 0x1000, Pattern(100, 7));
    Bytes refused = group;
    PutU32LE(&refused[12], 0x1002);  // no such group kind
    const struct {
        const char* what;
        Bytes before;
    } cases[] = {
        {"one stray byte", {0x5A}},
        {"a refused header of 48 bytes", Bytes(refused.begin(), refused.begin() + kGroupHeaderSize)},
        {"a refused header cut a byte short", Bytes(refused.begin(), refused.begin() + kGroupHeaderSize - 1)},
        {"the first byte of a group", Bytes(group.begin(), group.begin() + 1)},
    };
    for (const auto& c : cases) {
        Bytes stream = Join({c.before, group, group});
        for (size_t cut = 1; cut < stream.size(); ++cut) {
            SCOPED_TRACE(std::string(c.what) + ", cut at " + std::to_string(cut));
            ParserFixture fx(DeviceHeader("4MSQ"));
            ASSERT_EQ(fx.parser.InputData(INPUT_STREAM, stream.data(), static_cast<uint32_t>(cut)), MUXORA_OK);
            ASSERT_EQ(fx.parser.InputData(INPUT_STREAM, stream.data() + cut,
                                          static_cast<uint32_t>(stream.size() - cut)), MUXORA_OK);
            ASSERT_EQ(fx.packer.frames.size(), 2u);
            EXPECT_EQ(fx.packer.frames[0].data, Pattern(100, 7));
        }
    }
}

// Under "4QZQ" each video block is H.264 when it begins with a start code of
// four bytes or three, else the device's coding, handed on with its header.
TEST(LegacyParser, H264OrDeviceCodingPerBlock) {
    const Bytes three = {0x00, 0x00, 0x01, 0x65, 0x88};
    const Bytes device = {0x11, 0x22, 0x33};
    Bytes deviceGroup = IGroup(2, 0x1000, device);
    ParserFixture fx(DeviceHeader("4QZQ"));
    fx.Feed(Join({IGroup(0, 0x1000, kH264), IGroup(1, 0x1000, three), deviceGroup}));
    ASSERT_EQ(fx.packer.frames.size(), 3u);
    EXPECT_EQ(fx.packer.frames[0].info.videoCodec, VC_H264);
    EXPECT_EQ(fx.packer.frames[0].data, kH264);
    EXPECT_EQ(fx.packer.frames[1].info.videoCodec, VC_H264);
    EXPECT_EQ(fx.packer.frames[1].data, three);
    EXPECT_EQ(fx.packer.frames[2].info.videoCodec, VC_DEVICE);
    EXPECT_EQ(fx.packer.frames[2].data, Bytes(deviceGroup.begin() + 48, deviceGroup.end()));
}

// Device coding cannot go to RTP: once it was seen, every InputData says
// so; the bytes are read all the same, and the H.264 groups after it go on.
TEST(LegacyParser, DeviceCodingRefusedForRtp) {
    ParserFixture fx(DeviceHeader("4QZQ"), SF_RTP);
    fx.Feed(IGroup(0, 0x1000, kH264));
    Bytes device = IGroup(1, 0x1000, {0x11, 0x22});
    ASSERT_EQ(fx.parser.InputData(0, device.data(), static_cast<uint32_t>(device.size())), MUXORA_OK);
    EXPECT_EQ(fx.parser.InputData(0, device.data(), 1), MUXORA_E_SUPPORT);
    EXPECT_EQ(fx.packer.frames.size(), 2u);
    Bytes after = IGroup(2, 0x1000, kH264);
    EXPECT_EQ(fx.parser.InputData(0, device.data() + 1, static_cast<uint32_t>(device.size() - 1)), MUXORA_E_SUPPORT);
    EXPECT_EQ(fx.parser.InputData(0, after.data(), static_cast<uint32_t>(after.size())), MUXORA_E_SUPPORT);
    ASSERT_EQ(fx.packer.frames.size(), 4u);
    EXPECT_EQ(fx.packer.frames[3].info.videoCodec, VC_H264);
    EXPECT_EQ(fx.packer.frames[3].data, kH264);
}

// The group header check, case by case, on a group of one I block.
TEST(LegacyParser, GroupHeaderCheck) {
    struct Case {
        const char* what;
        const char* magic;
        uint32_t headerVariant, videoStandard, fixedSizeCode;
        uint32_t size, packedTime;
        size_t frames;  // of the group and an I group after it
        uint32_t width, height;
    } cases[] = {
        {"month 13: a trace only", "4MSQ", 0, 0, 0, 64 | 48u << 16, 13u << 22 | 1u << 17, 2, 64, 48},
        {"day 31 of month 0: a trace only", "4MSQ", 0, 0, 0, 64 | 48u << 16, 31u << 17, 2, 64, 48},
        {"size code 0x1003, standard 0x1001", "4MSQ", 0, 0x1001, 0, 0x1003, 0, 2, 704, 576},
        {"size code 0x1003, standard 0x1002", "4MSQ", 0, 0x1002, 0, 0x1003, 0, 2, 704, 480},
        {"size code 0x1006, standard 0x1001", "4MSQ", 0, 0x1001, 0, 0x1006, 0, 1, 0, 0},
        {"size code without a standard", "4MSQ", 0, 0, 0, 0x1001, 0, 1, 0, 0},
        {"fixed size code replaces the field", "4MSQ", kVariantFixedSize, 0x1002, 0x1002,
         64 | 48u << 16, 0, 2, 176, 128},
        // every group of the stream then fails
        {"fixed size code that is not valid", "4MSQ", kVariantFixedSize, 0x1001, 0x1007,
         64 | 48u << 16, 0, 0, 0, 0},
        {"other variant: the field itself", "4MSQ", kVariantFixedSize + 1, 0x1002, 0x1002,
         64 | 48u << 16, 0, 2, 64, 48},
    };
    for (const Case& c : cases) {
        LegacyHeader h = DeviceHeader(c.magic);
        h.headerVariant = c.headerVariant;
        h.videoStandard = static_cast<uint16_t>(c.videoStandard);
        h.fixedSizeCode = c.fixedSizeCode;
        GroupSpec s;
        s.size = c.size;
        s.packedTime = c.packedTime;
        s.blocks = {{kBlockI, Pattern(64, 1)}};
        ParserFixture fx(h);
        fx.Feed(Join({MakeGroup(s), IGroup(5, 0x1000, Pattern(10, 2))}));
        ASSERT_EQ(fx.packer.frames.size(), c.frames) << c.what;
        if (c.frames < 2) continue;
        EXPECT_EQ(fx.packer.frames[0].info.width, c.width) << c.what;
        EXPECT_EQ(fx.packer.frames[0].info.height, c.height) << c.what;
    }
}

// Blocks checked against their type's limits; a group that fails one is
// no group, and the search goes on after its first byte.
TEST(LegacyParser, BlockCheck) {
    struct Case {
        const char* what;
        uint32_t type, length;
        bool taken;
    } cases[] = {
        {"audio of 1024 bytes", kBlockAudio, 1024, true},
        {"audio of 1025 bytes", kBlockAudio, 1025, false},
        {"0x2001 of 5120 bytes", 0x2001, 5120, true},
        {"0x3003 of 5121 bytes", 0x3003, 5121, false},
        {"unknown type 0x1006", 0x1006, 10, false},
        // 32 x 32: a raw picture is 1536 bytes, x264's I frame 1727 bytes
        {"I frame larger than its raw picture", kBlockI, 1727, true},
    };
    for (const Case& c : cases) {
        GroupSpec s;
        s.size = 32 | 32u << 16;
        s.blocks = {{kBlockI, Pattern(10, 1)}, {c.type, Pattern(c.length, 2)}};
        ParserFixture fx(DeviceHeader("4MSQ"));
        fx.Feed(Join({MakeGroup(s), IGroup(5, 0x1000, Pattern(10, 3))}));
        // The block with no frame type (0x2001 and up) is passed over.
        size_t frames = c.taken ? (c.type >= 0x2001 ? 2u : 3u) : 1u;
        EXPECT_EQ(fx.packer.frames.size(), frames) << c.what;
    }
}

// Size fields that could never fit the buffer, alone or summed: no
// group, and the stream goes on.
TEST(LegacyParser, HugeSizesAreNoGroup) {
    auto oneBlock = [](uint32_t length) {
        GroupSpec s;
        s.groupCode = kGroupCodeP;
        s.blocks = {{kBlockP, {}}};
        Bytes fake = MakeGroup(s);
        PutU32LE(&fake[48 + 16], length);
        return fake;
    };
    GroupSpec two;
    two.groupCode = 0x1004;
    two.blocks = {{kBlockP, Bytes(0x100000, 0x11)}, {kBlockB, {}}};
    Bytes summed = MakeGroup(two);
    PutU32LE(&summed[summed.size() - 4], 0x100000);  // 2 MiB + 88 bytes in all
    struct Case {
        const char* what;
        Bytes fake;
    } cases[] = {
        {"length 0xFFFFFFFF", oneBlock(0xFFFFFFFFu)},
        {"length wrapping a 32-bit sum", oneBlock(0xFFFFFFECu)},
        {"one block larger than the buffer", oneBlock(LegacyParser::kInputCapacity - 67)},
        {"two blocks summing past the buffer", summed},
    };
    for (const Case& c : cases) {
        ParserFixture fx(DeviceHeader("4MSQ"));
        fx.Feed(Join({IGroup(0, 0x1000, Pattern(10, 1)), c.fake}));
        // Every following group is found, however long the stream goes on.
        for (uint32_t n = 1; n <= 3; ++n) {
            fx.Feed(Join({Pattern(0x100000, n), IGroup(n, 0x1000, Pattern(10, 1 + n))}), 65536);
        }
        ASSERT_EQ(fx.packer.frames.size(), 4u) << c.what;
        EXPECT_EQ(fx.packer.frames[3].info.frameNumber, 3u) << c.what;
    }
}

// A whole group as large as the buffer is taken; the input buffer refuses
// what does not fit.
TEST(LegacyParser, BufferLimits) {
    ParserFixture fx(DeviceHeader("4MSQ"));
    const uint32_t biggest = LegacyParser::kInputCapacity - 48 - 20;
    Bytes group = IGroup(0, 0x1000, Bytes(biggest, 0x5A));
    ASSERT_EQ(group.size(), LegacyParser::kInputCapacity);
    fx.Feed(group, 1 << 20);
    ASSERT_EQ(fx.packer.frames.size(), 1u);
    EXPECT_EQ(fx.packer.frames[0].data.size(), biggest);

    Bytes half(LegacyParser::kInputCapacity / 2 + 1, 0);
    ASSERT_EQ(fx.parser.InputData(0, group.data(), 100), MUXORA_OK);  // a partial group waits
    EXPECT_EQ(fx.parser.InputData(0, half.data(), static_cast<uint32_t>(half.size())), MUXORA_OK);
    EXPECT_EQ(fx.parser.InputData(0, half.data(), static_cast<uint32_t>(half.size())),
              MUXORA_E_OVERFLOW);
}

// Frames before the first I frame are dropped, again after each Stop.
TEST(LegacyParser, FramesWaitForTheFirstIFrame) {
    GroupSpec p;
    p.groupCode = kGroupCodeP;
    p.blocks = {{kBlockP, Pattern(10, 1)}};
    GroupSpec a;
    a.kind = kGroupKindAudio;
    a.groupCode = kGroupCodeAudio;
    a.blocks = {{kBlockAudio, Pattern(10, 2)}, {kBlockAudio, Pattern(10, 3)}};
    a.rateCode = 0x101D;  // 29 pictures a second: audio blocks still 40 ms apart
    Bytes stream = Join({MakeGroup(p), MakeGroup(a), IGroup(3, 0x1000, Pattern(10, 4)), MakeGroup(a)});
    ParserFixture fx(DeviceHeader("4MSQ"));
    for (int run = 0; run < 2; ++run) {
        fx.Feed(stream);
        ASSERT_EQ(fx.packer.frames.size(), 3u) << run;
        EXPECT_EQ(fx.packer.frames[0].info.frameType, FRAME_I);
        EXPECT_EQ(fx.packer.frames[1].info.frameType, FRAME_AUDIO);
        EXPECT_EQ(fx.packer.frames[1].info.timeStamp, 1000u);
        EXPECT_EQ(fx.packer.frames[2].info.timeStamp, 1040u);  // second block: 40 ms on
        EXPECT_FLOAT_EQ(fx.packer.frames[2].info.frameInterval, 40.0f);
        fx.parser.Stop();
        EXPECT_EQ(fx.parser.InputData(0, stream.data(), 1), MUXORA_E_STOP);
        fx.parser.Start(0);
        fx.packer.frames.clear();
    }
}

TEST(LegacyParser, RefusedCalls) {
    LegacyParser parser;
    uint32_t percent = 0;
    EXPECT_EQ(parser.SetMediaInfo(nullptr, SF_PS), MUXORA_E_PARA);
    EXPECT_EQ(parser.OpenSourceFile(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(parser.GetPercent(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(parser.GetPercent(&percent), MUXORA_E_STOP);
    EXPECT_EQ(parser.InputData(0, kH264.data(), 4), MUXORA_E_STOP);
    parser.Start(0);
    EXPECT_EQ(parser.GetPercent(&percent), MUXORA_E_PRECONDITION);
    EXPECT_EQ(parser.InputData(0, kH264.data(), 4), MUXORA_E_PRECONDITION);  // no Init
    ASSERT_EQ(parser.Init(), MUXORA_OK);
    EXPECT_EQ(parser.InputData(0, nullptr, 4), MUXORA_E_PARA);
    EXPECT_EQ(parser.InputData(0, kH264.data(), 0), MUXORA_OK);
    EXPECT_EQ(parser.OpenSourceFile("/nonexistent-dir/x.legacy"), MUXORA_E_FILE);
}

}  // namespace
}  // namespace muxora::testing

namespace muxora::testing {
namespace {

using namespace legacy;

// Waits until the reader thread reports 100 percent (or a failure).
uint32_t WaitForEnd(LegacyParser& parser, uint32_t* percent) {
    uint32_t rc = MUXORA_OK;
    *percent = 0;
    for (int i = 0; i < 2000 && *percent < 100; ++i) {
        rc = parser.GetPercent(percent);
        if (rc != MUXORA_OK) return rc;
        if (*percent < 100) ThreadSleepMs(2);
    }
    return rc;
}

struct FileFixture {
    FileFixture() {
        header = LegacyTestHeader(VC_H264);
        legacy = LegacyFromMediaInfo(header);
        EXPECT_EQ(parser.Init(), MUXORA_OK);
        EXPECT_EQ(parser.SetMediaInfo(&legacy, SF_PS), MUXORA_OK);
        parser.SetTargetPacker(&packer);
        packer.Start(0);
    }
    ~FileFixture() {
        parser.Stop();
        parser.SetTargetPacker(nullptr);
    }
    MediaInfoHeader header;
    LegacyHeader legacy;
    RecordingPacker packer;
    LegacyParser parser;
};

// The file begins with its 40-byte header, which is no group. The reader
// runs without a Start of its own: the stage is running before the thread.
TEST(LegacyThreads, FileModeReadsTheWholeFileWithProgress) {
    FileFixture fx;
    const std::vector<InputFrameRecord> in = H264Frames("h264_b", true);
    ScratchPath path("file.legacy");
    WriteBytes(path.str(), WithHeader(&fx.header, PackLegacy(fx.header, in)));
    uint32_t percent = 0;
    EXPECT_EQ(fx.parser.GetPercent(&percent), MUXORA_E_STOP);
    ASSERT_EQ(fx.parser.OpenSourceFile(path.c_str()), MUXORA_OK);
    EXPECT_EQ(WaitForEnd(fx.parser, &percent), MUXORA_OK);
    EXPECT_EQ(percent, 100u);
    EXPECT_EQ(fx.parser.Stop(), MUXORA_OK);
    EXPECT_EQ(fx.parser.GetPercent(&percent), MUXORA_E_STOP);
    // Each kind in its order (audio after a P frame waits for its B frames).
    for (bool audio : {false, true}) {
        std::vector<const Bytes*> want, got;
        for (const InputFrameRecord& f : in) {
            if ((f.info.frameType == FRAME_AUDIO) == audio) want.push_back(&f.bytes);
        }
        for (const RecordedFrame& f : fx.packer.frames) {
            if ((f.info.frameType == FRAME_AUDIO) == audio) got.push_back(&f.data);
        }
        ASSERT_EQ(got.size(), want.size()) << audio;
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(*got[i], *want[i]) << audio << " " << i;
    }
}

// A file that grows is read to the size it had at open, with the percent
// at 100; one that shrinks below that size ends the run with MUXORA_E_FILE.
TEST(LegacyThreads, FileModeReadsToTheSizeAtOpenAndReportsAShrunkFile) {
    const Bytes one = IGroup(0, 0x1000, Pattern(3000, 1));
    const Bytes two = IGroup(1, 0x1040, Pattern(3000, 2));
    {
        FileFixture fx;
        ScratchPath path("grow.legacy");
        WriteBytes(path.str(), one);
        ASSERT_EQ(fx.parser.OpenSourceFile(path.c_str()), MUXORA_OK);
        uint32_t percent = 0;
        ASSERT_EQ(WaitForEnd(fx.parser, &percent), MUXORA_OK);
        WriteBytes(path.str(), Join({one, two}));
        ThreadSleepMs(300);  // the reader looks again every 10 ms at the end
        ASSERT_EQ(fx.parser.GetPercent(&percent), MUXORA_OK);
        EXPECT_EQ(percent, 100u);
        fx.parser.Stop();
        EXPECT_EQ(fx.packer.frames.size(), 1u);
    }
    {
        // The packer holds the reader at the first frame while the file is cut
        // to less than the reader has taken.
        struct StallingPacker : RecordingPacker {
            std::atomic<bool> entered{false}, release{false};
            uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override {
                entered = true;
                while (!release) ThreadSleepMs(1);
                return RecordingPacker::InputFrame(data, length, info);
            }
        } stalling;
        FileFixture fx;
        fx.parser.SetTargetPacker(&stalling);
        stalling.Start(0);
        Bytes stream;
        for (uint32_t n = 0; n < 60; ++n) {
            Bytes g = IGroup(n, 0x1000, Pattern(60000, n));
            stream.insert(stream.end(), g.begin(), g.end());
        }
        ScratchPath path("shrink.legacy");
        WriteBytes(path.str(), stream);
        ASSERT_GT(stream.size(), size_t{LegacyParser::kInputCapacity} + 100000);
        ASSERT_EQ(fx.parser.OpenSourceFile(path.c_str()), MUXORA_OK);
        for (int i = 0; i < 2000 && !stalling.entered; ++i) ThreadSleepMs(1);
        ASSERT_TRUE(stalling.entered);
        ASSERT_EQ(truncate(path.c_str(), 100000), 0);
        stalling.release = true;
        uint32_t percent = 0;
        EXPECT_EQ(WaitForEnd(fx.parser, &percent), MUXORA_E_FILE);
        EXPECT_EQ(fx.parser.Stop(), MUXORA_E_FILE);
        EXPECT_FALSE(stalling.frames.empty());
        fx.parser.SetTargetPacker(&fx.packer);
    }
}

// Stop in the middle of a long file: the reader ends, the file closes,
// and a new run starts from the beginning.
TEST(LegacyThreads, StopWhileTheReaderRuns) {
    FileFixture fx;
    Bytes stream;
    for (uint32_t n = 0; n < 400; ++n) {
        Bytes g = IGroup(n, 0x1000 + n, Pattern(60000, n));
        stream.insert(stream.end(), g.begin(), g.end());
    }
    ScratchPath path("long.legacy");
    WriteBytes(path.str(), stream);
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(fx.parser.OpenSourceFile(path.c_str()), MUXORA_OK);
        ThreadSleepMs(run);
        EXPECT_EQ(fx.parser.Stop(), MUXORA_OK);
        EXPECT_LE(fx.packer.frames.size(), 400u * (run + 1));
    }
    fx.packer.frames.clear();
    ASSERT_EQ(fx.parser.OpenSourceFile(path.c_str()), MUXORA_OK);
    uint32_t percent = 0;
    EXPECT_EQ(WaitForEnd(fx.parser, &percent), MUXORA_OK);
    EXPECT_EQ(percent, 100u);
    fx.parser.Stop();
    EXPECT_EQ(fx.packer.frames.size(), 400u);
}

// A packer that stops the parser from the reader thread, in the middle of
// a pass: the pass ends, the owner's Stop cleans up.
TEST(LegacyThreads, StopFromTheReaderThread) {
    struct StoppingPacker : RecordingPacker {
        LegacyParser* parser = nullptr;
        uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override {
            if (frames.size() == 3) parser->Stop();
            return RecordingPacker::InputFrame(data, length, info);
        }
    } stopping;
    FileFixture fx;
    stopping.parser = &fx.parser;
    fx.parser.SetTargetPacker(&stopping);
    stopping.Start(0);
    Bytes stream;
    for (uint32_t n = 0; n < 50; ++n) {
        Bytes g = IGroup(n, 0x1000 + n, Pattern(1000, n));
        stream.insert(stream.end(), g.begin(), g.end());
    }
    ScratchPath path("stopping.legacy");
    WriteBytes(path.str(), stream);
    ASSERT_EQ(fx.parser.OpenSourceFile(path.c_str()), MUXORA_OK);
    uint32_t percent = 0;
    for (int i = 0; i < 1000 && fx.parser.GetPercent(&percent) != MUXORA_E_STOP; ++i) ThreadSleepMs(1);
    EXPECT_EQ(fx.parser.GetPercent(&percent), MUXORA_E_STOP);
    EXPECT_EQ(fx.parser.Stop(), MUXORA_OK);
    EXPECT_EQ(stopping.frames.size(), 4u);  // the frame at hand still went on
    fx.parser.SetTargetPacker(&fx.packer);
}

// A target that cannot be written ends a file run: the percent goes to 100
// and the percent call answers MUXORA_E_FILE; in stream mode InputData does.
TEST(LegacyThreads, AWriteFailureEndsTheRun) {
    const Bytes stream = Join({IGroup(0, 0x1000, Pattern(100, 1)), IGroup(1, 0x1001, Pattern(100, 2))});
    {
        FileFixture fx;
        fx.packer.frameResult = MUXORA_E_FILE;
        ScratchPath path("fail.legacy");
        WriteBytes(path.str(), stream);
        ASSERT_EQ(fx.parser.OpenSourceFile(path.c_str()), MUXORA_OK);
        uint32_t percent = 0;
        EXPECT_EQ(WaitForEnd(fx.parser, &percent), MUXORA_E_FILE);
        EXPECT_EQ(percent, 100u);
        EXPECT_EQ(fx.parser.Stop(), MUXORA_E_FILE);
    }
    {
        FileFixture fx;
        fx.packer.frameResult = MUXORA_E_FILE;
        fx.parser.Start(0);
        EXPECT_EQ(fx.parser.InputData(0, stream.data(), static_cast<uint32_t>(stream.size())), MUXORA_E_FILE);
        fx.packer.frameResult = MUXORA_E_SUPPORT;  // other refusals are passed over
        EXPECT_EQ(fx.parser.InputData(0, stream.data(), static_cast<uint32_t>(stream.size())), MUXORA_OK);
    }
}

}  // namespace
}  // namespace muxora::testing
