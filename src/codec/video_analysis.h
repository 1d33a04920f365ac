// Picture size, frame rate, interlace and coding type of one coded video
// frame, for the parsers that fill a FrameInfo from frames they find.
#pragma once

#include <cstddef>
#include <cstdint>

namespace muxora {

// Coding types as AnalyzeVideoFrame reports them (callers map them to
// FRAME_I, FRAME_P, FRAME_B).
enum AnalysisFrameType : uint16_t {
    ANALYSIS_FRAME_B = 1,
    ANALYSIS_FRAME_P = 2,
    ANALYSIS_FRAME_I = 3,
};

struct VideoFrameAnalysis {
    uint16_t width;
    uint16_t height;
    uint16_t frameType;   // AnalysisFrameType
    uint16_t interlaced;  // 1 for field coding
    float frameRate;      // frames per second
};
static_assert(sizeof(VideoFrameAnalysis) == 12, "VideoFrameAnalysis is 12 bytes");

// Writes only the fields the frame carries: the caller clears the record
// once and keeps what earlier frames gave. videoCodec is a VC_ code;
// VC_H264, VC_MPEG4, VC_MJPEG and VC_DEVICE are understood, others give
// MUXORA_E_SUPPORT. MUXORA_OK once the coding type is known.
uint32_t AnalyzeVideoFrame(uint32_t videoCodec, const uint8_t* data, size_t length,
                           VideoFrameAnalysis* result);

}  // namespace muxora
