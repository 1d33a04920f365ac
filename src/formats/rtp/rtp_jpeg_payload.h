// Motion JPEG RTP payloads (RFC 2435): the main header, the quantization
// table header of Q 128 to 255, and the fragments, rebuilt into a JPEG
// frame behind the header of rtp_jpeg_header.h. The picture size and the
// tables last sent are kept for the frames that leave them out.
#pragma once

#include <cstdint>

#include "formats/rtp/rtp_jpeg_header.h"
#include "formats/rtp/rtp_video_frame.h"

namespace muxora {

class RtpJpegPayload {
public:
    // Adds one packet's payload to the frame; *complete when the packet had
    // the marker bit and the frame now ends in EOI.
    uint32_t Take(const uint8_t* payload, uint32_t n, bool marker, RtpVideoFrame* frame,
                  bool* complete);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    uint32_t ReadTables(const uint8_t*& data, uint32_t& n);

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint8_t luma_[kJpegTableSize] = {};
    uint8_t chroma_[kJpegTableSize] = {};
    bool tablesHeld_ = false;
};

}  // namespace muxora
