// Program stream and transport stream to ASF and back through whole
// transforms of the public interface, in file mode: every frame comes back
// once, whole, with its type and time.
#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "formats/asf/asf_parser.h"
#include "formats/asf/asf_test_support.h"
#include "formats/ps/ps_parser.h"
#include "formats/ts/ts_test_util.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

struct Streams {
    std::vector<const RecordedFrame*> video, audio;
};

Streams Split(const std::vector<RecordedFrame>& frames) {
    Streams s;
    for (const RecordedFrame& f : frames) (f.info.frameType == FRAME_AUDIO ? s.audio : s.video).push_back(&f);
    return s;
}

// ASF times count from the first frame of the file; a packer that makes
// times of its own is checked without them.
void ExpectSameFrames(const std::vector<RecordedFrame>& original,
                      const std::vector<RecordedFrame>& result, bool times = true) {
    Streams a = Split(original), b = Split(result);
    ASSERT_FALSE(original.empty());
    const uint32_t start = original.front().info.timeStamp;
    ASSERT_EQ(b.video.size(), a.video.size());
    ASSERT_EQ(b.audio.size(), a.audio.size());
    for (size_t i = 0; i < a.video.size(); ++i) {
        EXPECT_EQ(b.video[i]->info.frameType, a.video[i]->info.frameType) << "video " << i;
        if (times) {
            EXPECT_EQ(b.video[i]->info.timeStamp, a.video[i]->info.timeStamp - start) << "video " << i;
        }
        EXPECT_EQ(b.video[i]->data, a.video[i]->data) << "video " << i;
    }
    for (size_t i = 0; i < a.audio.size(); ++i) {
        if (times) {
            EXPECT_EQ(b.audio[i]->info.timeStamp, a.audio[i]->info.timeStamp - start) << "audio " << i;
        }
        EXPECT_EQ(b.audio[i]->data, a.audio[i]->data) << "audio " << i;
    }
}

struct TripCase {
    const char* what;
    uint32_t videoCodec;
    std::vector<TestFrame> frames;
};

std::vector<TripCase> Cases() {
    return {
        {"H.264 with B frames", VC_H264, H264Fixture("h264_b")},
        {"H.264, several slices", VC_H264, H264Fixture("x264_4slice")},
        {"MPEG-4 Part 2", VC_MPEG4, SplitMpeg4Frames(ReadTestData("mp4/mpeg4.m4v"))},
    };
}

// A G.711 frame beside each picture, and a second of audio after the last.
std::vector<InputFrameRecord> Frames(const TripCase& c) {
    std::vector<InputFrameRecord> input;
    uint32_t last = 0;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        uint32_t ms = 1000 + 40 * c.frames[i].presentation;
        last = std::max(last, ms);
        input.push_back({VideoFrameInfo(c.frames[i].type, static_cast<uint32_t>(i), ms), c.frames[i].data});
        input.push_back({AudioFrameInfo(1000 + 40 * static_cast<uint32_t>(i)), Pattern(320, static_cast<uint32_t>(i))});
    }
    for (uint32_t i = 0; i < 25; ++i) {
        input.push_back({AudioFrameInfo(1000 + 40 * static_cast<uint32_t>(c.frames.size() + i)),
                         Pattern(320, 1000 + i)});
    }
    return input;
}

MediaInfoHeader DescribeAsf(const std::string& path) {
    MediaInfoHeader h{};
    EXPECT_EQ(AsfParser::DescribeFile(path.c_str(), &h), MUXORA_OK);
    return h;
}

TEST(AsfRoundTrip, ProgramStreamToAsfAndBack) {
    for (const TripCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        MediaInfoHeader psHeader = PsTestHeader(c.videoCodec, AC_G711A);
        ScratchPath psFile("source.ps");
        ScratchPath asfFile("middle.asf");
        Bytes ps = PackProgramStream(psHeader, Frames(c));
        WriteWholeFile(psFile.str(), ps);
        std::vector<RecordedFrame> original = ParseProgramStream(ps, PsTestHeader(c.videoCodec, AC_G711A), SF_ASF);
        ASSERT_EQ(Split(original).video.size(), c.frames.size());

        ConvertFile(psHeader, SF_ASF, psFile.str(), asfFile.c_str());
        MediaInfoHeader asfHeader = DescribeAsf(asfFile.str());
        EXPECT_EQ(asfHeader.videoCodec, c.videoCodec);
        EXPECT_EQ(asfHeader.audioCodec, AC_G711A);
        Bytes back = ConvertFile(asfHeader, SF_PS, asfFile.str(), nullptr);
        ExpectSameFrames(original, ParseProgramStream(back, PsTestHeader(c.videoCodec, AC_G711A), SF_ASF));
    }
}

// Transport stream to ASF in stream mode, ASF back in file mode.
TEST(AsfRoundTrip, TransportStreamToAsfAndBack) {
    for (const TripCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        std::vector<RecordedFrame> source;
        for (const InputFrameRecord& f : Frames(c)) source.push_back({f.info, f.bytes});
        Bytes ts = PackTs(source, c.videoCodec, AC_G711A);
        ScratchPath asfFile("middle.asf");
        std::vector<RecordedFrame> original = ParseTs(ts);
        ASSERT_EQ(Split(original).video.size(), c.frames.size());

        // The transport stream parser reads a stream, not a file.
        MediaInfoHeader tsHeader = PsTestHeader(c.videoCodec, AC_G711A);
        tsHeader.systemFormat = SF_TS;
        ConvertStream(tsHeader, SF_ASF, ts, asfFile.c_str());
        RecordingPacker middle;
        ASSERT_EQ(ParseAsfFile(asfFile.str(), &middle), MUXORA_OK);
        ExpectSameFrames(original, middle.frames);
        // The transport stream packer times B frames by its own clock.
        MediaInfoHeader asfHeader = DescribeAsf(asfFile.str());
        Bytes back = ConvertFile(asfHeader, SF_TS, asfFile.str(), nullptr);
        ExpectSameFrames(original, ParseTs(back), false);
    }
}

}  // namespace
}  // namespace muxora::testing
