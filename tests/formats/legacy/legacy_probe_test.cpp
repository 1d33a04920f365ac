// What the tool learns from the legacy family's probe record: detection
// and the frames of what the packer hands out.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/stage_factories.h"
#include "formats/legacy/legacy_packer.h"
#include "formats/legacy/legacy_test_util.h"

namespace muxora::testing {
namespace {

using namespace legacy;

// Builds the smallest whole group: group header, one block header and the data, with no file
// header in front, so a probe has only the group itself to go by.
Bytes GroupWithBlock(uint32_t blockType, const Bytes& data) {
    GroupHeader h;
    h.kind = kGroupKindVideo;
    // Counts are stored with kBias added, so this means one block, matching the single block
    // header written below.
    h.blockCount = kBias + 1;
    h.groupCode = kGroupCodeI;
    h.size = 64 | 48u << 16;
    Bytes out(kGroupHeaderSize + kBlockHeaderSize);
    WriteGroupHeader(out.data(), h);
    WriteBlockHeader(out.data() + kGroupHeaderSize, {blockType, 0, static_cast<uint32_t>(data.size())});
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

TEST(LegacyProbe, SniffsTheHeaderOrTheFirstGroup) {
    // Nothing follows the header, so the codecs must come from the header alone.
    auto header = [](const char* magic, uint32_t audioCodec) {
        LegacyHeader h = DeviceHeader(magic, audioCodec);
        return WithHeader(&h, {});
    };
    const Bytes whole = GroupWithBlock(kBlockI, {1});
    // In the group cases the block's first bytes decide the video codec: a start code then 0x67 is
    // H.264, a start code then 0xB0 is MPEG-4, no start code is device coding. The program stream
    // also opens with 0, 0, 1, yet must not be taken for a group.
    struct Case {
        const char* what;
        Bytes bytes;
        bool found;
        uint32_t videoCodec, audioCodec, offset;
    } cases[] = {
        {"4QZQ header", header("4QZQ", AC_G711A), true, VC_DEVICE, AC_G711A, 40},
        {"4MSQ header", header("4MSQ", AC_G711U), true, VC_MPEG4, AC_G711U, 40},
        {"group of H.264", GroupWithBlock(kBlockI, {0, 0, 0, 1, 0x67}), true, VC_H264, AC_NONE, 0},
        {"group of H.264, three-byte start code", GroupWithBlock(kBlockI, {0, 0, 1, 0x67}), true, VC_H264,
         AC_NONE, 0},
        {"group of MPEG-4", GroupWithBlock(kBlockI, {0, 0, 1, 0xB0, 1}), true, VC_MPEG4, AC_NONE, 0},
        {"group of device coding", GroupWithBlock(kBlockI, {0x11, 0x22, 0x33}), true, VC_DEVICE, AC_NONE, 0},
        {"program stream", {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8}, false, 0, 0, 0},
        {"group header cut short", Bytes(whole.begin(), whole.begin() + 47), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SniffResult r;
        ASSERT_EQ(kLegacyProbe.sniff(c.bytes.data(), c.bytes.size(), &r), c.found) << c.what;
        // A refused input has no result to compare; the zeros in its row are only fillers.
        if (!c.found) continue;
        EXPECT_EQ(r.header.systemFormat, SF_LEGACY) << c.what;
        EXPECT_EQ(r.header.videoCodec, c.videoCodec) << c.what;
        EXPECT_EQ(r.header.audioCodec, c.audioCodec) << c.what;
        EXPECT_EQ(r.streamOffset, c.offset) << c.what;
    }
    EXPECT_STREQ(kLegacyProbe.extensions, ".legacy");
    EXPECT_TRUE(kLegacyProbe.hasHeader);
    EXPECT_TRUE(kLegacyProbe.fileMode);
}

// The counter reads the groups of each record: a P group with its B
// frames counts three frames, at the times a reader gives them.
TEST(LegacyProbe, FrameCounterReadsTheGroups) {
    LegacyPacker packer;
    ASSERT_EQ(packer.Init(), MUXORA_OK);
    MediaInfoHeader h = LegacyTestHeader(VC_H264);
    ASSERT_EQ(packer.SetMediaInfo(&h, 0), MUXORA_OK);
    std::unique_ptr<FrameCounter> counter(kLegacyProbe.newFrameCounter());
    struct Sink {
        static void Record(OutputData* out, MUXORA_USER user) {
            // The header record holds no groups, so it is kept from the counter.
            if (out->dataType != OUTPUT_HEADER) reinterpret_cast<FrameCounter*>(user)->Record(*out);
        }
    };
    // Registered before Start, so that no record goes out unseen.
    packer.RegisterOutputCallback(&Sink::Record, reinterpret_cast<MUXORA_USER>(counter.get()));
    packer.Start(0);
    for (InputFrameRecord f : H264Frames("h264_b", true)) {
        ASSERT_EQ(packer.InputFrame(f.bytes.data(), static_cast<uint32_t>(f.bytes.size()), &f.info), MUXORA_OK);
    }
    // Counts are read only after Stop, so that anything the packer held back is in them.
    ASSERT_EQ(packer.Stop(), MUXORA_OK);
    const FrameCounts& c = counter->counts();
    // 3 I, 10 P and 17 B make 30 pictures, 40 ms apart: the last is at 29 * 40 = 1160 ms.
    EXPECT_EQ(c.i, 3u);
    EXPECT_EQ(c.p, 10u);
    EXPECT_EQ(c.b, 17u);
    EXPECT_EQ(c.audio, 30u);
    ASSERT_TRUE(c.haveTime);
    EXPECT_EQ(c.ticksPerSecond, 1000u);
    EXPECT_EQ(c.firstTick, 0u);
    // 1160 * 64 / 1000 truncates to 74 steps, and 74 * 1000 / 64 truncates to 1156.
    EXPECT_EQ(c.lastTick, 1156u);  // 1160 ms in 1/64 s
}

}  // namespace
}  // namespace muxora::testing
