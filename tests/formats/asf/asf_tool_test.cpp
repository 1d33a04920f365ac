// The muxora tool with ASF files: .asf output by its extension, ASF input
// recognised by its Header Object, codecs from its stream properties.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "formats/asf/asf_test_support.h"
#include "support/peer_tools.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

// Converts each elementary stream to ASF and that ASF on to PS, probing after each leg. The codec
// line and the frame counts must be the same in both probes, so a loss on the way in or on the way
// out shows up separately.
TEST(AsfTool, ConvertsToAndFromAsf) {
    struct Case {
        const char* what;
        std::string input;
        const char* codecLine;
        const char* frames;
    } cases[] = {
        {"H.264", Mp4DataPath("x264_4slice.264"), "videoCodec 0x0100", "I 2, P 10, B 0"},
        {"MPEG-4 Part 2", Mp4DataPath("mpeg4.m4v"), "videoCodec 0x0003", "I 2, P 10, B 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchPath asf("tool.asf");
        ScratchPath ps("tool.ps");
        std::string summary = Tool("convert --quiet '" + c.input + "' '" + asf.str() + "'");
        EXPECT_TRUE(Has(summary, c.frames)) << summary;
        std::string probe = Tool("probe '" + asf.str() + "'");
        EXPECT_TRUE(Has(probe, "format: asf")) << probe;
        EXPECT_TRUE(Has(probe, c.codecLine)) << probe;
        EXPECT_TRUE(Has(probe, c.frames)) << probe;
        Tool("convert --quiet '" + asf.str() + "' '" + ps.str() + "'");
        std::string back = Tool("probe '" + ps.str() + "'");
        EXPECT_TRUE(Has(back, "format: ps")) << back;
        EXPECT_TRUE(Has(back, c.codecLine)) << back;
        EXPECT_TRUE(Has(back, c.frames)) << back;
    }
}

TEST(AsfTool, OnlyAsfNamesTheTarget) {
    ScratchPath wmv("tool.wmv");
    std::string out = Tool("convert --quiet '" + Mp4DataPath("x264_4slice.264") + "' '" + wmv.str() + "'", 2);
    EXPECT_TRUE(Has(out, "cannot tell the target format")) << out;
    Tool("convert --quiet --to asf '" + Mp4DataPath("x264_4slice.264") + "' '" + wmv.str() + "'");
    EXPECT_TRUE(ReadAsfFile(wmv.str()).ok);
}

// ASF carries G.711 and G.722: MPEG audio is left out, and said so.
// MPEG audio has a WAVE format tag: it goes in, every frame of it.
TEST(AsfTool, MpegAudioIsCarried) {
    ScratchPath asf("mp2.asf");
    const std::string input = std::string(MUXORA_TEST_DATA_DIR) + "/ts/h264_mp2.ts";
    const std::string probe = Tool("probe '" + input + "'");
    const size_t at = probe.find("audio ");
    ASSERT_NE(at, std::string::npos) << probe;
    const std::string audio = probe.substr(at, probe.find(',', at) - at);  // "audio N"
    const std::string out = Tool("convert --quiet '" + input + "' '" + asf.str() + "'");
    EXPECT_FALSE(Has(out, "left out")) << out;
    EXPECT_FALSE(Has(out, "not carried")) << out;
    EXPECT_TRUE(Has(out, "video 25")) << out;
    EXPECT_TRUE(Has(out, ", " + audio + ",")) << out;
    // Its audio comes first; a program stream takes audio only behind the
    // first I frame: that frame is dropped, the rest goes on.
    ScratchPath ps("mp2.ps");
    const std::string back = Tool("convert --quiet '" + asf.str() + "' '" + ps.str() + "'");
    EXPECT_TRUE(Has(back, "video 25")) << back;
    EXPECT_TRUE(Has(back, "not carried by the ps target: 1 audio frame\n")) << back;
}

// B-frame H.264 as ffmpeg copies it from an MP4 into ASF: length-prefixed
// units, the avcC behind the stream properties' BITMAPINFOHEADER.
class FfmpegAsf : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
        ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -t 2 "
                             "-c:v libx264 -preset ultrafast -bf 3 -g 25 -pix_fmt yuv420p '" +
                             mp4_.str() + "' && ffmpeg -v error -y -i '" + mp4_.str() +
                             "' -c copy '" + asf_.str() + "' 2>&1"),
                  0);
    }

    // "I a, P b, B c" of the source as ffprobe decodes it.
    std::string SourceFrameTypes() {
        std::string out;
        RunCommand("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" +
                       mp4_.str() + "'",
                   &out);
        std::map<std::string, int> n;
        for (const std::string& line : Lines(out)) ++n[line.substr(0, 1)];
        return "I " + std::to_string(n["I"]) + ", P " + std::to_string(n["P"]) + ", B " +
               std::to_string(n["B"]);
    }

    // ffmpeg's decoded pictures with their times, one "pts, md5" a line.
    static std::string FrameList(const std::string& path) {
        std::string out;
        RunCommand("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 - 2>&1 | grep -v '^#' | "
                   "awk -F, '{print $3 \",\" $6}'",
                   &out);
        return out;
    }

    ScratchPath mp4_{"copied.mp4"};
    ScratchPath asf_{"copied.asf"};
};

