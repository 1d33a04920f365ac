// Program stream to MP4 and back through whole transforms of the public
// interface, in file mode: every picture comes back whole, once.
#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "formats/mp4/mp4_test_support.h"
#include "formats/ps/ps_parser.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

// The pictures PsParser hands on of a program stream.
std::vector<RecordedFrame> ParseProgramStreamVideo(const Bytes& stream, uint32_t videoCodec) {
    std::vector<RecordedFrame> video;
    for (RecordedFrame& f : ParseProgramStream(stream, PsTestHeader(videoCodec, AC_G711A), SF_MP4)) {
        if (f.info.frameType != FRAME_AUDIO) video.push_back(std::move(f));
    }
    return video;
}

// The NAL units that make the picture: parameter sets and delimiters left
// out, since a key frame gets its parameter sets from avcC on the way back.
std::vector<Bytes> PictureUnits(const Bytes& frame) {
    std::vector<Bytes> units;
    for (const Bytes& u : NalUnits(frame)) {
        uint32_t type = u[0] & 0x1F;
        if (type != 7 && type != 8 && type != 9) units.push_back(u);
    }
    return units;
}

struct TripCase {
    const char* what;
    uint32_t videoCodec;
    std::vector<TestFrame> frames;
};

TEST(Mp4RoundTrip, ProgramStreamToMp4AndBack) {
    std::vector<TripCase> cases = {
        {"H.264, several slices after three-byte start codes", VC_H264, H264Fixture("x264_4slice")},
        {"H.264, one slice a picture", VC_H264, H264Fixture("h264_nob")},
        {"H.264 with B frames", VC_H264, H264Fixture("h264_b")},
        {"MPEG-4 Part 2", VC_MPEG4, SplitMpeg4Frames(ReadTestData("mp4/mpeg4.m4v"))},
        // mp4v of object type 0x61; the frames keep their own headers.
        {"MPEG-2 video with B frames", VC_MPEG2, SplitMpeg2Frames(ReadTestData("es/mpeg2_25fps.m2v"))},
    };
    for (const TripCase& c : cases) {
        SCOPED_TRACE(c.what);
        MediaInfoHeader psHeader = PsTestHeader(c.videoCodec, AC_G711A);
        std::vector<InputFrameRecord> input;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            uint32_t ms = 40 * c.frames[i].presentation;
            input.push_back({VideoFrameInfo(c.frames[i].type, static_cast<uint32_t>(i), ms), c.frames[i].data});
            input.push_back({AudioFrameInfo(ms), Pattern(320, static_cast<uint32_t>(i))});
        }
        ScratchPath psFile("source.ps");
        ScratchPath mp4File("middle.mp4");
        Bytes ps = PackProgramStream(psHeader, input);
        WriteWholeFile(psFile.str(), ps);
        std::vector<RecordedFrame> original = ParseProgramStreamVideo(ps, c.videoCodec);
        ASSERT_EQ(original.size(), c.frames.size());

        ConvertFile(psHeader, SF_MP4, psFile.str(), mp4File.c_str());
        MediaInfoHeader mp4Header = psHeader;
        mp4Header.systemFormat = SF_MP4;
        Bytes back = ConvertFile(mp4Header, SF_PS, mp4File.str(), nullptr);
        std::vector<RecordedFrame> result = ParseProgramStreamVideo(back, c.videoCodec);

        ASSERT_EQ(result.size(), original.size());
        for (size_t i = 0; i < original.size(); ++i) {
            EXPECT_EQ(result[i].info.frameType, original[i].info.frameType) << "frame " << i;
            if (c.videoCodec == VC_H264) {
                EXPECT_EQ(PictureUnits(result[i].data), PictureUnits(original[i].data)) << "frame " << i;
                EXPECT_EQ(GetU32BE(result[i].data.data()), 1u) << "four-byte start code";
            } else {
                EXPECT_EQ(result[i].data, original[i].data) << "frame " << i;
            }
        }
    }
}

}  // namespace
}  // namespace muxora::testing
