// Files of RTP packets, framed as in RFC 4571: every packet preceded by its
// length as a 16-bit big-endian number. Such a file begins with the
// packer's 40-byte header record, framed like a packet, unless it was
// written plain.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "ZTLMuxora.h"
#include "detect.h"

namespace muxora::tool {

// Recognises a framed file; the source header is the framed header record
// or, without one, the codecs the payload types and payloads show.
bool SniffRtpFile(const uint8_t* data, size_t size, Detection* out);

// Writes the length in front of one packet (or of the header record).
bool WriteRtpFrameLength(FILE* out, uint32_t length);

// Hands every framed packet after `offset` to the transform, one packet a
// call. Packets the parser refuses (frames before the first I frame, payload
// types it does not carry) are passed over; a failure of the transform
// itself ends the run.
uint32_t FeedFramedRtp(MUXORA_HANDLE handle, const std::string& path, uint32_t offset,
                       uint64_t* bytesIn);

// The same walk with any receiver of one packet a call (probe hands the
// packets to a parser directly); `deliver` answers as InputData does.
using PacketSink = uint32_t (*)(void* user, const uint8_t* packet, uint32_t length);
uint32_t ForEachFramedPacket(const std::string& path, uint32_t offset, uint64_t* bytesIn,
                             PacketSink deliver, void* user);

}  // namespace muxora::tool
