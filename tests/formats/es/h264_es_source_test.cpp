/*
 * Feeds hand-built H.264 units to the elementary stream source and checks where it cuts them into
 * frames and which type, size, time and number each frame gets. The tests set slice and SPS
 * fields, turn them into bytes, join them and feed them in pieces of various sizes through the
 * harness, whose packer records the frames. A frame ends only when the start of the next one is
 * recognised, so the last one comes out at Stop, and the tests call Stop before they check the
 * full set. One test swaps in its own packer to see the start code positions that come with a
 * frame.
 */
#include "formats/es/h264_es_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/h264_test_streams.h"
#include "codec/start_code.h"
#include "formats/es/es_source_harness.h"

namespace muxora {
namespace {

using namespace muxora::testing;
using namespace muxora::estest;

// A firstMb of 0 opens a new picture or field; a higher value makes a further slice of the one
// before. The other fields keep their defaults, so a test that changes the SPS has to adjust them
// to match.
SliceFields Slice(uint32_t nalType, uint32_t sliceType, uint32_t firstMb = 0) {
    SliceFields f;
    f.nalType = nalType;
    f.sliceType = sliceType;
    f.firstMb = firstMb;
    return f;
}

// Checks when a frame is delivered as well as what it holds. A unit is complete only once the next
// start code is seen, so the second delimiter, unit 4, releases the key frame only when unit 5 is
// fed.
TEST(H264EsSource, DelimitedAccessUnitsAreDeliveredWhenTheNextDelimiterIsCut) {
    SpsFields noVui;
    SpsFields pal;
    // A frame lasts two ticks: 2 x 1000 / 50000 s is 40 ms. With 1001 / 60000 below it is 33.37
    // ms.
    pal.vui = pal.timing = true;
    pal.unitsInTick = 1000;
    pal.timeScale = 50000;
    SpsFields ntsc = pal;
    ntsc.unitsInTick = 1001;
    ntsc.timeScale = 60000;
    // Rates no header can state count as unknown.
    SpsFields tooFast = pal;
    // Two ticks of 1 / (2^31 - 1) s are next to nothing, and the slow case below would last for
    // more than a century. Both fall back to the 40 ms used without timing.
    tooFast.unitsInTick = 1;
    tooFast.timeScale = 0x7FFFFFFF;
    SpsFields tooSlow = pal;
    tooSlow.unitsInTick = 0x7FFFFFFF;
    tooSlow.timeScale = 1;
    const struct {
        const char* name;
        SpsFields sps;
        float interval;
        // The interval rounded to whole milliseconds, so 33.37 gives 33.
        uint32_t secondTime;
    } cases[] = {
        {"no timing", noVui, 40.0f, 40},
        {"1000 / 50000", pal, 40.0f, 40},
        {"1001 / 60000", ntsc, 1000.0f / (60000.0f / 2002.0f), 33},
        {"1 / 2^31 - 1", tooFast, 40.0f, 40},
        {"2^31 - 1 / 1", tooSlow, 40.0f, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SliceFields p = Slice(1, 5);
        p.frameNum = 1;  // picture order count 2 (type 2): the next frame
        const Units units = {AudUnit(), SpsUnit(c.sps), PpsUnit(), SliceUnit(Slice(5, 7)),
                             AudUnit(), SliceUnit(p), AudUnit()};
        // Frames delivered once each unit above has been fed.
        const size_t deliveredAfter[] = {0, 0, 0, 0, 0, 1, 1};
        SourceHarness run(new H264EsSource);
        for (size_t i = 0; i < units.size(); ++i) {
            ASSERT_EQ(run.Feed(units[i]), MUXORA_OK);
            EXPECT_EQ(run.packer.frames.size(), deliveredAfter[i]) << "after unit " << i;
        }
        // Stop releases the second picture. The delimiter fed last has no slice after it and makes
        // no third frame.
        ASSERT_EQ(run.source().Stop(), MUXORA_OK);
        ASSERT_EQ(run.packer.frames.size(), 2u);
        const RecordedFrame& key = run.packer.frames[0];
        // A delimiter belongs to the frame it opens, so units[4] goes with the second frame and
        // not with this one.
        EXPECT_EQ(key.data, Join({units[0], units[1], units[2], units[3]}));
        EXPECT_EQ(key.info.frameType, FRAME_I);
        EXPECT_EQ(key.info.timeStamp, 0u);
        EXPECT_EQ(key.info.frameNumber, 0u);
        EXPECT_FLOAT_EQ(key.info.frameInterval, c.interval);
        EXPECT_EQ(key.info.width, 96u);
        EXPECT_EQ(key.info.height, 64u);
        const RecordedFrame& next = run.packer.frames[1];
        EXPECT_EQ(next.data, Join({units[4], units[5]}));
        EXPECT_EQ(next.info.frameType, FRAME_P);
        EXPECT_EQ(next.info.timeStamp, c.secondTime);
        EXPECT_EQ(next.info.frameNumber, 1u);
    }
}

TEST(H264EsSource, FieldPairsMakeOneFrame) {
    SpsFields sps;
    // With field coding allowed, the SPS counts its height in field units, so the default 64 lines
    // become the 128 expected below.
    sps.frameMbsOnly = false;
    // The slice headers must be written with the same width, which is why frameNumBits is set to 6
    // below. A mismatch would shift each field after frame_num.
    sps.log2MaxFrameNumMinus4 = 2;  // frame_num of 6 bits
    auto field = [](uint32_t nalType, uint32_t sliceType, uint32_t frameNum, bool bottom, uint32_t firstMb = 0) {
        SliceFields f = Slice(nalType, sliceType, firstMb);
        f.fieldCoding = f.fieldPic = true;
        f.bottomField = bottom;
        f.frameNumBits = 6;
        f.frameNum = frameNum;
        return SliceUnit(f);
    };
    SliceFields framePicture = Slice(1, 5);
    // A frame picture in such a sequence still carries the field flag in its slice header, so
    // fieldCoding is set while fieldPic stays false.
    framePicture.fieldCoding = true;
    framePicture.frameNumBits = 6;
    framePicture.frameNum = 4;
    const Units units = {
        SpsUnit(sps), PpsUnit(),
        field(5, 7, 0, false), field(5, 7, 0, false, 3),  // top field in two slices
        field(1, 5, 0, true),                             // its bottom field, a P field
        field(1, 5, 1, false), field(1, 5, 1, true),      // P pair
        field(1, 6, 2, true), field(1, 6, 2, false),      // B pair, bottom field first
        field(1, 5, 3, true),                             // a lone field
        SliceUnit(framePicture),                          // a frame picture
    };
    SourceHarness run(new H264EsSource);
    // Pieces of 5 bytes make start codes and slice headers fall across the borders between calls.
    ASSERT_EQ(run.Feed(Join(units), 5), MUXORA_OK);
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    const struct {
        size_t firstUnit, units;
        uint32_t frameType;
    } expected[] = {{0, 5, FRAME_I}, {5, 2, FRAME_P}, {7, 2, FRAME_B}, {9, 1, FRAME_P}, {10, 1, FRAME_P}};
    ASSERT_EQ(run.packer.frames.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        Units part(units.begin() + expected[i].firstUnit,
                   units.begin() + expected[i].firstUnit + expected[i].units);
        EXPECT_EQ(run.packer.frames[i].data, Join(part));
        EXPECT_EQ(run.packer.frames[i].info.frameType, expected[i].frameType);
        EXPECT_EQ(run.packer.frames[i].info.height, 128u);
        EXPECT_EQ(run.packer.frames[i].info.interlaced, 1u);
        // The lone field takes a full frame period too, so the last frame is at 160 ms.
        EXPECT_EQ(run.packer.frames[i].info.timeStamp, 40u * i);
    }
}

// A sequence parameter set with a field out of range is refused: the frames
// go on as the last valid set describes them, with the refused set's bytes
// handed on among them.
// Streams joined at a new sequence of another rate (25 then 10 fps, VUI
// timing): the pictures before the join keep their period, the clock goes
// on from the join at the new one.
TEST(H264EsSource, ARateChangeAtAJoinContinuesTheClock) {
    SpsFields at25;
    at25.vui = true;
    at25.timing = true;
    at25.timeScale = 50;  // two ticks a frame
    SpsFields at10 = at25;
    // Two ticks of 1 / 20 s make 100 ms a frame.
    at10.timeScale = 20;
    // Picture order type 2: the order follows frame_num.
    auto picture = [](uint32_t nalType, uint32_t sliceType, uint32_t frameNum) {
        SliceFields f = Slice(nalType, sliceType);
        f.frameNum = frameNum;
        return SliceUnit(f);
    };
    const Units units = {
        SpsUnit(at25), PpsUnit(), picture(5, 7, 0), picture(1, 5, 1), picture(1, 5, 2),
        SpsUnit(at10), PpsUnit(), picture(5, 7, 0), picture(1, 5, 1),
    };
    SourceHarness run(new H264EsSource);
    ASSERT_EQ(run.Feed(Join(units)), MUXORA_OK);
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    // The third picture starts at 80 and still lasts 40 ms, which puts the join at 120; the next
    // picture follows 100 ms later at 220. The new IDR picture sets frame_num back to 0 but not
    // the clock.
    const struct {
        uint32_t timeStamp;
        float interval;
    } want[] = {{0, 40}, {40, 40}, {80, 40}, {120, 100}, {220, 100}};
    ASSERT_EQ(run.packer.frames.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(run.packer.frames[i].info.timeStamp, want[i].timeStamp) << "frame " << i;
        EXPECT_FLOAT_EQ(run.packer.frames[i].info.frameInterval, want[i].interval) << "frame " << i;
    }
}

// The refused set comes between two field pairs. Had it replaced the valid one, frame_num would be
// read with 17 bits instead of 6 and the fields after it would no longer pair up.
TEST(H264EsSource, ARefusedSequenceParameterSetLeavesTheLastValidOneInForce) {
    SpsFields sps;
    sps.frameMbsOnly = false;
    sps.log2MaxFrameNumMinus4 = 2;  // frame_num of 6 bits
    SpsFields damaged;              // progressive and larger, were it read
    damaged.widthMbs = 20;
    // The standard allows at most 12 here, so 13 is what makes the set invalid. The width of 20
    // macroblocks, 320 pixels, would show in the frame info if the set were used.
    damaged.log2MaxFrameNumMinus4 = 13;
    auto field = [](uint32_t nalType, uint32_t sliceType, uint32_t frameNum, bool bottom) {
        SliceFields f = Slice(nalType, sliceType);
        f.fieldCoding = f.fieldPic = true;
        f.bottomField = bottom;
        f.frameNumBits = 6;
        f.frameNum = frameNum;
        return SliceUnit(f);
    };
    const Units units = {
        SpsUnit(sps),     PpsUnit(), field(5, 7, 0, false), field(1, 5, 0, true),
        SpsUnit(damaged), PpsUnit(), field(1, 5, 1, false), field(1, 5, 1, true),
        field(1, 5, 2, false), field(1, 5, 2, true),
    };
    SourceHarness run(new H264EsSource);
    ASSERT_EQ(run.Feed(Join(units), 7), MUXORA_OK);
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    // Six fields make three frames; the second set of parameter sets adds no frame of its own.
    ASSERT_EQ(run.packer.frames.size(), 3u);
    std::vector<uint8_t> delivered;
    for (const RecordedFrame& frame : run.packer.frames) {
        delivered.insert(delivered.end(), frame.data.begin(), frame.data.end());
        EXPECT_EQ(frame.info.width, 96u);
        EXPECT_EQ(frame.info.height, 128u);
        EXPECT_EQ(frame.info.interlaced, 1u);
    }
    // The refused set is ignored for decoding the headers, but its bytes still go out in stream
    // order with the frames.
    EXPECT_EQ(delivered, Join(units));
    EXPECT_EQ(run.packer.frames[0].info.frameType, FRAME_I);
    EXPECT_EQ(run.packer.frames[1].info.frameType, FRAME_P);
    EXPECT_EQ(run.packer.frames[2].info.frameType, FRAME_P);
}

TEST(H264EsSource, ThreeByteStartCodesCutAsFourByteOnesDo) {
    SliceFields idr = Slice(5, 7);
    idr.threeByteStart = true;
    SliceFields p = Slice(1, 5);
    p.threeByteStart = true;
    // First macroblock 2, so this slice continues the picture before it.
    SliceFields secondSlice = Slice(1, 5, 2);
    secondSlice.threeByteStart = true;
    // NAL type 6, supplemental information. It stands before the slice and so belongs to the frame
    // that the slice starts.
    const std::vector<uint8_t> sei = {0, 0, 1, 0x06, 0x05, 0x01, 0x00, 0x80};
    const std::vector<uint8_t> pps3 = {0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    // Filler data (type 12) does not cut, whatever its start code.
    const std::vector<uint8_t> filler = {0, 0, 0, 1, 0x0C, 0xFF, 0xFF, 0x80};
    // The SPS and the filler have four-byte start codes and the units around them three-byte ones,
    // so both forms follow each other in one stream.
    const Units units = {SpsUnit(SpsFields{}), pps3, sei, SliceUnit(idr), filler,
                         SliceUnit(p), SliceUnit(secondSlice), SliceUnit(p)};
    SourceHarness run(new H264EsSource);
    ASSERT_EQ(run.Feed(Join(units), 3), MUXORA_OK);
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    ASSERT_EQ(run.packer.frames.size(), 3u);
    // The filler comes after the slice and stays with this frame; the next cut is at units[5].
    EXPECT_EQ(run.packer.frames[0].data, Join({units[0], units[1], units[2], units[3], units[4]}));
    EXPECT_EQ(run.packer.frames[0].info.frameType, FRAME_I);
    EXPECT_EQ(run.packer.frames[1].data, Join({units[5], units[6]}));
    EXPECT_EQ(run.packer.frames[1].info.frameType, FRAME_P);
    // units[7] has the same bytes as units[5]. It starts a new frame because its first macroblock
    // is 0 again.
    EXPECT_EQ(run.packer.frames[2].data, units[7]);
}

// Keeps, beside each frame, the start codes it came with (none: empty).
class CodeKeepingPacker : public RecordingPacker {
public:
    // Copies the positions, so they can be checked after the call has returned. One entry is added
    // for each frame, an empty one when codes is null, which keeps records[i] in step with
    // frames[i].
    uint32_t InputFrameWithCodes(const uint8_t* data, uint32_t length, FrameInfo* info,
                                 const StartCodeRecord* codes) override {
        std::vector<uint32_t> kept;
        if (codes != nullptr) kept.assign(codes->prefix, codes->prefix + codes->count);
        records.push_back(kept);
        return InputFrame(data, length, info);
    }
    std::vector<std::vector<uint32_t>> records;
};

// Every 00 00 01 of a frame; a code at the frame's end is kept too.
std::vector<uint32_t> PrefixesOf(const std::vector<uint8_t>& frame) {
    std::vector<uint32_t> out;
    // Written as i + 3 <= size so that a frame of fewer than three bytes does not make an unsigned
    // difference wrap. A frame that opens with 00 00 00 01 gives 1 as its first position, not 0.
    for (size_t i = 0; i + 3 <= frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) out.push_back(static_cast<uint32_t>(i));
    }
    return out;
}

// A frame comes with where its start codes are when the source's search saw
// them all: the record is then the whole list. A frame with a unit that holds
// another code, more units than a record holds, or the stream's last unit,
// whose end was not searched, comes without.
TEST(H264EsSource, FramesComeWithTheStartCodesTheSearchFound) {
    SliceFields p3 = Slice(1, 5);
    p3.threeByteStart = true;
    // The filler does not end a unit, so its start code lies inside the slice's unit. The search
    // has then not listed each code, and the frame must come without a record.
    const std::vector<uint8_t> filler = {0, 0, 0, 1, 0x0C, 0xFF, 0xFF, 0x80};
    // The last 00 stands directly before the 00 00 01 of the next unit, so the two together look
    // like a four-byte start code. The recorded position must still be that of the 00 00 01.
    const std::vector<uint8_t> trailingZero = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x00, 0x80, 0x00};
    Units manySlices = {AudUnit()};
    // Only the slice with mb = 0 opens a picture, so all of them land in one frame. With the
    // delimiter that makes kCapacity + 2 units, more than fit.
    for (uint32_t mb = 0; mb < StartCodeRecord::kCapacity + 1; ++mb) manySlices.push_back(SliceUnit(Slice(1, 5, mb)));
    const Units head = {SpsUnit(SpsFields{}), PpsUnit(), SliceUnit(Slice(5, 7))};
    const struct {
        const char* name;
        std::vector<uint8_t> stream;
        // Left empty for the fixtures, where each frame but the last is expected to have a record.
        // The built streams end with a delimiter, so the end of their last frame is searched as
        // well.
        std::vector<bool> recorded;  // per frame
    } cases[] = {
        {"fixture", ReadEsData("h264_baseline.264"), {}},
        {"fixture with delimiters", ReadEsData("h264_bframes_aud.264"), {}},
        {"three-byte codes and a trailing zero",
         Join({Join(head), trailingZero, SliceUnit(p3), AudUnit(), SliceUnit(p3), AudUnit()}),
         {true, true, true}},
        {"filler inside a frame", Join({Join(head), filler, AudUnit(), SliceUnit(p3), AudUnit()}),
         {false, true}},
        {"more units than a record holds", Join({Join(head), Join(manySlices), AudUnit()}),
         {true, false}},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{0}, size_t{7}, size_t{1000}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            SourceHarness run(new H264EsSource);
            CodeKeepingPacker packer;
            // The harness started only its own packer, so this one has to be started by hand
            // before it takes over.
            packer.Start(0);
            run.source().SetTargetPacker(&packer);
            ASSERT_EQ(run.Feed(c.stream, piece), MUXORA_OK);
            ASSERT_EQ(run.source().Stop(), MUXORA_OK);
            ASSERT_GE(packer.frames.size(), 2u);
            for (size_t i = 0; i < packer.frames.size(); ++i) {
                const bool last = i + 1 == packer.frames.size();
                // at() throws if the source cuts more frames than the case lists, so a surplus
                // frame cannot pass unnoticed.
                const bool expected = c.recorded.empty() ? !last : c.recorded.at(i);
                EXPECT_EQ(!packer.records[i].empty(), expected) << "frame " << i;
                if (packer.records[i].empty()) continue;
                EXPECT_EQ(packer.records[i], PrefixesOf(packer.frames[i].data)) << "frame " << i;
            }
            // packer is declared after run and is destroyed first. Detaching it here keeps the
            // source from holding a pointer to a packer that is gone.
            run.source().SetTargetPacker(nullptr);
        }
    }
}

TEST(H264EsSource, NothingBeforeTheFirstSequenceParameterSetIsDelivered) {
    // Holds two zeros followed by 0x34, which is no start code, and ends in zeros that run on into
    // the start code of the delimiter.
    const std::vector<uint8_t> junk = {0x12, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00};
    const Units units = {junk, AudUnit(), SliceUnit(Slice(1, 5)), AudUnit(), SpsUnit(SpsFields{}),
                         PpsUnit(), SliceUnit(Slice(5, 7)), SliceUnit(Slice(1, 6))};
    SourceHarness run(new H264EsSource);
    // Dropped bytes are no error: Feed returns MUXORA_OK for each single byte, the junk included.
    ASSERT_EQ(run.Feed(Join(units), 1), MUXORA_OK);
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    ASSERT_EQ(run.packer.frames.size(), 2u);
    // The first delimiter and its slice are dropped, but the delimiter right before the SPS is
    // kept, since it opens the frame that the SPS belongs to.
    EXPECT_EQ(run.packer.frames[0].data, Join({units[3], units[4], units[5], units[6]}));
    EXPECT_EQ(run.packer.frames[0].info.frameType, FRAME_I);
    EXPECT_EQ(run.packer.frames[1].data, units[7]);
    EXPECT_EQ(run.packer.frames[1].info.frameType, FRAME_B);
}

TEST(H264EsSource, RestartKeepsTheClockAndCountsFramesAgain) {
    SpsFields ntsc;
    ntsc.vui = ntsc.timing = true;
    ntsc.unitsInTick = 1001;
    ntsc.timeScale = 60000;
    SliceFields p = Slice(1, 5);
    p.frameNum = 1;
    const std::vector<uint8_t> stream = Join({SpsUnit(ntsc), PpsUnit(), SliceUnit(Slice(5, 7)), SliceUnit(p)});
    SourceHarness run(new H264EsSource);
    ASSERT_EQ(run.Feed(stream), MUXORA_OK);
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    // Between Stop and Start input is refused, so these four bytes cannot leak into the second
    // run.
    EXPECT_EQ(run.source().InputData(INPUT_STREAM, stream.data(), 4), MUXORA_E_STOP);
    ASSERT_EQ(run.source().Start(0), MUXORA_OK);
    ASSERT_EQ(run.Feed(stream), MUXORA_OK);
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    // An unbroken clock would put the third frame at 66.73, rounded to 67. The restart adds whole
    // milliseconds instead, which gives 66, and the fourth frame is at 66 + 33.37, rounded to 99.
    ASSERT_EQ(run.packer.frames.size(), 4u);
    // 33.367 ms a frame; the second run starts where the first ended (33 + 33).
    const uint32_t times[] = {0, 33, 66, 99};
    // The frame number starts again at 0 with each Start, unlike the time.
    const uint32_t numbers[] = {0, 1, 0, 1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(run.packer.frames[i].info.timeStamp, times[i]) << i;
        EXPECT_EQ(run.packer.frames[i].info.frameNumber, numbers[i]) << i;
    }
}

}  // namespace
}  // namespace muxora
