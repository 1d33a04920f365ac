/*
 * Assembles MPEG-2 video streams from small header builders, sends them through Mpeg2EsSource and
 * compares the resulting frames with the units they should hold. The builders write just the
 * fields the tests vary and fill the rest with fixed values. Time stamps follow display order,
 * from the temporal reference within a group, so they need not rise from one delivered frame to
 * the next. The last frame is held until Stop.
 */
#include "formats/es/mpeg2_es_source.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/bitstream_builder.h"
#include "formats/es/es_source_harness.h"

namespace muxora {
namespace {

using namespace muxora::testing;
using namespace muxora::estest;

// sequence_header: 12-bit sizes, aspect ratio 2 (4:3), frame_rate_code, then
// bit rate, marker, VBV size and flags.
std::vector<uint8_t> SequenceHeader(uint32_t width, uint32_t height, uint32_t frameRateCode) {
    std::vector<uint8_t> unit = {0, 0, 1, 0xB3};
    // The fields add up to 64 bits, so the header ends on a byte boundary. A size of 720 x 576
    // with rate code 3 starts with the bytes 2D 02 40 23.
    Append(unit, BitstreamBuilder().Bits(12, width).Bits(12, height).Bits(4, 2).Bits(4, frameRateCode)
                     .Bits(18, 0x3FFFF).Bits(1, 1).Bits(10, 112).Bits(1, 0).Bits(1, 0).Bits(1, 0).Bytes());
    return unit;
}

// Shares start code B5 with the picture coding extension below; the byte after the code tells them
// apart.
std::vector<uint8_t> SequenceExtension() { return {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00}; }
std::vector<uint8_t> GroupOfPictures() { return {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00}; }

// picture_header: temporal_reference (10), picture_coding_type (3), vbv_delay (16), ...
std::vector<uint8_t> Picture(uint32_t codingType, uint32_t temporalReference = 0) {
    std::vector<uint8_t> unit = {0, 0, 1, 0x00};
    // 10 + 3 + 16 + 3 = 32 bits, four whole bytes. Type 2 with temporal reference 1 gives 00 57 FF
    // FF.
    Append(unit, BitstreamBuilder().Bits(10, temporalReference).Bits(3, codingType).Bits(16, 0xFFFF)
                     .Bits(3, 0x7).Bytes());
    return unit;
}

// picture_coding_extension with picture_structure 1 (top), 2 (bottom), 3 (frame).
std::vector<uint8_t> CodingExtension(uint32_t structure) {
    // The structure takes the low two bits: 0x51 for a top field, 0x52 for a bottom field, 0x53
    // for a frame.
    return {0, 0, 1, 0xB5, 0x8F, 0xFF, static_cast<uint8_t>(0x50 | structure), 0x80, 0x80};
}

// The row is the last byte of the start code and must be at least 1, since 0 would make it a
// picture header.
std::vector<uint8_t> Slice(uint8_t row) { return {0, 0, 1, row, 0x13, 0xF8, 0x7D, 0x29, 0x48}; }

TEST(Mpeg2EsSource, FieldPicturesPairUpAndSequenceHeadersOpenTheNextFrame) {
    const Units units = {
        SequenceHeader(720, 576, 3), SequenceExtension(), GroupOfPictures(),
        Picture(1, 1), CodingExtension(1), Slice(1), Slice(2),  // I, top field
        Picture(2, 1), CodingExtension(2), Slice(1),            // P, bottom field of the same frame
        Picture(3, 0), CodingExtension(3), Slice(1),            // B frame picture shown first
        SequenceHeader(720, 576, 3), SequenceExtension(), GroupOfPictures(),
        Picture(1), CodingExtension(3), Slice(1),            // I frame picture
        {0, 0, 1, 0xB7},                                     // sequence_end_code
    };
    SourceHarness run(new Mpeg2EsSource, SF_ELEMENTARY, VC_MPEG2);
    ASSERT_EQ(run.Feed(Join(units), 1), MUXORA_OK);
    // Checked before Stop on purpose: the third frame is still held here, and even the sequence
    // end code after it does not release it.
    ASSERT_EQ(run.packer.frames.size(), 2u);
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    const struct {
        size_t firstUnit, units;
        uint32_t frameType;
        // In the first group temporal references 1 and 0 give 40 and 0 ms. The next group's
        // reference 0 comes after both, at 80 ms.
        uint32_t timeStamp;  // the group's next picture shows after all before it
    } expected[] = {{0, 10, FRAME_I, 40}, {10, 3, FRAME_B, 0}, {13, 7, FRAME_I, 80}};
    ASSERT_EQ(run.packer.frames.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const RecordedFrame& f = run.packer.frames[i];
        Units part(units.begin() + expected[i].firstUnit, units.begin() + expected[i].firstUnit + expected[i].units);
        EXPECT_EQ(f.data, Join(part));
        EXPECT_EQ(f.info.frameType, expected[i].frameType);
        EXPECT_EQ(f.info.width, 720u);
        EXPECT_EQ(f.info.height, 576u);
        EXPECT_EQ(f.info.timeStamp, expected[i].timeStamp);
    }
}

TEST(Mpeg2EsSource, FrameRateCodeGivesTheInterval) {
    const struct {
        uint32_t code;
        float interval;
        // Rounded from the exact product and not summed from rounded steps: code 5 gives 2 x 33.33
        // = 66.67, so 67, where adding 33 twice would give 66.
        uint32_t times[4];
    } cases[] = {
        {3, 40.0f, {0, 40, 80, 120}},
        {5, 1000.0f / 30.0f, {0, 33, 67, 100}},  // the exact time, rounded
        {4, 1001.0f / 30.0f, {0, 33, 67, 100}},
        {6, 20.0f, {0, 20, 40, 60}},
        {1, 1001.0f / 24.0f, {0, 42, 83, 125}},
        {0, 40.0f, {0, 40, 80, 120}},   // forbidden
        {12, 40.0f, {0, 40, 80, 120}},  // reserved
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Units units = {SequenceHeader(352, 240, c.code)};
        // The temporal reference rises with i, so display order equals stream order and the times
        // can be listed by index.
        for (uint32_t i = 0; i < 4; ++i) Append(units[0], Join({Picture(i ? 2 : 1, i), CodingExtension(3), Slice(1)}));
        SourceHarness run(new Mpeg2EsSource, SF_ELEMENTARY, VC_MPEG2);
        ASSERT_EQ(run.Feed(units[0]), MUXORA_OK);
        ASSERT_EQ(run.source().Stop(), MUXORA_OK);
        ASSERT_EQ(run.packer.frames.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(run.packer.frames[i].info.timeStamp, c.times[i]);
            EXPECT_FLOAT_EQ(run.packer.frames[i].info.frameInterval, c.interval);
            EXPECT_EQ(run.packer.frames[i].info.frameType, i ? FRAME_P : FRAME_I);
        }
    }
}

// Units 0 to 2 are lost for want of a sequence header. The D picture, units 7 and 8, is left out
// of both neighbouring frames. Pictures without a coding extension count as whole frames, so the P
// and the B do not pair up like fields.
TEST(Mpeg2EsSource, DropsWhatComesBeforeTheSequenceHeader) {
    const Units units = {
        Picture(2), CodingExtension(3), Slice(1),   // no sequence header yet
        SequenceHeader(352, 288, 3), Picture(1), CodingExtension(3), Slice(1),
        Picture(4), Slice(1),                       // a D picture: no frame of its own type
        Picture(2), Slice(1),                       // pictures without coding extension
        Picture(3), Slice(1),
    };
    SourceHarness run(new Mpeg2EsSource, SF_ELEMENTARY, VC_MPEG2);
    ASSERT_EQ(run.Feed(Join(units), 7), MUXORA_OK);
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    ASSERT_EQ(run.packer.frames.size(), 3u);
    EXPECT_EQ(run.packer.frames[0].data, Join({units[3], units[4], units[5], units[6]}));
    EXPECT_EQ(run.packer.frames[1].data, Join({units[9], units[10]}));
    EXPECT_EQ(run.packer.frames[1].info.frameType, FRAME_P);
    EXPECT_EQ(run.packer.frames[2].data, Join({units[11], units[12]}));
    EXPECT_EQ(run.packer.frames[2].info.frameType, FRAME_B);
}

}  // namespace
}  // namespace muxora
