/*
 * Builds FrameInfo records from a zeroed value, so a field that is not passed in reads as zero; an
 * audio record therefore has no picture size.
 */
#include "support/frame_infos.h"

namespace muxora::testing {

FrameInfo VideoInfo(uint32_t type, uint32_t timeStamp, uint32_t width, uint32_t height,
                    float interval) {
    FrameInfo info{};
    info.frameType = type;
    info.timeStamp = timeStamp;
    info.width = width;
    info.height = height;
    info.frameInterval = interval;
    return info;
}

FrameInfo AudioInfo(uint32_t timeStamp, float interval) {
    FrameInfo info{};
    info.frameType = FRAME_AUDIO;
    info.timeStamp = timeStamp;
    info.frameInterval = interval;
    return info;
}

}  // namespace muxora::testing
