// FrameInfo records as the packer tests hand them in: a picture of a type,
// time and size, or an audio frame.
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"

namespace muxora::testing {

FrameInfo VideoInfo(uint32_t type, uint32_t timeStamp, uint32_t width = 176,
                    uint32_t height = 144, float interval = 40.0f);
FrameInfo AudioInfo(uint32_t timeStamp, float interval = 40.0f);

}  // namespace muxora::testing