// The same frames copied into AVI are read by the same conversion.
TEST_F(FfmpegAsf, LengthPrefixedVideoGoesOnWithStartCodes) {
    const std::string types = SourceFrameTypes();
    ASSERT_NE(types.find("B 0"), 0u);
    ScratchPath avi("copied.avi");
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -i '" + mp4_.str() + "' -c copy '" + avi.str() + "' 2>&1"), 0);
    for (const std::string* copy : {&asf_.str(), &avi.str()}) {
        SCOPED_TRACE(*copy);
        std::string probe = Tool("probe '" + *copy + "'");
        EXPECT_TRUE(Has(probe, "frames: " + types)) << probe << types;
        ScratchPath ts("copied.ts");
        Tool("convert --quiet --plain '" + *copy + "' '" + ts.str() + "'");
        std::string out;
        EXPECT_EQ(RunCommand("ffprobe -v error -count_frames -select_streams v -show_entries "
                             "stream=nb_read_frames -of csv=p=0 '" + ts.str() + "' 2>&1", &out), 0);
        ASSERT_FALSE(Lines(out).empty());
        for (const std::string& line : Lines(out)) EXPECT_EQ(line, "50") << out;
        // The ASF's times are decode times: the pictures show at their
        // own times again, so ffmpeg's frame list is the source's.
        if (copy == &asf_.str()) {
            EXPECT_EQ(FrameList(ts.str()), FrameList(mp4_.str()));
        }
    }
}

// The legacy target leaves out the B frames its groups have no place for,
// and says so, from ASF as from the MP4 the ASF was copied from.
TEST_F(FfmpegAsf, BFramesTheLegacyTargetCannotHoldAreLeftOut) {
    ScratchPath fromMp4("from_mp4.legacy");
    ScratchPath fromAsf("from_asf.legacy");
    const std::string mp4 = Tool("convert --quiet '" + mp4_.str() + "' '" + fromMp4.str() + "'");
    const std::string asf = Tool("convert --quiet '" + asf_.str() + "' '" + fromAsf.str() + "'");
    ASSERT_TRUE(Has(mp4, "not carried by the legacy target: ")) << mp4;
    const std::string told = mp4.substr(mp4.find("not carried"));
    EXPECT_TRUE(Has(asf, told)) << asf;
    const std::string counts = mp4.substr(mp4.find("video "), mp4.find(", audio") - mp4.find("video "));
    EXPECT_TRUE(Has(asf, counts)) << asf << counts;
}

}  // namespace
}  // namespace muxora::testing
