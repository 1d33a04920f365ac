// What the three bare-stream sources answer alike.

#include <gtest/gtest.h>

#include <vector>

#include "core/stage_factories.h"
#include "core/stage_table.h"
#include "formats/es/es_source_harness.h"
#include "formats/es/es_stream_source.h"
#include "formats/es/frame_record_source.h"
#include "formats/es/h264_es_source.h"
#include "formats/es/mpeg2_es_source.h"
#include "formats/es/mpeg4_es_source.h"

namespace muxora {
namespace {

using namespace muxora::testing;
using namespace muxora::estest;

// Each test runs once per codec with the same expectations; the codec only picks the source and
// its boundary bytes.
class EsStreamSources : public ::testing::TestWithParam<uint32_t> {
protected:
    // Returns a new object that the harness takes over and deletes.
    SourceParser* Make() const { return NewElementarySource(GetParam()); }
    // A boundary of the source's stream, so that what follows is buffered.
    std::vector<uint8_t> Boundary() const {
        // The codes that open a parameter set in H.264 (0x67), a picture in MPEG-4 (0xB6) and a
        // sequence header in MPEG-2 (0xB3), each behind its start code prefix.
        if (GetParam() == VC_H264) return {0, 0, 0, 1, 0x67};
        if (GetParam() == VC_MPEG4) return {0, 0, 1, 0xB6};
        return {0, 0, 1, 0xB3};
    }
};

// The order matters: the calls before `Stop` show what a running source answers, those after it
// show that being stopped takes precedence. `GetPercent` changes from `MUXORA_E_SUPPORT` to
// `MUXORA_E_STOP` for the same argument.
TEST_P(EsStreamSources, AnswerTheStageOperations) {
    SourceHarness run(Make(), SF_ELEMENTARY, GetParam());
    SourceParser& s = run.source();
    EXPECT_EQ(s.OpenSourceFile("/tmp/x.264"), MUXORA_E_SUPPORT);
    EXPECT_EQ(s.OpenSourceFile(nullptr), MUXORA_E_SUPPORT);
    // Starts at 7 so that the check below proves the call wrote 0xFFFFFFFF although it returned an
    // error.
    uint32_t percent = 7;
    EXPECT_EQ(s.GetPercent(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(s.GetPercent(&percent), MUXORA_E_SUPPORT);
    EXPECT_EQ(percent, 0xFFFFFFFFu);
    const uint8_t byte = 0;
    // Bytes of a kind a bare stream has no place for are refused, not dropped.
    EXPECT_EQ(s.InputData(INPUT_FRAME_RECORD, &byte, 1), MUXORA_E_PARA);
    EXPECT_EQ(s.InputData(99, &byte, 1), MUXORA_E_PARA);
    EXPECT_EQ(s.InputData(INPUT_STREAM, nullptr, 5), MUXORA_E_PARA);
    // A running source accepts a null header and another target format without complaint.
    EXPECT_EQ(s.SetMediaInfo(nullptr, SF_TS), MUXORA_OK);
    EXPECT_EQ(s.Stop(), MUXORA_OK);
    EXPECT_EQ(s.GetPercent(&percent), MUXORA_E_STOP);
    EXPECT_EQ(s.InputData(INPUT_STREAM, &byte, 1), MUXORA_E_STOP);
    EXPECT_EQ(s.InputData(INPUT_AUDIO_FRAME, &byte, 1), MUXORA_E_STOP);
    // None of the calls above, refused or not, may have sent a frame on.
    EXPECT_TRUE(run.packer.frames.empty());
}

TEST_P(EsStreamSources, AudioFramesGoOnAtOnceEvery40Ms) {
    SourceHarness run(Make(), SF_ELEMENTARY, GetParam());
    // Unrelated lengths and a constant filler byte: each call must come out as one frame of the
    // same length, with no framing looked for in the content.
    const size_t lengths[] = {1, 417, 3, 2000};
    for (size_t length : lengths) {
        std::vector<uint8_t> audio(length, 0x5A);
        ASSERT_EQ(run.source().InputData(INPUT_AUDIO_FRAME, audio.data(), static_cast<uint32_t>(length)),
                  MUXORA_OK);
    }
    // Counted before any stop, so a source that held back the last audio frame would fail here.
    ASSERT_EQ(run.packer.frames.size(), std::size(lengths));
    for (size_t i = 0; i < std::size(lengths); ++i) {
        const RecordedFrame& f = run.packer.frames[i];
        EXPECT_EQ(f.info.frameType, FRAME_AUDIO);
        EXPECT_EQ(f.info.timeStamp, 40u * i);
        EXPECT_FLOAT_EQ(f.info.frameInterval, 40.0f);
        EXPECT_EQ(f.data.size(), lengths[i]);
    }
    // The audio clock survives a restart.
    run.source().Stop();
    run.source().Start(0);
    const uint8_t more[2] = {1, 2};
    ASSERT_EQ(run.source().InputData(INPUT_AUDIO_FRAME, more, 2), MUXORA_OK);
    // Four frames took 0, 40, 80 and 120 ms, so the fifth is due at 160; a clock reset by the
    // restart would give 0.
    EXPECT_EQ(run.packer.frames.back().info.timeStamp, 160u);
}

// Checks the buffer limit to the byte. For H.264 the boundary takes 5 bytes and the body 2097147,
// together exactly 2 MiB, which must still be accepted; only the next byte overflows. The 0xFF
// filler contains no start code, so nothing can be cut and passed on to make room.
TEST_P(EsStreamSources, InputThatDoesNotFitIsRefused) {
    SourceHarness run(Make(), SF_ELEMENTARY, GetParam());
    ASSERT_EQ(run.Feed(Boundary()), MUXORA_OK);
    // No further boundary: everything stays in the 2 MiB input buffer.
    std::vector<uint8_t> body(EsStreamSource::kBufferSize - Boundary().size(), 0xFF);
    ASSERT_EQ(run.Feed(body), MUXORA_OK);
    const uint8_t one = 0xFF;
    EXPECT_EQ(run.source().InputData(INPUT_STREAM, &one, 1), MUXORA_E_OVERFLOW);
    // Before the first boundary nothing piles up.
    SourceHarness fresh(Make(), SF_ELEMENTARY, GetParam());
    uint32_t expected = GetParam() == VC_MPEG4 ? MUXORA_E_PRECONDITION : MUXORA_OK;
    // Three bodies come to nearly 6 MiB, so a source that stored bytes ahead of its first boundary
    // would overflow by the second round. The MPEG-4 source reports the absent boundary each time,
    // the others accept the bytes.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fresh.Feed(body), expected);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EsStreamSources, ::testing::Values(VC_H264, VC_MPEG4, VC_MPEG2));

TEST(EsStageFactories, BuildTheSourceForEachCodec) {
    const struct {
        uint32_t codec;
        // A predicate instead of a type, so that a case can also demand null, as the device and
        // MJPEG codecs do.
        bool (*is)(SourceParser*);
    } cases[] = {
        {VC_H264, [](SourceParser* p) { return dynamic_cast<H264EsSource*>(p) != nullptr; }},
        {VC_MPEG4, [](SourceParser* p) { return dynamic_cast<Mpeg4EsSource*>(p) != nullptr; }},
        {VC_MPEG2, [](SourceParser* p) { return dynamic_cast<Mpeg2EsSource*>(p) != nullptr; }},
        {VC_DEVICE, [](SourceParser* p) { return p == nullptr; }},
        {VC_MJPEG, [](SourceParser* p) { return p == nullptr; }},
    };
    for (const auto& c : cases) {
        // The factory hands over ownership; for the codecs without a source the pointer simply
        // holds null.
        std::unique_ptr<SourceParser> source(NewElementarySource(c.codec));
        EXPECT_TRUE(c.is(source.get())) << c.codec;
    }
    std::unique_ptr<SourceParser> records(NewFrameRecordSource());
    EXPECT_NE(dynamic_cast<FrameRecordSource*>(records.get()), nullptr);
    // The context's table reaches them by source format and codec.
    std::unique_ptr<SourceParser> bare(DefaultStageTable().makeParser(SF_ELEMENTARY, VC_MPEG4));
    EXPECT_NE(dynamic_cast<Mpeg4EsSource*>(bare.get()), nullptr);
    std::unique_ptr<SourceParser> framed(DefaultStageTable().makeParser(SF_FRAME_RECORDS, VC_H264));
    EXPECT_NE(dynamic_cast<FrameRecordSource*>(framed.get()), nullptr);
}

}  // namespace
}  // namespace muxora
