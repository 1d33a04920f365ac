// RTP packet structures of this family, written and read side by side: the
// RFC 3550 fixed header with its padding and header extension, the payload
// type tables, and the device descriptors carried in the header extension of
// the private packets (payload type 112).
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"
#include "core/byte_io.h"
#include "core/device_descriptors.h"
#include "core/read_result.h"

namespace muxora {

constexpr uint32_t kRtpHeaderSize = 12;
constexpr uint32_t kRtpSsrc = 0x0000007B;
// Largest packet, headers and padding included.
constexpr uint32_t kRtpPacketCapacity = 8192;

constexpr uint32_t kRtpPayloadVideo = 96;
constexpr uint32_t kRtpPayloadPrivate = 112;
constexpr uint32_t kRtpPayloadDeviceVideo = 113;

constexpr uint8_t kRtpFlagPadding = 0x20;
constexpr uint8_t kRtpFlagExtension = 0x10;

// Fixed header; byte 0 carries the extension bit for payload type 112 only.
void WriteRtpHeader(ByteWriter& w, uint32_t payloadType, bool marker, uint16_t sequence,
                    uint32_t timeStamp);
// Pads a packet of `length` bytes to a multiple of 4 (RFC 3550 padding, the
// last byte holding the count); the buffer must have 3 bytes of room.
// Returns the padded length.
uint32_t PadRtpPacket(uint8_t* packet, uint32_t length);
constexpr uint32_t PaddedRtpLength(uint32_t length) { return (length + 3u) & ~3u; }

// What a received packet's fixed header, padding and extension say.
struct RtpPacketView {
    uint32_t payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timeStamp = 0;
    bool extension = false;
    uint32_t headerSize = 0;      // 12 + CSRC list
    uint32_t paddingCount = 0;    // 0 without the padding bit
    uint32_t payloadEnd = 0;      // where the padding begins
    // Header extension (extension bit, payload type other than 112).
    uint32_t extensionProfile = 0;
    const uint8_t* extensionData = nullptr;
    uint32_t extensionSize = 0;
    uint32_t payloadStart = 0;
};

// Reads the fixed header, the padding count and (for payload types other
// than 112) the header extension of a packet of at least 12 bytes; kResync
// when the packet is shorter than its header, padding or extension says.
ReadResult ReadRtpHeader(const uint8_t* packet, uint32_t length, RtpPacketView* view);

// Audio payload types and clocks by audio codec.
struct RtpAudioPayload {
    uint16_t audioCodec;
    uint8_t payloadType;
    uint8_t clockKHz;
};
// Null for an audio codec that RTP does not carry here.
const RtpAudioPayload* FindRtpAudioPayload(uint32_t audioCodec);
// The RTP clock of the payload in Hz: AAC counts its samples (RFC 3640,
// 3.3: the clock is the sampling rate, the stream header's), the others at
// their payload's fixed rate; AAC of no known rate at 8 kHz.
uint32_t RtpAudioClockRate(const RtpAudioPayload& payload, uint32_t sampleRate);
// Milliseconds to ticks of that clock and back, rounded, modulo 2^32.
uint32_t RtpAudioTicks(uint32_t ms, uint32_t clockRate);
uint32_t RtpAudioMs(uint32_t ticks, uint32_t clockRate);

// ---- Device descriptors ---------------------------------------------------

// Tags, the company mark and the layouts: core/device_descriptors.h. The
// private packets carry the device time and video descriptors, 16 bytes each.
constexpr uint32_t kDescriptorSize = kVideoDescriptorSize;
static_assert(kDeviceTimeDescriptorSize == kVideoDescriptorSize, "one size for both");

// Profile values of the private packets' extension headers.
constexpr uint32_t kPrivateTypeDeviceTime = 1;
constexpr uint32_t kPrivateTypeVideo = 2;

// Video descriptor (tag 0x42) in its RTP form (kRtpVideoForm); read back
// with ReadVideoDescriptorBody.
void WriteRtpVideoDescriptor(ByteWriter& w, const FrameInfo& info);

}  // namespace muxora
