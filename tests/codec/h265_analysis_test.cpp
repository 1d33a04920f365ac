// H.265 NAL unit headers, parameter sets, codec strings and picture order
// counts, on hand-made units and on streams x265 writes (through ffmpeg).
#include "codec/h265_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "codec/bitstream_builder.h"
#include "support/peer_tools.h"
#include "support/test_files.h"

namespace muxora {
namespace {

using estest::BitstreamBuilder;
using Bytes = std::vector<uint8_t>;

TEST(H265NalHeader, TypeLayerAndTemporalId) {
    const struct {
        Bytes bytes;
        bool ok;
        uint32_t type, layer, tid;
    } cases[] = {
        {{0x40, 0x01}, true, H265_NAL_VPS, 0, 0},
        {{0x42, 0x01}, true, H265_NAL_SPS, 0, 0},
        {{0x26, 0x01}, true, H265_NAL_IDR_W_RADL, 0, 0},
        {{0x2A, 0x01}, true, H265_NAL_CRA, 0, 0},
        {{0x02, 0x03}, true, H265_NAL_TRAIL_R, 0, 2},  // a higher sub-layer
        {{0x03, 0x09}, true, H265_NAL_TRAIL_R, 33, 0},  // layer 33: its top bit in byte 0
        {{0x42, 0x00}, false, 0, 0, 0},                 // nuh_temporal_id_plus1 0
        {{0xC2, 0x01}, false, 0, 0, 0},                 // forbidden_zero_bit
        {{0x42}, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        H265NalHeader h;
        ASSERT_EQ(ReadH265NalHeader(c.bytes.data(), c.bytes.size(), &h), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(h.type, c.type);
        EXPECT_EQ(h.layerId, c.layer);
        EXPECT_EQ(h.temporalId, c.tid);
    }
    EXPECT_TRUE(IsH265Irap(H265_NAL_CRA) && IsH265Irap(H265_NAL_BLA_W_LP) && !IsH265Irap(H265_NAL_RASL_R));
    EXPECT_TRUE(IsH265SubLayerNonReference(H265_NAL_TRAIL_N) && !IsH265SubLayerNonReference(H265_NAL_TRAIL_R));
}

// An SPS as an encoder writes it: Main profile at `level`, 4:2:0, 8 bits,
// coded size and conformance window in chroma samples, 8-bit POC LSBs,
// one short-term set, VUI timing of `units`/`scale` when given.
struct SpsFields {
    uint32_t width = 1920, height = 1088;
    uint32_t cropBottom = 4;  // chroma rows: 8 luma rows
    uint32_t level = 120;
    uint32_t chroma = 1;
    uint32_t log2PocLsbMinus4 = 4;
    uint32_t units = 1, scale = 25;
    bool vui = true;
};

Bytes SpsPayload(const SpsFields& f) {
    BitstreamBuilder b;
    b.Bits(4, 0).Bits(3, 0).Bits(1, 1);                // vps id, max_sub_layers_minus1, nesting
    b.Bits(2, 0).Bits(1, 0).Bits(5, 1);                // profile space, tier, Main
    b.Bits(32, 0x60000000);                            // compatible with Main and Main 10
    b.Bits(4, 0xB).Bits(32, 0).Bits(12, 0);            // progressive, frame only, ...
    b.Bits(8, f.level);
    b.Ue(0).Ue(f.chroma);                              // sps id, chroma_format_idc
    b.Ue(f.width).Ue(f.height);
    b.Bits(1, 1).Ue(0).Ue(0).Ue(0).Ue(f.cropBottom);   // conformance window
    b.Ue(0).Ue(0).Ue(f.log2PocLsbMinus4);             // bit depths, log2_max_pic_order_cnt_lsb_minus4
    b.Bits(1, 1).Ue(4).Ue(2).Ue(0);                    // ordering info: dpb, reorder 2, latency
    b.Ue(0).Ue(3).Ue(0).Ue(3).Ue(1).Ue(1);             // 8x8 to 64x64 CTBs, transforms, depths
    b.Bits(1, 0).Bits(1, 1).Bits(1, 1).Bits(1, 0);     // no scaling list, amp, sao, no pcm
    b.Ue(2);                                           // two short-term sets:
    b.Ue(1).Ue(0).Ue(0).Bits(1, 1);                    //   one negative picture
    b.Bits(1, 1).Bits(1, 0).Ue(0).Bits(1, 1).Bits(1, 1);  //   predicted from it
    b.Bits(1, 0).Bits(1, 1).Bits(1, 1);                // no long-term, tmvp, strong intra
    b.Bits(1, f.vui ? 1 : 0);
    if (f.vui) {
        b.Bits(1, 0).Bits(1, 0).Bits(1, 0).Bits(1, 0).Bits(3, 0).Bits(1, 0);
        b.Bits(1, 1).Bits(32, f.units).Bits(32, f.scale).Bits(1, 0).Bits(1, 0);
        b.Bits(1, 0);  // bitstream_restriction_flag
    }
    b.Bits(1, 0);  // sps_extension_present_flag
    return estest::AddEmulationPrevention(b.Trailing().Bytes());
}

TEST(H265Sps, SizeInsideTheConformanceWindowProfileAndRate) {
    SpsFields f;
    H265SpsInfo sps;
    const Bytes payload = SpsPayload(f);
    ASSERT_EQ(ParseH265SpsPayload(payload.data(), payload.size(), &sps), 1);
    EXPECT_EQ(sps.codedWidth, 1920u);
    EXPECT_EQ(sps.codedHeight, 1088u);
    EXPECT_EQ(sps.width, 1920u);
    EXPECT_EQ(sps.height, 1080u);  // 4 chroma rows of 4:2:0 are 8 luma rows
    EXPECT_EQ(sps.ptl.profileIdc, 1u);
    EXPECT_EQ(sps.ptl.levelIdc, 120u);
    EXPECT_EQ(sps.log2MaxPocLsb, 8u);
    EXPECT_EQ(sps.maxNumReorderPics, 2u);
    EXPECT_EQ(sps.log2CtbSize, 6u);
    EXPECT_EQ(sps.picSizeInCtbs, 30u * 17u);
    EXPECT_EQ(sps.numUnitsInTick, 1u);
    EXPECT_EQ(sps.timeScale, 25u);
    EXPECT_FLOAT_EQ(sps.frameRate, 25.0f);
    EXPECT_EQ(H265CodecString(sps.ptl), "hvc1.1.6.L120.B0");

    // 29.97: 1001 / 30000.
    f.units = 1001;
    f.scale = 30000;
    const Bytes ntsc = SpsPayload(f);
    ASSERT_EQ(ParseH265SpsPayload(ntsc.data(), ntsc.size(), &sps), 1);
    EXPECT_NEAR(sps.frameRate, 29.97, 0.001);
    // 4:0:0 counts the window in luma samples.
    f.chroma = 0;
    f.cropBottom = 8;
    const Bytes mono = SpsPayload(f);
    ASSERT_EQ(ParseH265SpsPayload(mono.data(), mono.size(), &sps), 1);
    EXPECT_EQ(sps.height, 1080u);
}

TEST(H265Sps, FieldsOutOfRangeAreRefused) {
    const struct {
        const char* what;
        SpsFields f;
    } cases[] = {
        {"a zero width", [] { SpsFields f; f.width = 0; return f; }()},
        {"chroma_format_idc 4", [] { SpsFields f; f.chroma = 4; return f; }()},
        {"a window as high as the picture", [] { SpsFields f; f.cropBottom = 544; return f; }()},
        {"POC LSBs of 17 bits", [] { SpsFields f; f.log2PocLsbMinus4 = 13; return f; }()},
        {"wider than any level", [] { SpsFields f; f.width = 16889; return f; }()},
    };
    for (const auto& c : cases) {
        const Bytes payload = SpsPayload(c.f);
        H265SpsInfo sps;
        EXPECT_EQ(ParseH265SpsPayload(payload.data(), payload.size(), &sps), 0) << c.what;
        EXPECT_EQ(sps.width, 0u) << c.what;
    }
    // Cut anywhere before the VUI, refused; inside the VUI, taken without timing.
    const Bytes whole = SpsPayload(SpsFields{});
    for (size_t n = 0; n < whole.size(); ++n) {
        H265SpsInfo sps;
        const int ok = ParseH265SpsPayload(whole.data(), n, &sps);
        if (ok) {
            EXPECT_EQ(sps.timeScale, 0u) << n;
        }
    }
    SpsFields noVui;
    noVui.vui = false;
    const Bytes bare = SpsPayload(noVui);
    H265SpsInfo sps;
    ASSERT_EQ(ParseH265SpsPayload(bare.data(), bare.size(), &sps), 1);
    EXPECT_EQ(sps.frameRate, 0.0f);
}

TEST(H265CodecString, AsPlayersNameTheStream) {
    const struct {
        H265ProfileTierLevel ptl;
        const char* text;
    } cases[] = {
        {{0, 0, 1, 0x60000000, 0xB00000000000ull, 93}, "hvc1.1.6.L93.B0"},
        {{0, 0, 2, 0x20000000, 0xB00000000000ull, 120}, "hvc1.2.4.L120.B0"},
        {{0, 1, 1, 0x60000000, 0x900000000000ull, 150}, "hvc1.1.6.H150.90"},
        {{1, 0, 4, 0x08000000, 0x9C0023000000ull, 123}, "hvc1.A4.10.L123.9C.0.23"},
        {{0, 0, 1, 0x60000000, 0, 60}, "hvc1.1.6.L60"},
    };
    for (const auto& c : cases) EXPECT_EQ(H265CodecString(c.ptl), c.text);
}

TEST(H265AccessUnit, WhatBeginsOne) {
    const struct {
        Bytes nal;
        bool begins;
    } cases[] = {
        {{0x46, 0x01, 0x10}, true},   // AUD
        {{0x40, 0x01, 0x0C}, true},   // VPS
        {{0x4E, 0x01, 0x05}, true},   // prefix SEI
        {{0x50, 0x01, 0x05}, false},  // suffix SEI
        {{0x26, 0x01, 0xAF}, true},   // IDR, first_slice_segment_in_pic_flag
        {{0x26, 0x01, 0x2F}, false},  // IDR, a later slice segment
        {{0x02, 0x01, 0x80}, true},
        {{0x4A, 0x01}, false},        // end of sequence
    };
    for (const auto& c : cases) {
        EXPECT_EQ(H265UnitBeginsAccessUnit(c.nal.data(), c.nal.size()), c.begins) << int(c.nal[0]);
    }
}

// The access units of an Annex B stream: the first NAL unit that can begin
// one after a picture's slices starts the next, its start code with it.
std::vector<Bytes> AccessUnits(const Bytes& stream) {
    std::vector<size_t> starts;
    bool sliceSeen = true;
    for (size_t i = 0; i + 5 <= stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
        const uint8_t* nal = &stream[i + 3];
        if (sliceSeen && H265UnitBeginsAccessUnit(nal, stream.size() - i - 3)) {
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
            sliceSeen = false;
        }
        H265NalHeader h;
        if (ReadH265NalHeader(nal, 2, &h) && IsH265Vcl(h.type)) sliceSeen = true;
        i += 2;
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        units.emplace_back(stream.begin() + static_cast<long>(starts[k]), stream.begin() + static_cast<long>(end));
    }
    return units;
}

// x265 at 1080p with B frames in a hierarchy and an open GOP; the MP4 gives
// ffprobe the presentation times, the Annex B copy our reader the units.
class X265Stream : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::HaveTool("ffmpeg") || !testing::HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
    }
    void Make(const std::string& params) {
        ASSERT_EQ(testing::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 36 "
                                      "-c:v libx265 -preset ultrafast -x265-params log-level=error:" + params +
                                      " '" + mp4_.str() + "' && ffmpeg -v error -y -i '" + mp4_.str() +
                                      "' -c copy -bsf:v hevc_mp4toannexb -f hevc '" + raw_.str() + "'"),
                  0);
        std::string csv;
        ASSERT_EQ(testing::RunCommand("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" +
                                          mp4_.str() + "'", &csv),
                  0);
        std::istringstream lines(csv);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) pts_.push_back(std::stoll(line));
        }
        const std::string bytes = testing::ReadWholeFile(raw_.str());
        units_ = AccessUnits(Bytes(bytes.begin(), bytes.end()));
        ASSERT_EQ(units_.size(), pts_.size());
    }
    testing::ScratchPath mp4_{"x265.mp4"};
    testing::ScratchPath raw_{"x265.hevc"};
    std::vector<long long> pts_;  // in decode order
    std::vector<Bytes> units_;
};

