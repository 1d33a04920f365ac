// Every source fed random and damaged streams in random pieces and with
// random data types: no crash, no sanitizer report, only the sources' own
// result codes, and whole frames of known types within the frame buffer.

#include <gtest/gtest.h>

#include <random>
#include <vector>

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

struct FuzzCase {
    uint32_t systemFormat;
    uint32_t videoCodec;
    const char* fixture;
};

// The system format is tested first because the frame record case also carries `VC_H264` and would
// otherwise get the bare H.264 source.
SourceParser* MakeSource(const FuzzCase& c) {
    if (c.systemFormat == SF_FRAME_RECORDS) return new FrameRecordSource;
    if (c.videoCodec == VC_H264) return new H264EsSource;
    if (c.videoCodec == VC_MPEG4) return new Mpeg4EsSource;
    return new Mpeg2EsSource;
}

// A stretch of a real stream with some bytes damaged, or noise.
std::vector<uint8_t> Piece(std::mt19937& rng, const std::vector<uint8_t>& stream) {
    // `stream` must not be empty, since its size is used as a divisor below. About one piece in
    // three is noise of 0 to 63 bytes, so empty input occurs as well.
    std::vector<uint8_t> b;
    if (rng() % 3 == 0) {
        b.resize(rng() % 64);
        // About half of the noise bytes are drawn from 0 to 2, which makes start codes such as 0,
        // 0, 1 far more frequent than even noise would.
        for (uint8_t& x : b) x = rng() % 2 ? static_cast<uint8_t>(rng() % 3) : static_cast<uint8_t>(rng());
        return b;
    }
    size_t from = rng() % stream.size();
    size_t n = 1 + rng() % 700;
    // Cuts the stretch at the end of the stream. At the last byte, for example, `n` becomes 1, so
    // a stretch is never empty and the `rng() % b.size()` below has a valid divisor.
    if (n > stream.size() - from) n = stream.size() - from;
    b.assign(stream.begin() + from, stream.begin() + from + n);
    // Zero to two single-bit flips: the stretch stays close enough to a real stream to get past
    // the first checks of a source.
    for (int flips = rng() % 3; flips > 0; --flips) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
    return b;
}

class EsRobustness : public ::testing::TestWithParam<FuzzCase> {};

TEST_P(EsRobustness, RandomPiecesTypesAndStops) {
    const FuzzCase& c = GetParam();
    const std::vector<uint8_t> stream = ReadEsData(c.fixture);
    ASSERT_FALSE(stream.empty());
    // `INPUT_STREAM` fills three of the nine places, so roughly a third of the calls feed the
    // stream itself.
    const uint32_t types[] = {INPUT_STREAM, INPUT_STREAM, INPUT_STREAM, INPUT_FRAME_PAYLOAD,
                              INPUT_FRAME_RECORD, INPUT_AUDIO_RECORD, INPUT_AUDIO_FRAME, 3, 77};
    // `MUXORA_E_STOP` is left out on purpose of the accepted results: every stop inside the loop
    // is followed at once by a start, so no input call should meet a stopped source.
    const uint32_t codes[] = {MUXORA_OK, MUXORA_E_SUPPORT, MUXORA_E_PARA, MUXORA_E_PRECONDITION,
                              MUXORA_E_OVERFLOW};
    // The seed depends only on the case, so a failing run repeats with the same pieces, types and
    // stops.
    std::mt19937 rng(c.videoCodec * 31 + c.systemFormat);
    SourceHarness run(MakeSource(c), c.systemFormat, c.videoCodec);
    size_t videoFrames = 0;
    for (int call = 0; call < 60000; ++call) {
        const std::vector<uint8_t> heap = Piece(rng, stream);
        // Each piece lies in its own heap block of exactly its length, so a sanitizer sees a read
        // one byte past the end. The block is freed after the call, which also exposes a source
        // that keeps the pointer. An empty piece gets one byte, so its pointer is valid while its
        // length is 0.
        std::unique_ptr<uint8_t[]> owned(new uint8_t[heap.size() ? heap.size() : 1]);
        std::copy(heap.begin(), heap.end(), owned.get());
        uint32_t type = types[rng() % std::size(types)];
        uint32_t result = run.source().InputData(type, owned.get(), static_cast<uint32_t>(heap.size()));
        ASSERT_NE(std::find(std::begin(codes), std::end(codes), result), std::end(codes)) << result;
        // Comes up about 120 times in 60000 calls, with whatever the source holds at that moment.
        // Frames delivered by this stop are checked by the loop below.
        if (rng() % 500 == 0) {
            ASSERT_EQ(run.source().Stop(), MUXORA_OK);
            ASSERT_EQ(run.source().Start(0), MUXORA_OK);
        }
        for (const RecordedFrame& f : run.packer.frames) {
            ASSERT_LE(f.info.frameType, FRAME_AUDIO);
            ASSERT_LE(f.data.size(), EsStreamSource::kBufferSize);
            if (f.info.frameType != FRAME_AUDIO) ++videoFrames;
        }
        // Clearing after each call keeps the recording small and has every frame checked and
        // counted once.
        run.packer.frames.clear();
    }
    ASSERT_EQ(run.source().Stop(), MUXORA_OK);
    // The damaged stream still reached the paths that cut and deliver pictures.
    EXPECT_GT(videoFrames, 100u);
}

INSTANTIATE_TEST_SUITE_P(Sources, EsRobustness,
                         ::testing::Values(FuzzCase{SF_ELEMENTARY, VC_H264, "h264_bframes_aud.264"},
                                           FuzzCase{SF_ELEMENTARY, VC_MPEG4, "mpeg4_bframes.m4v"},
                                           FuzzCase{SF_ELEMENTARY, VC_MPEG2, "mpeg2_25fps.m2v"},
                                           FuzzCase{SF_FRAME_RECORDS, VC_H264, "h264_baseline.264"}));

}  // namespace
}  // namespace muxora
