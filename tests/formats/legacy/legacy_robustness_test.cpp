// The legacy parser fed what no device writes: random bytes, groups cut
// short, groups with extreme size and count fields, damaged streams. Seeded,
// so a failure repeats. Nothing may crash or read outside its buffers (the
// sanitizer build checks), every piece is taken, and the parser never waits
// for ever: valid groups after any damage come out.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>

#include "core/byte_io.h"
#include "formats/legacy/legacy_parser.h"
#include "formats/legacy/legacy_test_util.h"

namespace muxora::testing {
namespace {

using namespace legacy;

// Reads every byte it is lent, keeps nothing.
class TouchingPacker : public RecordingPacker {
public:
    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override {
        EXPECT_LE(length, LegacyParser::kInputCapacity);
        for (uint32_t i = 0; i < length; ++i) sum += data[i];
        sum += info->frameType;
        ++frames;
        return MUXORA_OK;
    }
    uint64_t frames = 0;
    uint64_t sum = 0;
};

Bytes Group(uint32_t kind, uint32_t code, std::vector<std::pair<uint32_t, Bytes>> blocks,
            uint32_t number, uint32_t size = 96 | 64u << 16) {
    GroupHeader h;
    h.frameNumber = kBias + number;
    h.timeCode = kBias + number * 2;
    h.kind = kind;
    h.blockCount = kBias + static_cast<uint32_t>(blocks.size());
    h.size = size;
    h.groupCode = code;
    h.rateCode = 0x1019;
    h.packedTime = PackTime({2024, 2, 29, 23, 59, 59, 0});
    Bytes out(kGroupHeaderSize);
    WriteGroupHeader(out.data(), h);
    for (auto& [type, data] : blocks) {
        Bytes head(kBlockHeaderSize);
        WriteBlockHeader(head.data(), {type, 21, static_cast<uint32_t>(data.size())});
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// A short stream of every group kind: I (H.264 and device coded), P with
// two B frames, audio with two blocks, a P without B frames, a size code.
Bytes BaseStream() {
    const Bytes h264 = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x43};
    Bytes s;
    auto add = [&s](const Bytes& g) { s.insert(s.end(), g.begin(), g.end()); };
    add(Group(kGroupKindVideo, kGroupCodeI, {{kBlockI, h264}}, 0));
    add(Group(kGroupKindAudio, kGroupCodeAudio, {{kBlockAudio, Pattern(40, 1)}, {kBlockAudio, Pattern(41, 2)}}, 0));
    add(Group(kGroupKindVideo, 0x1005, {{kBlockP, Pattern(30, 3)}, {kBlockB, Pattern(20, 4)}, {kBlockB, Pattern(21, 5)}}, 1));
    add(Group(kGroupKindVideo, kGroupCodeI, {{kBlockI, Pattern(50, 6)}}, 4, 0x1005));
    add(Group(kGroupKindVideo, kGroupCodeP, {{kBlockP, Pattern(25, 7)}}, 5));
    add(Group(kGroupKindVideo, 0x2001, {{0x2001, Pattern(15, 8)}, {kBlockP, Pattern(15, 9)}}, 6));
    return s;
}

constexpr uint32_t kExtremes[] = {0,          1,          0x0FFF,     0x1000,     0x1001,
                                  0x1003,     0x1004,     0x1006,     0x1400,     0x1401,
                                  0x1FFFBC,   0x1FFFFF,   0x200000,   0x200001,   0x7FFFFFFF,
                                  0x80000000, 0xFFFFFFEC, 0xFFFFFFFF, 0x00010001, 0xFFFF0000};

// Group and block header positions in the base stream, for field damage.
std::vector<size_t> HeaderFields(const Bytes& s) {
    std::vector<size_t> at;
    for (const GroupView& g : WalkGroups(s)) {
        for (size_t f = 0; f < kGroupHeaderSize; f += 4) at.push_back(g.offset + f);
        size_t block = g.offset + kGroupHeaderSize;
        for (const BlockView& b : g.blocks) {
            for (size_t f : {0, 4, 8, 16}) at.push_back(block + f);
            block += kBlockHeaderSize + b.data.size();
        }
    }
    return at;
}

Bytes MakeCase(std::mt19937& rng, const Bytes& base, const std::vector<size_t>& fields) {
    auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    Bytes s;
    switch (pick(5)) {
        case 0: {  // random bytes, now and then with group markers in them
            s.resize(pick(400));
            for (uint8_t& b : s) b = static_cast<uint8_t>(rng());
            for (size_t k = pick(4); k > 0 && s.size() >= 4; --k) PutU32LE(&s[pick(s.size() - 3)], 1);
            break;
        }
        case 1:  // cut short anywhere
            s.assign(base.begin(), base.begin() + static_cast<long>(pick(base.size())));
            break;
        case 2: {  // extreme fields, one or a few
            s = base;
            for (size_t k = 1 + pick(3); k > 0; --k) {
                uint32_t v = pick(4) == 0 ? static_cast<uint32_t>(rng()) : kExtremes[pick(std::size(kExtremes))];
                PutU32LE(&s[fields[pick(fields.size())]], v);
            }
            break;
        }
        case 3: {  // damaged bytes
            s = base;
            for (size_t k = 1 + pick(8); k > 0; --k) s[pick(s.size())] = static_cast<uint8_t>(rng());
            break;
        }
        default: {  // pieces of the stream in another order, with garbage between
            for (size_t k = 1 + pick(4); k > 0; --k) {
                size_t from = pick(base.size()), n = pick(base.size() - from + 1);
                s.insert(s.end(), base.begin() + static_cast<long>(from),
                         base.begin() + static_cast<long>(from + n));
                for (size_t g = pick(8); g > 0; --g) s.push_back(static_cast<uint8_t>(rng()));
            }
            break;
        }
    }
    return s;
}

LegacyHeader CaseHeader(std::mt19937& rng) {
    LegacyHeader h = DeviceHeader(rng() % 2 ? "4QZQ" : "4MSQ");
    switch (rng() % 4) {
        case 0: h.videoStandard = 0x1001; break;
        case 1: h.videoStandard = 0x1002; break;
        case 2:
            h.headerVariant = kVariantFixedSize;
            h.videoStandard = 0x1002;
            h.fixedSizeCode = 0x1001 + rng() % 9;
            break;
        default: break;
    }
    return h;
}

TEST(LegacyRobustness, SeededDamageNeitherCrashesNorStalls) {
    constexpr uint32_t kCases = 300000;
    constexpr uint32_t kStallCheckEvery = 997;
    const Bytes base = BaseStream();
    const std::vector<size_t> fields = HeaderFields(base);
    ASSERT_EQ(WalkGroups(base).size(), 6u);
    // Whole I groups after the damage, more of them than the input buffer holds.
    const Bytes probeGroup = Group(kGroupKindVideo, kGroupCodeI, {{kBlockI, Bytes(60000, 0x77)}}, 9);
    std::mt19937 rng(17);
    TouchingPacker packer;
    LegacyParser parser;
    ASSERT_EQ(parser.Init(), MUXORA_OK);
    parser.SetTargetPacker(&packer);
    packer.Start(0);
    for (uint32_t n = 0; n < kCases; ++n) {
        LegacyHeader h = CaseHeader(rng);
        ASSERT_EQ(parser.SetMediaInfo(&h, rng() % 8 == 0 ? SF_RTP : SF_PS), MUXORA_OK);
        parser.Start(0);
        Bytes s = MakeCase(rng, base, fields);
        for (size_t at = 0; at < s.size();) {
            size_t piece = 1 + rng() % (s.size() - at);
            uint32_t rc = parser.InputData(0, s.data() + at, static_cast<uint32_t>(piece));
            // Device coding to RTP is refused; nothing else may be.
            ASSERT_TRUE(rc == MUXORA_OK || rc == MUXORA_E_SUPPORT) << "case " << n << ": " << std::hex << rc;
            if (rc == MUXORA_E_SUPPORT) break;
            at += piece;
        }
        if (n % kStallCheckEvery == 0) {
            h.headerVariant = 0;
            ASSERT_EQ(parser.SetMediaInfo(&h, SF_PS), MUXORA_OK);
            const uint64_t before = packer.frames;
            size_t fed = 0;
            while (fed < LegacyParser::kInputCapacity + 2 * probeGroup.size()) {
                ASSERT_EQ(parser.InputData(0, probeGroup.data(), static_cast<uint32_t>(probeGroup.size())),
                          MUXORA_OK) << "case " << n;
                fed += probeGroup.size();
            }
            EXPECT_GT(packer.frames, before) << "case " << n << " stalls the parser";
        }
        ASSERT_EQ(parser.Stop(), MUXORA_OK);
    }
    EXPECT_GT(packer.frames, uint64_t{kCases} / 4);  // the damage left most cases something to hand on
}

}  // namespace
}  // namespace muxora::testing
