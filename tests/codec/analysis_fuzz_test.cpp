// Every analysis function fed random, truncated and damaged headers: no
// read outside the buffer (the sanitizer build checks every access, since
// each case lives in an exact-size heap block) and only answers from the
// functions' own ranges.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ZTLMuxora.h"
#include "codec/bit_reader.h"
#include "codec/h264_analysis.h"
#include "codec/h264_test_streams.h"
#include "codec/mpeg4_analysis.h"
#include "codec/mpeg4_test_streams.h"
#include "codec/start_code.h"
#include "codec/video_analysis.h"

namespace muxora {
namespace {

using namespace muxora::estest;

// Real headers to damage: they reach deeper into the readers than noise.
std::vector<std::vector<uint8_t>> Seeds() {
    SpsFields high;
    high.profileIdc = 100;
    high.scalingMatrix = true;
    high.vui = high.timing = high.aspectRatio = true;
    SpsFields poc;
    poc.picOrderCntType = 1;
    poc.pocCycle = 5;
    poc.frameMbsOnly = false;
    VolFields vol;
    vol.controlParameters = vol.vbv = vol.layerIdentifier = true;
    std::vector<uint8_t> access = AudUnit();
    Append(access, SpsUnit(high));
    Append(access, PpsUnit());
    Append(access, SliceUnit(SliceFields{}));
    std::vector<uint8_t> visual = VosUnit();
    Append(visual, VolUnit(vol));
    Append(visual, VopUnit(1));
    return {SpsUnit(high), SpsUnit(poc), access, visual, VolUnit(VolFields{}), SliceUnit(SliceFields{})};
}

std::vector<uint8_t> MakeCase(std::mt19937& rng, const std::vector<std::vector<uint8_t>>& seeds) {
    std::vector<uint8_t> b;
    switch (rng() % 3) {
        case 0: {  // noise, rich in zeros and ones
            b.resize(rng() % 48);
            for (uint8_t& x : b) x = rng() % 3 ? static_cast<uint8_t>(rng() % 4) : static_cast<uint8_t>(rng());
            break;
        }
        case 1: {  // a real header cut short
            const auto& seed = seeds[rng() % seeds.size()];
            b.assign(seed.begin(), seed.begin() + rng() % (seed.size() + 1));
            break;
        }
        default: {  // a real header with a few bits flipped
            b = seeds[rng() % seeds.size()];
            for (int flips = 1 + rng() % 4; flips > 0; --flips) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
            break;
        }
    }
    if (!b.empty() && rng() % 4 == 0) {  // force a start code at the front
        static const uint8_t kCodes[][5] = {{0, 0, 0, 1, 0x67}, {0, 0, 1, 0x20, 0}, {0, 0, 0, 1, 0x41}};
        const uint8_t* code = kCodes[rng() % 3];
        for (size_t i = 0; i < 5 && i < b.size(); ++i) b[i] = code[i];
    }
    return b;
}

TEST(AnalysisRobustness, RandomAndTruncatedInput) {
    std::mt19937 rng(5150);
    const auto seeds = Seeds();
    const uint32_t codecs[] = {VC_H264, VC_MPEG4, VC_MJPEG, VC_DEVICE, VC_MPEG2};
    for (int round = 0; round < 200000; ++round) {
        const std::vector<uint8_t> heap = MakeCase(rng, seeds);
        // An exact-size copy on the heap, so that every byte past it is poisoned.
        std::unique_ptr<uint8_t[]> owned(new uint8_t[heap.size() ? heap.size() : 1]);
        std::copy(heap.begin(), heap.end(), owned.get());
        const uint8_t* d = owned.get();
        const size_t n = heap.size();

        BitReader r(d, n);
        r.ReadBits(1 + rng() % 32);
        r.ReadUe();
        r.ReadSe();
        r.SkipBits(rng() % 64);
        ASSERT_LE(r.BitsLeft(), 8 * n);

        ASSERT_LT(FindStartCode3(d, n), static_cast<ptrdiff_t>(n));
        ASSERT_LT(FindStartCode4(d, n), static_cast<ptrdiff_t>(n));
        std::vector<uint8_t> copy = heap;
        ASSERT_LE(StripEmulationPrevention(copy.data(), copy.size()), n / 3);

        ASSERT_LE(ClassifyH264Nal(d, n), NAL_CLASS_AUD);
        H264SpsInfo sps;
        ParseH264Sps(d, n, &sps);
        H264PictureSize size;
        ParseH264SpsBasic(d, n, &size);
        ASSERT_LE(ParseH264SliceType(d, n), H264_SLICE_B);
        Mpeg4VolInfo vol;
        if (ParseMpeg4Vol(d, n, &vol)) {
            ASSERT_GE(vol.width, 32u);
            ASSERT_GT(vol.frameIntervalMs, 0.0f);
        }
        for (uint32_t codec : codecs) {
            VideoFrameAnalysis a{};
            uint32_t result = AnalyzeVideoFrame(codec, d, n, &a);
            ASSERT_TRUE(result == MUXORA_OK || result == MUXORA_E_PARA || result == MUXORA_E_SUPPORT) << result;
            ASSERT_LE(a.frameType, ANALYSIS_FRAME_I);
            if (result == MUXORA_OK) {
                ASSERT_NE(a.frameType, 0);
            }
        }
    }
}

}  // namespace
}  // namespace muxora
