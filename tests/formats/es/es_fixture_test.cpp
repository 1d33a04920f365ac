// The sources against streams made by a real encoder: the frames they cut
// must be the pictures the encoder's own tools list, whatever the pieces.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/es/es_source_harness.h"
#include "formats/es/h264_es_source.h"
#include "formats/es/mpeg2_es_source.h"
#include "formats/es/mpeg4_es_source.h"

namespace muxora {
namespace {

using namespace muxora::testing;
using namespace muxora::estest;

struct FixtureCase {
    const char* file;
    uint32_t videoCodec;
    // Each picture's place in display order, in stream order (from the
    // encoder's own tools: ffprobe's decoded frames by packet position).
    const int* displayRank;
    double periodMs;
    float intervalMs;
};

constexpr int kInOrder[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int kH264Bframes[10] = {0, 3, 1, 2, 4, 5, 6, 7, 9, 8};
constexpr int kMpeg4Bframes[10] = {0, 2, 1, 4, 3, 6, 5, 8, 7, 9};
constexpr int kMpeg2Bframes[10] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};

SourceParser* NewSource(uint32_t videoCodec) {
    if (videoCodec == VC_H264) return new H264EsSource;
    if (videoCodec == VC_MPEG4) return new Mpeg4EsSource;
    return new Mpeg2EsSource;
}

class EsFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(EsFixture, DeliversTheListedPicturesForAnyPieceSize) {
    const FixtureCase& c = GetParam();
    const std::vector<uint8_t> stream = ReadEsData(c.file);
    const std::vector<ListedPicture> pictures = ReadFrameList(c.file);
    ASSERT_FALSE(stream.empty());
    ASSERT_GE(pictures.size(), 6u);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{0}}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        SourceHarness run(NewSource(c.videoCodec), SF_ELEMENTARY, c.videoCodec);
        // Pieces shorter than a start code come before the first boundary
        // is complete, which the MPEG-4 source answers as a precondition.
        bool early = c.videoCodec == VC_MPEG4 && piece > 0 && piece < 4;
        ASSERT_EQ(run.Feed(stream, piece), early ? MUXORA_E_PRECONDITION : MUXORA_OK);
        ASSERT_EQ(run.source().Stop(), MUXORA_OK);
        // The last picture is delivered at Stop; no byte is lost or doubled.
        ASSERT_EQ(run.packer.frames.size(), pictures.size());
        EXPECT_EQ(Joined(run.packer), stream);
        for (size_t i = 0; i < pictures.size(); ++i) {
            const RecordedFrame& f = run.packer.frames[i];
            SCOPED_TRACE("picture " + std::to_string(i));
            EXPECT_EQ(f.data.size(), pictures[i].size);
            EXPECT_EQ(f.info.frameType, pictures[i].frameType);
            EXPECT_EQ(f.info.frameNumber, i);
            // Presentation times on the exact frame period.
            EXPECT_EQ(f.info.timeStamp, static_cast<uint32_t>(std::llround(c.displayRank[i] * c.periodMs)));
            EXPECT_FLOAT_EQ(f.info.frameInterval, c.intervalMs);
            EXPECT_EQ(f.info.width, 96u);
            EXPECT_EQ(f.info.height, 64u);
            EXPECT_EQ(f.info.interlaced, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EsFixture,
    ::testing::Values(FixtureCase{"h264_baseline.264", VC_H264, kInOrder, 40.0, 40.0f},
                      FixtureCase{"h264_bframes_aud.264", VC_H264, kH264Bframes, 40.0, 40.0f},
                      FixtureCase{"mpeg4_bframes.m4v", VC_MPEG4, kMpeg4Bframes, 40.0, 40.0f},
                      FixtureCase{"mpeg2_25fps.m2v", VC_MPEG2, kMpeg2Bframes, 40.0, 40.0f},
                      FixtureCase{"mpeg2_30fps.m2v", VC_MPEG2, kInOrder, 1000.0 / 30.0, 1000.0f / 30.0f}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
        std::string name = info.param.file;
        for (char& ch : name) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

}  // namespace
}  // namespace muxora
