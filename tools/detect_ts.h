// Detection of MPEG-2 transport streams for the muxora tool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "detect.h"

namespace muxora::tool {

// Sync bytes every 188 bytes; the codecs and audio parameters from the PMT.
// Streams of 192- or 204-byte packets are taken, with a note that they
// cannot be read.
bool SniffTransportStream(const uint8_t* data, size_t size, Detection* out);

}  // namespace muxora::tool
