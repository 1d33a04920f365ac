/*
 * Turns RTP header fields, padding and timestamps into bytes and back, so that packing and parsing
 * share one layout. A packet is written header first and padded last, since padding sets a bit in
 * the header's first byte. Reading goes the other way: fixed header, padding, then the extension
 * within what the padding leaves. Nothing here keeps state; sequence numbers and buffers belong to
 * the caller.
 */
#include "formats/rtp/rtp_structures.h"

namespace muxora {

namespace {

constexpr uint8_t kRtpVersion2 = 0x80;

// Looked up by codec only: several codecs share type 98 or 103, so a payload type alone does not
// name its codec.
constexpr RtpAudioPayload kAudioPayloads[] = {
    {AC_G711U, 0, 8},   {AC_G711A, 8, 8},   {AC_MPEG, 14, 90}, {0x1011, 98, 8},
    {0x1012, 98, 8},    {0x1013, 98, 8},    {AC_G722, 98, 8},  {0x7260, 103, 8},
    {0x7261, 103, 8},   {0x7262, 102, 8},   {AC_AAC, 104, 8},
};

}  // namespace

void WriteRtpHeader(ByteWriter& w, uint32_t payloadType, bool marker, uint16_t sequence,
                    uint32_t timeStamp) {
    uint32_t first = kRtpVersion2;
    if (payloadType == kRtpPayloadPrivate) first |= kRtpFlagExtension;
    w.U8(first);
    w.U8((marker ? 0x80u : 0u) | (payloadType & 0x7F));
    w.U16BE(sequence);
    w.U32BE(timeStamp);
    w.U32BE(kRtpSsrc);
}

// A length of 13 becomes 16 with the tail 0, 0, 3; a multiple of 4 returns unchanged, its padding
// bit untouched.
uint32_t PadRtpPacket(uint8_t* packet, uint32_t length) {
    uint32_t padded = PaddedRtpLength(length);
    uint32_t count = padded - length;
    if (count == 0) return length;
    for (uint32_t i = length; i < padded; ++i) packet[i] = 0;
    packet[padded - 1] = static_cast<uint8_t>(count);
    packet[0] = static_cast<uint8_t>(packet[0] | kRtpFlagPadding);
    return padded;
}

ReadResult ReadRtpHeader(const uint8_t* packet, uint32_t length, RtpPacketView* view) {
    RtpPacketView v;
    ByteReader r(packet, length);
    uint32_t first = r.U8();
    uint32_t second = r.U8();
    v.payloadType = second & 0x7F;
    v.marker = (second >> 7) != 0;
    v.sequence = static_cast<uint16_t>(r.U16BE());
    v.timeStamp = r.U32BE();
    v.extension = (first & kRtpFlagExtension) != 0;
    v.headerSize = kRtpHeaderSize + 4 * (first & 0x0F);
    *view = v;
    // The view is stored before this check, so the caller gets the header fields even with
    // kResync.
    if (!r.ok() || length < v.headerSize) return ReadResult::kResync;

    v.payloadEnd = length;
    if (first & kRtpFlagPadding) {
        v.paddingCount = packet[length - 1];
        // Keeps payloadEnd from falling below headerSize, which would wrap the unsigned size given
        // to the extension reader.
        if (v.paddingCount > length - v.headerSize) {
            *view = v;
            return ReadResult::kResync;
        }
        v.payloadEnd = length - v.paddingCount;
    }
    v.payloadStart = v.headerSize;
    // For type 112 payloadStart stays at the header's end, so the private type and length words
    // remain in the payload.
    if (v.extension && v.payloadType != kRtpPayloadPrivate) {
        ByteReader ext(packet + v.headerSize, v.payloadEnd - v.headerSize);
        v.extensionProfile = ext.U16BE();
        uint32_t size = 4 * ext.U16BE();
        v.extensionData = ext.Take(size);
        if (!ext.ok()) {
            *view = v;
            return ReadResult::kResync;
        }
        v.extensionSize = size;
        v.payloadStart = v.headerSize + 4 + size;
    }
    *view = v;
    return ReadResult::kOk;
}

const RtpAudioPayload* FindRtpAudioPayload(uint32_t audioCodec) {
    for (const RtpAudioPayload& p : kAudioPayloads) {
        if (p.audioCodec == audioCodec) return &p;
    }
    return nullptr;
}

uint32_t RtpAudioClockRate(const RtpAudioPayload& payload, uint32_t sampleRate) {
    if (payload.audioCodec == AC_AAC && sampleRate != 0) return sampleRate;
    return payload.clockKHz * 1000u;
}

uint32_t RtpAudioTicks(uint32_t ms, uint32_t clockRate) {
    // The 64-bit product cannot overflow, and adding 500 rounds to nearest: 7 ms at 44100 Hz is
    // 308.7, giving 309 ticks.
    return static_cast<uint32_t>((uint64_t{ms} * clockRate + 500) / 1000);
}

uint32_t RtpAudioMs(uint32_t ticks, uint32_t clockRate) {
    return clockRate != 0
               ? static_cast<uint32_t>((uint64_t{ticks} * 1000 + clockRate / 2) / clockRate)
               : 0;
}

// Frame interval in 90 kHz ticks, truncated; 0 for a negative or absurd value.
static uint32_t IntervalTicks(float ms) {
    float ticks = ms * 90.0f;
    // The negated comparison also catches NaN; 40 ms passes and gives 3600.
    if (!(ticks >= 0.0f) || ticks >= 16777216.0f) return 0;  // the field holds 24 bits
    return static_cast<uint32_t>(ticks);
}

void WriteRtpVideoDescriptor(ByteWriter& w, const FrameInfo& info) {
    WriteVideoDescriptor(w,
                         VideoDescriptorOf(info, info.descriptorVersion, info.videoAttribute,
                                           IntervalTicks(info.frameInterval)),
                         kRtpVideoForm);
}

}  // namespace muxora
