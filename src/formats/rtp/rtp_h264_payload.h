// H.264 RTP payloads (RFC 6184) into an Annex B frame: single NAL unit
// packets, STAP-A aggregates and FU-A fragments; SEI and access unit
// delimiters are left out.
#pragma once

#include <cstdint>

#include "formats/rtp/rtp_video_frame.h"

namespace muxora {

// Adds one packet's payload (at least one byte) to the frame. With
// `dropNalHeaders` (the device extension's value is set) the NAL unit
// headers stay out of the frame and their coding type goes to
// frame->nalKind instead. A damaged aggregate or fragment clears the frame
// and is no error; a frame that outgrows its buffer is. The frame marks
// where its last whole NAL unit ends: an FU-A run counts once its end
// fragment has come.
uint32_t TakeH264Payload(const uint8_t* payload, uint32_t n, bool dropNalHeaders,
                         RtpVideoFrame* frame);

}  // namespace muxora