TEST_F(X265Stream, OrderCountsSortThePicturesAsTheirPresentationTimes) {
    ASSERT_NO_FATAL_FAILURE(Make("bframes=4:b-pyramid=1:keyint=12:min-keyint=12:open-gop=1"));
    H265PictureOrder order;
    std::vector<int32_t> pocs;
    for (const Bytes& unit : units_) {
        H265PictureOrder::Picture picture;
        ASSERT_TRUE(order.Next(unit.data(), unit.size(), &picture));
        EXPECT_FALSE(picture.undecodable) << "the stream begins at its first picture";
        pocs.push_back(picture.order);
    }
    ASSERT_NE(order.ActiveSps(), nullptr);
    EXPECT_EQ(order.ActiveSps()->width, 1920u);
    EXPECT_EQ(order.ActiveSps()->height, 1080u);
    EXPECT_FLOAT_EQ(order.ActiveSps()->frameRate, 25.0f);
    bool reordered = false;
    for (size_t i = 0; i < pocs.size(); ++i) {
        for (size_t j = i + 1; j < pocs.size(); ++j) {
            ASSERT_EQ(pocs[i] < pocs[j], pts_[i] < pts_[j]) << "pictures " << i << " and " << j;
            reordered = reordered || pocs[i] > pocs[j];
        }
    }
    EXPECT_TRUE(reordered) << "B frames come after the pictures they show before";
}

