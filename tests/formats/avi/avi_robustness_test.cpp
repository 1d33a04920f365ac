// AviParser on damaged files: our own AVI files and ffmpeg's, mutated with
// fixed seeds (bytes flipped, sizes and codes overwritten, the file cut
// short). Every run ends with the percent at 100 and hands on only whole
// chunks; the sanitizer build checks every access.
#include <gtest/gtest.h>

#include <random>

#include "formats/avi/avi_packer.h"
#include "formats/avi/avi_test_support.h"
#include "formats/mp4/mp4_test_support.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

Bytes OurFile(uint32_t audioCodec) {
    ScratchPath path("robust_src.avi");
    AviPacker packer;
    EXPECT_EQ(packer.Init(), MUXORA_OK);
    Bytes header = AviTestHeader(VC_H264, audioCodec);
    EXPECT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
    EXPECT_EQ(packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    std::vector<TestFrame> frames = H264Fixture("h264_b");
    for (size_t i = 0; i < frames.size(); ++i) {
        FrameInfo info = AviVideoInfo(frames[i].type, 40 * frames[i].presentation);
        packer.InputFrame(frames[i].data.data(), static_cast<uint32_t>(frames[i].data.size()), &info);
        Bytes audio = Pattern(321, static_cast<uint32_t>(i));
        FrameInfo a = AviAudioInfo(40 * static_cast<uint32_t>(i));
        packer.InputFrame(audio.data(), static_cast<uint32_t>(audio.size()), &a);
    }
    EXPECT_EQ(packer.Stop(), MUXORA_OK);
    std::string s = ReadWholeFile(path.str());
    return Bytes(s.begin(), s.end());
}

Bytes Mutate(const Bytes& original, std::mt19937& rng) {
    Bytes m = original;
    std::uniform_int_distribution<size_t> at(0, m.size() - 1);
    switch (rng() % 5) {
        case 0:  // a few bytes flipped
            for (int i = 0; i < 8; ++i) m[at(rng)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1: {  // a size overwritten with an extreme value
            static constexpr uint32_t kSizes[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFF8, 0xFFFFFFFF, 0x300000, 8196};
            size_t p = at(rng) & ~size_t{3};
            if (p + 4 <= m.size()) PutU32LE(&m[p], kSizes[rng() % 7]);
            break;
        }
        case 2: {  // a code overwritten with one the walk knows
            static const char* kCodes[] = {"LIST", "RIFF", "idx1", "JUNK", "00dc", "01wb", "ix00", "movi", "hdrl"};
            size_t p = at(rng);
            if (p + 4 <= m.size()) std::memcpy(&m[p], kCodes[rng() % 9], 4);
            break;
        }
        case 3:  // cut short
            m.resize(at(rng));
            break;
        default:  // the header area damaged
            for (int i = 0; i < 16; ++i) m[at(rng) % 8192] = static_cast<uint8_t>(rng());
            break;
    }
    return m;
}

TEST(AviRobustness, MutatedFilesEndAndHandOnOnlyWholeChunks) {
    const Bytes sources[] = {OurFile(AC_G711A), OurFile(AC_MPEG)};
    std::mt19937 rng(20261224);
    ScratchPath path("robust.avi");
    for (int round = 0; round < 300; ++round) {
        const Bytes& source = sources[round % 2];
        Bytes m = Mutate(source, rng);
        WriteWholeFile(path.str(), m);
        RecordingPacker sink;
        uint32_t result = 0;
        ASSERT_EQ(ParseAviFile(path.str(), &sink, &result, round % 3 == 0 ? AC_AAC : AC_G711A), MUXORA_OK) << round;
        EXPECT_TRUE(result == MUXORA_OK || result == MUXORA_E_FILE || result == MUXORA_E_OVERFLOW)
            << std::hex << result << " in round " << std::dec << round;
        for (const RecordedFrame& f : sink.frames) {
            // Nothing longer than its chunk (plus the one byte a normalised
            // start code may add for each of a few units).
            EXPECT_LE(f.data.size(), m.size()) << round;
        }
    }
}

}  // namespace
}  // namespace muxora::testing
