/*
 * Builds MPEG-4 video object layer and VOP units from field values and checks what the parser
 * reads back from the bytes. Each layer case pairs the fields written with the low-delay flag and
 * frame interval expected, since those two are not always plain copies of a field. The other tests
 * cover refused input and the coding type of a VOP. No state passes from one test to another.
 */
#include "codec/mpeg4_analysis.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/mpeg4_test_streams.h"

namespace muxora {
namespace {

using namespace muxora::estest;

TEST(ParseMpeg4Vol, ReadsSizeDelayInterlaceAndInterval) {
    VolFields plain;
    VolFields pal;  // 25000 ticks a second, 1000 per frame
    pal.resolution = 25000;
    pal.fixedRate = true;
    pal.increment = 1000;
    // Copied from pal, so the fixed rate stays on: 1001 ticks of 1/30000 s give about 33.37 ms.
    VolFields ntsc = pal;
    ntsc.resolution = 30000;
    ntsc.increment = 1001;
    VolFields unitIncrement;
    unitIncrement.fixedRate = true;
    VolFields fineNotFixed;
    // Without a fixed rate one tick may stand for a frame, but here that would be 0.033 ms, so 40
    // ms is expected instead.
    fineNotFixed.resolution = 30000;
    VolFields thirtyNotFixed;  // one tick a frame at 30 fps
    thirtyNotFixed.resolution = 30;
    VolFields zeroResolution;
    // No interval can be divided out of zero ticks a second; the parse must still succeed, with 40
    // ms.
    zeroResolution.resolution = 0;
    VolFields controlled;
    controlled.controlParameters = true;
    controlled.lowDelay = 0;
    controlled.vbv = true;
    controlled.layerIdentifier = true;
    controlled.aspectRatio = 15;
    controlled.interlaced = 1;
    controlled.width = 720;
    controlled.height = 576;
    VolFields lowDelayControl = controlled;
    lowDelayControl.lowDelay = 1;
    lowDelayControl.vbv = false;

    const struct {
        const char* name;
        VolFields fields;
        uint32_t lowDelay;
        float intervalMs;
    } cases[] = {
        {"resolution 25, variable rate", plain, 1, 40.0f},
        {"25000 with increment 1000", pal, 1, 40.0f},
        {"30000 with increment 1001", ntsc, 1, 1001000.0f / 30000.0f},
        {"25 with increment 1", unitIncrement, 1, 40.0f},
        {"30000, variable rate", fineNotFixed, 1, 40.0f},
        {"30, variable rate", thirtyNotFixed, 1, 1000.0f / 30.0f},
        {"resolution 0", zeroResolution, 1, 40.0f},
        {"control parameters and VBV", controlled, 0, 40.0f},
        {"control parameters, low delay", lowDelayControl, 1, 40.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> unit = VolUnit(c.fields);
        Mpeg4VolInfo info;
        ASSERT_EQ(ParseMpeg4Vol(unit.data(), unit.size(), &info), 1);
        EXPECT_EQ(info.width, c.fields.width);
        EXPECT_EQ(info.height, c.fields.height);
        EXPECT_EQ(info.interlaced, c.fields.interlaced);
        // Compared with the case's own column: layers without control parameters are expected to
        // report 1.
        EXPECT_EQ(info.lowDelay, c.lowDelay);
        EXPECT_FLOAT_EQ(info.frameIntervalMs, c.intervalMs);
    }
}

TEST(ParseMpeg4Vol, FailsForSmallShapedOrTruncatedLayers) {
    VolFields small;
    small.width = 31;
    VolFields binaryShape;
    binaryShape.shape = 1;
    for (const VolFields& f : {small, binaryShape}) {
        std::vector<uint8_t> unit = VolUnit(f);
        Mpeg4VolInfo info;
        EXPECT_EQ(ParseMpeg4Vol(unit.data(), unit.size(), &info), 0);
    }
    std::vector<uint8_t> unit = VolUnit(VolFields{});
    // The interlaced flag sits in the byte after the height; any shorter copy fails.
    for (size_t cut = 0; cut + 2 < unit.size(); ++cut) {
        // The longest copy tried is three bytes short of the unit.
        std::vector<uint8_t> shorter(unit.begin(), unit.begin() + cut);
        Mpeg4VolInfo info;
        EXPECT_EQ(ParseMpeg4Vol(shorter.data(), shorter.size(), &info), 0) << cut;
    }
    Mpeg4VolInfo info;
    // The length is nonzero, so the null pointer itself has to be refused.
    EXPECT_EQ(ParseMpeg4Vol(nullptr, 20, &info), 0);
    EXPECT_EQ(ParseMpeg4Vol(unit.data(), unit.size(), nullptr), 0);
}

TEST(Mpeg4VopCodingType, TopTwoBitsAfterTheStartCode) {
    for (uint32_t type = 0; type < 4; ++type) {
        std::vector<uint8_t> vop = VopUnit(type, 0);
        EXPECT_EQ(Mpeg4VopCodingType(vop.data(), vop.size()), static_cast<int>(type));
    }
    // A bare start code has no type byte; -1 keeps this apart from type 0.
    const std::vector<uint8_t> cut = {0, 0, 1, 0xB6};
    EXPECT_EQ(Mpeg4VopCodingType(cut.data(), cut.size()), -1);
}

}  // namespace
}  // namespace muxora
