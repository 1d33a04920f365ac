// Helpers of the MP4 tests: frame lists from elementary streams, output
// capture, box lookup by path, and running the parser on a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZTLMuxora.h"
#include "core/stage.h"
#include "formats/mp4/mp4_box.h"
#include "formats/ps/ps_test_util.h"
#include "support/frame_infos.h"
#include "support/peer_tools.h"
#include "support/test_stages.h"

namespace muxora::testing {

using Bytes = std::vector<uint8_t>;

struct TestFrame {
    Bytes data;
    uint32_t type = FRAME_P;
    uint32_t presentation = 0;  // position in presentation order
};

void WriteWholeFile(const std::string& path, const Bytes& bytes);
std::string Mp4DataPath(const std::string& name);

// The access units of an H.264 fixture with its .frames list: the
// program stream fixtures ("h264_b", "h264_nob") or ours ("x264_4slice").
std::vector<TestFrame> H264Fixture(const std::string& name);
// MPEG-4 Part 2 cut so that each frame ends with one VOP; headers in front
// of a VOP belong to its frame.
std::vector<TestFrame> SplitMpeg4Frames(const Bytes& stream);
// MPEG-2 video cut before each sequence, GOP or picture header that
// follows a picture; presentation from the GOP's temporal_reference.
std::vector<TestFrame> SplitMpeg2Frames(const Bytes& stream);
// `count` pictures of ffmpeg's test source (176x144) as MPEG-2 video with
// up to `bFrames` B frames in a row, cut into frames.
std::vector<TestFrame> MakeMpeg2Frames(int count, int bFrames);
// JPEG pictures of ffmpeg's test source, each an I frame.
std::vector<TestFrame> MjpegFrames(int count);
// The NAL units of an Annex B frame without their start codes (either length).
std::vector<Bytes> NalUnits(const Bytes& frame);
// Its slice units (types 1 and 5): what the picture is made of, without
// delimiters, parameter sets and SEI.
std::vector<Bytes> Slices(const Bytes& frame);

// A frame of a peer test's file, by its presentation time.
struct TimedFrame {
    Bytes data;
    uint32_t type;
    uint32_t stamp;  // ms
};

// A file the peer tests write and ffprobe reads back.
struct PeerCase {
    const char* what;
    const char* fixture;  // H.264 fixture
    uint32_t videoCodec;  // VC_H264, VC_MPEG4, VC_MJPEG or VC_MPEG2
    uint32_t audioCodec;  // AC_NONE, AC_AAC (8000 Hz mono), AC_MPEG (22050 Hz mono) or G.711
    const char* videoName;  // ffprobe codec names, "" for none
    const char* audioName;
};

// The case's pictures (in decode order, 40 ms apart) and audio frames (AAC
// of 1024 samples, G.711 in 40 ms frames), video then audio, from `startMs`
// on; the video's count and length and the audio's length in seconds.
struct PeerFrames {
    std::vector<TimedFrame> frames;
    uint32_t videoFrames = 0;
    double seconds = 0, audioSeconds = 0;
};
PeerFrames MakePeerFrames(const PeerCase& c, uint32_t startMs);

// The body of the box at a path such as "moov/trak/mdia/minf/stbl/stts";
// `nth` picks among equal siblings at the first level that repeats
// ("trak"). Empty when absent.
Bytes FindBoxBody(const Bytes& file, const std::string& path, int nth = 0);
// The whole box (header included) at a path.
Bytes FindBox(const Bytes& file, const std::string& path, int nth = 0);
// u32 big-endian words of a box body from a byte offset.
std::vector<uint32_t> Words(const Bytes& body, size_t from);


// Feeds frames stamped `step` ms apart in presentation order into a
// packer; returns the first failure.
uint32_t FeedFrames(TargetPacker& packer, const std::vector<TestFrame>& frames,
                    uint32_t firstStamp = 0, uint32_t step = 40);

// Runs one file-mode transform through the exports to its end; the
// callback output (header record left out) when no target file is named.
Bytes ConvertFile(const MediaInfoHeader& source, uint32_t target, const std::string& input,
                  const char* output);
// A stream-mode transform into a target file, for sources read only that
// way (the transport stream parser reads no files of its own).
void ConvertStream(const MediaInfoHeader& source, uint32_t target, const Bytes& input,
                   const char* output);

// Opens a file with `parser` connected to `sink`, polls the percent until
// 100 or an error, stops, and returns OpenSourceFile's answer;
// `percentResult` gets the last percent call's answer and `percents` every
// percent seen.
uint32_t RunFileParser(SourceParser& parser, const std::string& path, RecordingPacker* sink,
                       uint32_t* percentResult = nullptr, std::vector<uint32_t>* percents = nullptr);

// Opens a file with a real Mp4Parser connected to `sink`, waits until it
// has read everything (percent 100) or failed, stops it, and returns the
// OpenSourceFile result; `percentResult` gets GetPercent's last answer.
uint32_t ParseMp4File(const std::string& path, RecordingPacker* sink,
                      uint32_t* percentResult = nullptr, uint32_t videoCodec = VC_H264);

}  // namespace muxora::testing

namespace muxora::testing {

// Offsets of the boxes along a path ("moov/trak/mdia/mdhd"), outermost
// first; empty when the path is not found. `nth` as for FindBoxBody.
struct BoxSpan {
    size_t start;
    size_t size;
};
std::vector<BoxSpan> BoxChain(const Bytes& file, const std::string& path, int nth = 0);
// Replaces the box at a path by other bytes and corrects the sizes of the
// boxes around it. False when the path is not found.
bool ReplaceBox(Bytes* file, const std::string& path, const Bytes& replacement, int nth = 0);

}  // namespace muxora::testing