// Begun at a CRA in the middle of an open GOP, the RASL pictures behind it
// refer to pictures before the cut: they are marked undecodable, the
// others not.
TEST_F(X265Stream, RaslPicturesOfTheFirstCraCannotBeDecoded) {
    ASSERT_NO_FATAL_FAILURE(Make("bframes=3:b-adapt=0:keyint=12:min-keyint=12:open-gop=1"));
    size_t cra = 1;
    H265NalHeader h;
    auto typeOf = [&](const Bytes& unit) {
        for (size_t i = 0; i + 5 <= unit.size(); ++i) {
            if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && ReadH265NalHeader(&unit[i + 3], 2, &h) &&
                IsH265Vcl(h.type)) {
                return h.type;
            }
        }
        return 63u;
    };
    while (cra < units_.size() && typeOf(units_[cra]) != H265_NAL_CRA) ++cra;
    ASSERT_LT(cra, units_.size()) << "no CRA after the first picture";
    H265PictureOrder order;
    size_t rasl = 0, laterRasl = 0;
    bool laterIrap = false;  // the RASL pictures of a later CRA have their references
    for (size_t k = cra; k < units_.size(); ++k) {
        H265PictureOrder::Picture picture;
        ASSERT_TRUE(order.Next(units_[k].data(), units_[k].size(), &picture)) << k;
        laterIrap = laterIrap || (k > cra && picture.irap);
        EXPECT_EQ(picture.undecodable, IsH265Rasl(picture.nalType) && !laterIrap) << k;
        if (picture.undecodable) ++rasl;
        if (laterIrap && IsH265Rasl(picture.nalType)) ++laterRasl;
        if (k == cra) {
            EXPECT_TRUE(picture.irap && !picture.idr);
        }
    }
    EXPECT_GT(rasl, 0u) << "x265 puts leading pictures after a CRA of an open GOP";
    EXPECT_GT(laterRasl, 0u) << "and after the next CRA too";
}

}  // namespace
}  // namespace muxora
