// Program stream and transport stream to AVI and back through whole
// transforms of the public interface, AVI always read in file mode: every
// picture and every audio frame comes back once, with its type and time.
#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "formats/avi/avi_test_support.h"
#include "formats/mp4/mp4_test_support.h"
#include "formats/ps/ps_parser.h"
#include "formats/ts/ts_test_util.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

// The NAL units that make the picture (delimiters left out).
std::vector<Bytes> PictureUnits(const Bytes& frame) {
    // NalUnits yields units without their start code, so the low five bits of the first byte are
    // the H.264 unit type, and type 9 is the access unit delimiter. With those dropped on both
    // sides, a delimiter that only one container carries does not count as a difference.
    std::vector<Bytes> units;
    for (const Bytes& u : NalUnits(frame)) {
        if ((u[0] & 0x1F) != 9) units.push_back(u);
    }
    return units;
}

// Compares two parser recordings pairwise in the order the frames were handed on, video and audio
// apart, so a changed interleaving of the two passes. A failed ASSERT leaves only this function;
// the calling loop goes on with its next case.
void ExpectSameFrames(const std::vector<RecordedFrame>& original, const std::vector<RecordedFrame>& result,
                      uint32_t videoCodec) {
    std::vector<RecordedFrame> v0 = VideoFrames(original), v1 = VideoFrames(result);
    std::vector<RecordedFrame> a0 = AudioFrames(original), a1 = AudioFrames(result);
    ASSERT_EQ(v1.size(), v0.size());
    // Two empty recordings would have equal sizes and pass without a single comparison.
    ASSERT_FALSE(v0.empty());
    for (size_t i = 0; i < v0.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v1[i].info.frameType, v0[i].info.frameType);
        // Only the distance from the first frame counts, so a constant shift is allowed: 0, 120,
        // 40 matches 1000, 1120, 1040.
        EXPECT_EQ(v1[i].info.timeStamp - v1[0].info.timeStamp, v0[i].info.timeStamp - v0[0].info.timeStamp);
        // H.264 is compared unit by unit, since a start code may come back with a different
        // length; other codecs must match byte for byte.
        if (videoCodec == VC_H264) {
            EXPECT_EQ(PictureUnits(v1[i].data), PictureUnits(v0[i].data));
        } else {
            EXPECT_EQ(v1[i].data, v0[i].data);
        }
    }
    ASSERT_EQ(a1.size(), a0.size());
    ASSERT_FALSE(a0.empty());
    for (size_t i = 0; i < a0.size(); ++i) {
        EXPECT_EQ(a1[i].data, a0[i].data) << "audio " << i;
        EXPECT_EQ(a1[i].info.timeStamp - a1[0].info.timeStamp, a0[i].info.timeStamp - a0[0].info.timeStamp)
            << "audio " << i;
    }
}

struct TripCase {
    const char* what;
    uint32_t videoCodec;
    std::vector<TestFrame> frames;
};

std::vector<TripCase> TripCases() {
    return {
        {"H.264, several slices after three-byte start codes", VC_H264, H264Fixture("x264_4slice")},
        {"H.264 with B frames", VC_H264, H264Fixture("h264_b")},
        {"MPEG-4 Part 2", VC_MPEG4, SplitMpeg4Frames(ReadTestData("mp4/mpeg4.m4v"))},
    };
}

std::vector<InputFrameRecord> TripInput(const TripCase& c) {
    std::vector<InputFrameRecord> input;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        // Frames are listed in decoding order but stamped by presentation: a frame at index 1 with
        // presentation 3 gets 120 ms, while the audio beside it gets 40 ms.
        uint32_t ms = 40 * c.frames[i].presentation;
        input.push_back({VideoFrameInfo(c.frames[i].type, static_cast<uint32_t>(i), ms), c.frames[i].data});
        // 320 bytes of G.711 at 8000 bytes a second last 40 ms, one video frame period.
        input.push_back({AudioFrameInfo(40 * static_cast<uint32_t>(i)), Pattern(320, static_cast<uint32_t>(i))});
    }
    return input;
}

TEST(AviRoundTrip, ProgramStreamToAviAndBack) {
    for (const TripCase& c : TripCases()) {
        SCOPED_TRACE(c.what);
        MediaInfoHeader psHeader = PsTestHeader(c.videoCodec, AC_G711A);
        ScratchPath psFile("source.ps");
        ScratchPath aviFile("middle.avi");
        Bytes ps = PackProgramStream(psHeader, TripInput(c));
        WriteWholeFile(psFile.str(), ps);
        // The reference is the parsed source stream, not the input list, so both sides of the
        // comparison have been through the same packer and parser.
        std::vector<RecordedFrame> original = ParseProgramStream(ps, PsTestHeader(c.videoCodec, AC_G711A), SF_AVI);
        ASSERT_EQ(VideoFrames(original).size(), c.frames.size());

        ConvertFile(psHeader, SF_AVI, psFile.str(), aviFile.c_str());
        MediaInfoHeader aviHeader = psHeader;
        aviHeader.systemFormat = SF_AVI;
        Bytes back = ConvertFile(aviHeader, SF_PS, aviFile.str(), nullptr);
        ExpectSameFrames(original, ParseProgramStream(back, PsTestHeader(c.videoCodec, AC_G711A), SF_AVI), c.videoCodec);
    }
}

TEST(AviRoundTrip, TransportStreamToAviAndBack) {
    for (const TripCase& c : TripCases()) {
        SCOPED_TRACE(c.what);
        std::vector<RecordedFrame> frames;
        for (InputFrameRecord& r : TripInput(c)) frames.push_back({r.info, r.bytes});
        Bytes ts = PackTs(frames, c.videoCodec, AC_G711A);
        ScratchPath aviFile("middle.avi");
        std::vector<RecordedFrame> original = ParseTs(ts);
        ASSERT_EQ(VideoFrames(original).size(), c.frames.size());

        MediaInfoHeader tsHeader = PsTestHeader(c.videoCodec, AC_G711A);
        tsHeader.systemFormat = SF_TS;
        // The transport stream goes in from memory, but the way back starts from the AVI file on
        // disk, so aviFile must outlive both conversions.
        ConvertStream(tsHeader, SF_AVI, ts, aviFile.c_str());
        MediaInfoHeader aviHeader = tsHeader;
        aviHeader.systemFormat = SF_AVI;
        Bytes back = ConvertFile(aviHeader, SF_TS, aviFile.str(), nullptr);
        ExpectSameFrames(original, ParseTs(back), c.videoCodec);
    }
}

}  // namespace
}  // namespace muxora::testing
