// Picture order counts of H.264 streams and VOP times of MPEG-4 streams, on
// hand-made slices and on ffmpeg's fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "codec/bitstream_builder.h"
#include "codec/h264_test_streams.h"
#include "codec/mpeg4_test_streams.h"
#include "codec/picture_order.h"
#include "support/test_files.h"

namespace muxora {
namespace {

using estest::BitstreamBuilder;
using estest::MakeUnit;
using Bytes = std::vector<uint8_t>;

// Baseline SPS with the given order-count type; for type 0, 4-bit lsb.
Bytes Sps(uint32_t pocType) {
    BitstreamBuilder b;
    // Only types 0 and 2 make a complete set here, since type 1 needs further fields. The 4-bit
    // sizes chosen below must match the widths that Picture writes.
    b.Bits(8, 66).Bits(8, 0).Bits(8, 30).Ue(0);  // profile, flags, level, id 0
    b.Ue(0).Ue(pocType);                          // log2_max_frame_num 4
    if (pocType == 0) b.Ue(0);                    // log2_max_pic_order_cnt_lsb 4
    // frame_mbs_only is 1, so the slice headers carry no field flags.
    b.Ue(1).Bits(1, 0).Ue(5).Ue(3).Bits(1, 1).Bits(1, 1).Bits(1, 0).Bits(1, 0);
    return MakeUnit({0, 0, 0, 1, 0x67}, b.Trailing().Bytes());
}

// frameNum and pocLsb are written in four bits, so they range from 0 to 15; pocLsb is left out of
// the stream for type 2.
struct Slice {
    bool idr;
    bool reference;
    uint32_t frameNum;
    uint32_t pocLsb;
};

// pocType must be that of the parameter set in force, because it decides whether the slice header
// has an lsb field.
Bytes Picture(const Slice& s, uint32_t pocType, bool withParameterSets) {
    BitstreamBuilder b;
    b.Ue(0).Ue(s.idr ? 7 : 5).Ue(0).Bits(4, s.frameNum);
    if (s.idr) b.Ue(0);  // idr_pic_id
    if (pocType == 0) b.Bits(4, s.pocLsb);
    b.Bits(8, 0xA5);
    // Reference pictures get a nal_ref_idc of 2 and others 0, giving header bytes 0x45 for IDR,
    // 0x41 for P and 0x01 for a picture not used for reference.
    uint8_t header = static_cast<uint8_t>((s.reference ? 0x40 : 0) | (s.idr ? 5 : 1));
    Bytes frame;
    if (withParameterSets) {
        estest::Append(frame, Sps(pocType));
        estest::Append(frame, estest::PpsUnit());
    }
    estest::Append(frame, MakeUnit({0, 0, 1, header}, b.Trailing().Bytes()));
    return frame;
}

TEST(H264PictureOrder, CountsFollowTheSliceHeaders) {
    struct Case {
        const char* what;
        uint32_t pocType;
        // For type 0 the lsb wraps at 16 and is compared with that of the last reference picture.
        // After reference 14, an lsb of 2 has dropped by 12, at least half the range, so the count
        // is 16 + 2 = 18. The picture with lsb 4 is no reference: 14 is compared with 8, not 4,
        // and stays 14. The last IDR starts again from its own lsb, 6.
        std::vector<Slice> slices;
        // For type 2 the count is twice frame_num, less one for a picture that is not a reference:
        // frame_num 2 gives 3, then 4 for the reference after it.
        std::vector<int32_t> orders;
    } cases[] = {
        {"type 0 across the lsb wrap", 0,
         {{true, true, 0, 0}, {false, true, 1, 8}, {false, false, 2, 4}, {false, true, 2, 14},
          {false, true, 3, 2}, {false, false, 4, 0}, {true, true, 0, 6}},
         {0, 8, 4, 14, 18, 16, 6}},
        {"type 2: decode order", 2,
         {{true, true, 0, 0}, {false, true, 1, 0}, {false, false, 2, 0}, {false, true, 2, 0}},
         {0, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        H264PictureOrder order;
        for (size_t i = 0; i < c.slices.size(); ++i) {
            // Only the first picture brings the parameter sets, so the same order object has to
            // remember them for the rest.
            Bytes frame = Picture(c.slices[i], c.pocType, i == 0);
            H264PictureOrder::Picture picture;
            ASSERT_TRUE(order.Next(frame.data(), frame.size(), &picture)) << i;
            EXPECT_EQ(picture.order, c.orders[i]) << i;
            EXPECT_EQ(picture.idr, c.slices[i].idr);
        }
    }
    H264PictureOrder fresh;
    Bytes orphan = Picture({false, true, 1, 2}, 0, false);
    H264PictureOrder::Picture picture;
    EXPECT_FALSE(fresh.Next(orphan.data(), orphan.size(), &picture)) << "no parameter sets seen";
    Bytes noSlice = Sps(0);
    EXPECT_FALSE(fresh.Next(noSlice.data(), noSlice.size(), &picture));
}

// Interlaced streams: an SPS with frame_mbs_only_flag 0 (order-count type
// 0, or type 1 with a top-to-bottom offset of 3 and a cycle of one
// reference frame of 2), and a PPS with
// bottom_field_pic_order_in_frame_present_flag set.
Bytes FieldSps(uint32_t pocType) {
    BitstreamBuilder b;
    b.Bits(8, 77).Bits(8, 0).Bits(8, 30).Ue(0);  // Main, level 3, id 0
    b.Ue(0).Ue(pocType);                          // log2_max_frame_num 4
    if (pocType == 0) b.Ue(0);                    // log2_max_pic_order_cnt_lsb 4
    if (pocType == 1) {
        b.Bits(1, 0).Se(-1).Se(3).Ue(1).Se(2);    // offsets: non-ref -1, bottom +3; cycle {2}
    }
    b.Ue(1).Bits(1, 0).Ue(5).Ue(1);               // refs, gaps, 6x2 macroblock pairs
    b.Bits(1, 0).Bits(1, 0);                      // frame_mbs_only 0, mb_adaptive 0
    b.Bits(1, 1).Bits(1, 0).Bits(1, 0);           // direct_8x8, no crop, no VUI
    return MakeUnit({0, 0, 0, 1, 0x67}, b.Trailing().Bytes());
}

Bytes BottomPresentPps() {
    BitstreamBuilder b;
    b.Ue(0).Ue(0).Bits(1, 0).Bits(1, 1);          // ids, CAVLC, bottom order in frame
    b.Ue(0).Ue(0).Ue(0).Bits(1, 0).Bits(2, 0).Se(0).Se(0).Se(0).Bits(1, 1).Bits(1, 0).Bits(1, 0);
    return MakeUnit({0, 0, 0, 1, 0x68}, b.Trailing().Bytes());
}

struct FieldSlice {
    bool idr, reference;
    uint32_t frameNum;
    bool field, bottom;
    uint32_t pocLsb;   // type 0
    int32_t delta;     // delta_pic_order_cnt_bottom (type 0) or [0] (type 1)
    int32_t delta1;    // delta_pic_order_cnt[1] (type 1, frames)
};

Bytes FieldPicture(const FieldSlice& s, uint32_t pocType, bool withParameterSets) {
    BitstreamBuilder b;
    b.Ue(0).Ue(s.idr ? 7 : 5).Ue(0).Bits(4, s.frameNum);
    b.Bits(1, s.field ? 1 : 0);
    if (s.field) b.Bits(1, s.bottom ? 1 : 0);
    if (s.idr) b.Ue(0);
    if (pocType == 0) {
        b.Bits(4, s.pocLsb);
        if (!s.field) b.Se(s.delta);
    } else {
        b.Se(s.delta);
        if (!s.field) b.Se(s.delta1);
    }
    b.Bits(8, 0xA5);
    uint8_t header = static_cast<uint8_t>((s.reference ? 0x40 : 0) | (s.idr ? 5 : 1));
    Bytes frame;
    if (withParameterSets) {
        estest::Append(frame, FieldSps(pocType));
        estest::Append(frame, BottomPresentPps());
    }
    estest::Append(frame, MakeUnit({0, 0, 1, header}, b.Trailing().Bytes()));
    return frame;
}

// ISO/IEC 14496-10, 8.2.1: a field picture shows at its own field's count,
// a frame at the smaller of its two; the MSB steps back as well as on.
TEST(H264PictureOrder, FieldsAndTheMsbStepBack) {
    struct Case {
        const char* what;
        uint32_t pocType;
        std::vector<FieldSlice> slices;
        std::vector<int32_t> orders;
    } cases[] = {
        {"type 0: a non-reference picture before the IDR's count", 0,
         {{true, true, 0, false, false, 0, 0, 0}, {false, false, 1, false, false, 14, 0, 0},
          {false, true, 1, false, false, 4, 0, 0}},
         {0, -2, 4}},
        {"type 0: a frame whose bottom field shows first", 0,
         {{true, true, 0, false, false, 2, -1, 0}},
         {1}},
        {"type 0: a top and a bottom field", 0,
         {{true, true, 0, true, false, 0, 0, 0}, {false, true, 0, true, true, 1, 0, 0}},
         {0, 1}},
        {"type 1: a field pair, the bottom 3 after the top", 1,
         {{true, true, 0, true, false, 0, 0, 0}, {false, true, 0, true, true, 0, 0, 0},
          {false, true, 1, true, false, 0, 0, 0}, {false, true, 1, true, true, 0, 1, 0}},
         {0, 3, 2, 6}},
        {"type 1: frames, the bottom field moved before the top", 1,
         {{true, true, 0, false, false, 0, 0, -4}, {false, true, 1, false, false, 0, 0, 0}},
         {-1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        H264PictureOrder order;
        for (size_t i = 0; i < c.slices.size(); ++i) {
            Bytes frame = FieldPicture(c.slices[i], c.pocType, i == 0);
            H264PictureOrder::Picture picture;
            ASSERT_TRUE(order.Next(frame.data(), frame.size(), &picture)) << i;
            EXPECT_EQ(picture.order, c.orders[i]) << i;
        }
    }
}

// The fixture cut by its frame list ("offset,size,type" per picture).
std::vector<std::pair<Bytes, char>> FixtureFrames(const std::string& name) {
    Bytes stream = testing::ReadTestData("es/" + name);
    std::istringstream list(testing::ReadWholeFile(std::string(MUXORA_TEST_DATA_DIR) + "/es/" + name + ".frames"));
    std::vector<std::pair<Bytes, char>> frames;
    std::string line;
    while (std::getline(list, line)) {
        // The first comma ends the offset and the second the size; the character after it is the
        // picture type.
        size_t a = line.find(','), b = line.find(',', a + 1);
        size_t offset = std::stoul(line.substr(0, a)), size = std::stoul(line.substr(a + 1, b - a - 1));
        frames.emplace_back(Bytes(stream.begin() + static_cast<long>(offset),
                                  stream.begin() + static_cast<long>(offset + size)),
                            line[b + 1]);
    }
    return frames;
}

TEST(Mpeg4VopClock, BVopsShowBetweenTheirReferences) {
    auto frames = FixtureFrames("mpeg4_bframes.m4v");
    // Also catches an empty frame list, with which the loops below would check nothing.
    ASSERT_EQ(frames.size(), 10u);
    Mpeg4VopClock clock;
    std::vector<uint64_t> ticks;
    for (const auto& f : frames) {
        uint64_t t = 0;
        ASSERT_TRUE(clock.Next(f.first.data(), f.first.size(), &t));
        ticks.push_back(t);
    }
    ASSERT_EQ(clock.resolution(), 25u);
    for (size_t i = 1; i < frames.size(); ++i) {
        // Frames come in decoding order, so a B-VOP follows the later of its references and has a
        // smaller time. This comparison with the frame just before holds only while no two B-VOPs
        // stand in a row.
        if (frames[i].second == 'B') EXPECT_LT(ticks[i], ticks[i - 1]) << i;
        else EXPECT_GT(ticks[i], ticks[i - 1]) << i;
    }
    std::sort(ticks.begin(), ticks.end());
    // In display order the times must rise by exactly one tick, which rules out both gaps and
    // duplicates.
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], ticks[0] + i) << i;
}

// group_of_vop_start_code and its time code (hours, minutes, marker,
// seconds), closed_gov 1, broken_link 0.
Bytes GovUnit(uint32_t hours, uint32_t minutes, uint32_t seconds) {
    Bytes unit = {0, 0, 1, 0xB3};
    for (uint8_t b : BitstreamBuilder().Bits(5, hours).Bits(6, minutes).Bits(1, 1).Bits(6, seconds)
                         .Bits(1, 1).Bits(1, 0).Trailing().Bytes()) {
        unit.push_back(b);
    }
    return unit;
}

// A group's time code sets the seconds its VOPs count from, as a stream
// whose groups each begin with one (ISO/IEC 14496-2, 6.3.3).
TEST(Mpeg4VopClock, GroupTimeCodesSetTheSeconds) {
    // The increments of the VOPs below are 5 bits wide to match this layer, which therefore has to
    // come first.
    const Bytes vol = estest::VolUnit(estest::VolFields{});  // 25 ticks a second: 5-bit increments
    const struct {
        Bytes unit;
        bool vop;
        uint64_t ticks;
    } steps[] = {
        {vol, false, 0},
        {GovUnit(0, 0, 0), false, 0},
        {estest::TimedVopUnit(0, 0, 0, 5), true, 0},    // I at 0 s
        {estest::TimedVopUnit(1, 0, 24, 5), true, 24},  // P at 0.96 s
        {GovUnit(0, 0, 1), false, 0},
        {estest::TimedVopUnit(0, 0, 0, 5), true, 25},   // I at 1 s, by the time code
        {GovUnit(1, 2, 3), false, 0},
        {estest::TimedVopUnit(0, 1, 4, 5), true, (3600 + 120 + 3 + 1) * 25 + 4},
    };
    // One clock takes all steps in order, since the layer and group units change how later VOPs
    // are timed. In the last step 1:02:03 is 3723 s and the VOP adds one second, so 3724 x 25 + 4
    // = 93104 ticks.
    Mpeg4VopClock clock;
    for (size_t i = 0; i < std::size(steps); ++i) {
        uint64_t ticks = 0;
        // Units without a VOP return false though they update the clock, so false is no error
        // here, and their ticks are not compared.
        EXPECT_EQ(clock.Next(steps[i].unit.data(), steps[i].unit.size(), &ticks), steps[i].vop) << i;
        if (steps[i].vop) {
            EXPECT_EQ(ticks, steps[i].ticks) << i;
        }
    }
}

}  // namespace
}  // namespace muxora
