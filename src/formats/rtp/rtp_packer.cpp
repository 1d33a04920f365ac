/*
 * Turns encoded frames into RTP packets and writes each one to the output buffer as a separate
 * record. SetMediaInfo supplies the codecs and the pack size, and each input frame then takes a
 * path chosen by its type: H.264 by NAL unit, other video and private data by cutting, audio
 * whole. The paths meet in SendPacket, which numbers the packet from one of three running
 * counters, so packets must be sent in stream order. An error ends the frame at once, and packets
 * finished before it are not taken back.
 */
#include "formats/rtp/rtp_packer.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "codec/h264_analysis.h"
#include "codec/start_code.h"
#include "formats/rtp/rtp_structures.h"

namespace muxora {

namespace {

constexpr uint32_t kFuIndicatorType = 28;  // FU-A, RFC 6184 5.8
constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;

// Payload room of one packet, prefix included (the buffer size is a multiple
// of 4, so the padding of a packet that fits fits too).
constexpr uint32_t kMaxPayload = kRtpPacketCapacity - kRtpHeaderSize;
// FU indicator and FU header, one byte each.
constexpr uint32_t kFuPrefix = 2;
constexpr uint32_t kMpegAudioPrefix = 4;

// Sizes outside 512 to 8192 are replaced, not clamped: 511 and 8193 both give 5120.
uint32_t RtpPackSize(uint32_t packSize) {
    return (packSize >= 512 && packSize <= 8192) ? packSize : 5120;
}

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

RtpPacker::RtpPacker() : PackerBase(kRtpPacketCapacity) { UseHeaderRecord(); }

RtpPacker::~RtpPacker() {
    Stop();
    Release();
}

// The caller must supply at least MUXORA_HEADER_SIZE readable bytes. The system format in them is
// overwritten in the copy.
uint32_t RtpPacker::SetMediaInfo(const void* header, uint32_t packSize) {
    if (header == nullptr) return MUXORA_E_PARA;
    std::memcpy(&header_, header, MUXORA_HEADER_SIZE);
    header_.systemFormat = SF_RTP;
    packSize_ = RtpPackSize(packSize);
    return MUXORA_OK;
}

uint32_t RtpPacker::OpenTargetFile(const char* path) {
    return path == nullptr ? MUXORA_E_PARA : MUXORA_E_SUPPORT;
}

uint32_t RtpPacker::SwitchTargetFile(const char* path) {
    return path == nullptr ? MUXORA_E_PARA : MUXORA_E_SUPPORT;
}

uint32_t RtpPacker::Stop() {
    StopOutput();
    // The next run numbers its packets from 0 again in all three streams.
    videoSequence_ = audioSequence_ = privateSequence_ = 0;
    return MUXORA_OK;
}

// Leaves the pack size and the sequence counters alone, so a running stream continues its
// numbering under the new header.
uint32_t RtpPacker::UpdateMediaInfo(const void* header) {
    if (header == nullptr) return MUXORA_E_PARA;
    std::memcpy(&header_, header, MUXORA_HEADER_SIZE);
    header_.systemFormat = SF_RTP;
    return MUXORA_OK;
}

uint32_t RtpPacker::InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) {
    return InputFrameWithCodes(data, length, info, nullptr);
}

uint32_t RtpPacker::InputFrameWithCodes(const uint8_t* data, uint32_t length, FrameInfo* info,
                                        const StartCodeRecord* codes) {
    if (state_ != STAGE_RUNNING) return MUXORA_E_STOP;
    // Null data is accepted with length 0; a private frame of that kind becomes one packet without
    // payload.
    if (info == nullptr || (data == nullptr && length != 0)) return MUXORA_E_PARA;
    if (!out_.allocated()) return MUXORA_E_PRECONDITION;
    if (header_.videoCodec == VC_DEVICE && info->videoCodec == VC_DEVICE) {
        return MUXORA_E_SUPPORT;
    }
    descriptorVersion_ = info->descriptorVersion;
    videoAttribute_ = info->videoAttribute;
    // Milliseconds to the 90 kHz clock, kept modulo 2^32: 47721859 ms gives 4294967310, which is
    // sent as 14.
    uint32_t timeStamp90 = static_cast<uint32_t>(uint64_t{info->timeStamp} * 90);

    switch (info->frameType) {
        case FRAME_I: {
            uint32_t rc = SendPrivatePackets(*info);
            if (rc != MUXORA_OK) return rc;
            return SendVideo(data, length, timeStamp90, codes);
        }
        case FRAME_P:
        case FRAME_B:
            return SendVideo(data, length, timeStamp90, codes);
        case FRAME_AUDIO:
            // Audio gets the time in milliseconds because its clock rate depends on the codec.
            return SendAudio(data, length, info->timeStamp);
        default:
            return SendCut(data, length, kRtpPayloadPrivate, timeStamp90, OUTPUT_PRIVATE);
    }
}

// Returns the number before the increment; 65535 is followed by 0. Payload types other than video
// and private share the audio counter.
uint16_t RtpPacker::NextSequence(uint32_t payloadType) {
    uint16_t* counter = &audioSequence_;
    if (payloadType == kRtpPayloadVideo) counter = &videoSequence_;
    if (payloadType == kRtpPayloadPrivate) counter = &privateSequence_;
    return (*counter)++;
}

uint32_t RtpPacker::SendPacket(const Packet& p) {
    uint32_t length = kRtpHeaderSize + p.prefixLength + p.payloadLength;
    // The size check and the reservation come before NextSequence, so a packet refused by either
    // leaves no gap in the numbering.
    if (PaddedRtpLength(length) > kRtpPacketCapacity) return MUXORA_E_OVERFLOW;
    out_.Begin(p.dataType);
    uint8_t* packet = out_.Reserve(PaddedRtpLength(length));
    if (packet == nullptr) return MUXORA_E_OVERFLOW;
    // The writer covers only the unpadded length; the reserved bytes behind it are left to
    // PadRtpPacket.
    ByteWriter w(packet, length);
    WriteRtpHeader(w, p.payloadType, p.marker, NextSequence(p.payloadType), p.timeStamp);
    w.Bytes(p.prefix, p.prefixLength);
    w.Bytes(p.payload, p.payloadLength);
    PadRtpPacket(packet, length);
    return out_.Finish();
}

uint32_t RtpPacker::SendPrivatePackets(const FrameInfo& info) {
    uint32_t timeStamp90 = static_cast<uint32_t>(uint64_t{info.timeStamp} * 90);
    uint8_t body[4 + kDescriptorSize];
    for (uint32_t profile : {kPrivateTypeDeviceTime, kPrivateTypeVideo}) {
        ByteWriter w(body, sizeof body);
        w.U16BE(profile);
        w.U16BE(kDescriptorSize / 4);  // words after the length field
        if (profile == kPrivateTypeDeviceTime) {
            WriteDeviceTimeDescriptor(w, DeviceTimeOf(info, 1));
        } else {
            WriteRtpVideoDescriptor(w, info);
        }
        // Numbered by the private counter but recorded as OUTPUT_VIDEO, unlike private frames,
        // which go out as OUTPUT_PRIVATE.
        uint32_t rc = SendPacket({kRtpPayloadPrivate, true, timeStamp90, OUTPUT_VIDEO, nullptr, 0,
                                  body, static_cast<uint32_t>(w.size())});
        if (rc != MUXORA_OK) return rc;
    }
    return MUXORA_OK;
}

uint32_t RtpPacker::SendVideo(const uint8_t* data, uint32_t length, uint32_t timeStamp90,
                             const StartCodeRecord* codes) {
    switch (header_.videoCodec) {
        case VC_H264:
        case VC_DEVICE:
            return SendH264(data, length, timeStamp90, codes);
        case VC_MPEG4:
            return SendCut(data, length, kRtpPayloadVideo, timeStamp90, OUTPUT_VIDEO);
        default:
            return MUXORA_E_SUPPORT;
    }
}

// NAL units are split at both start code lengths; the zero in front of a
// 00 00 01 belongs to a four-byte start code.
uint32_t RtpPacker::SendH264(const uint8_t* data, uint32_t length, uint32_t timeStamp90,
                            const StartCodeRecord* codes) {
    if (length < 4) return MUXORA_E_PRECONDITION;
    uint32_t pos = H264StartCodeLength(data, length);
    if (pos == 0) return MUXORA_E_SUPPORT;
    const uint8_t* unit = nullptr;  // the NAL unit waiting to be sent
    uint32_t unitLength = 0;
    StartCodeWalk walk(data, length, codes);
    // Each unit is held back until the next one is found, since only the last may carry the
    // marker. For 00 00 00 01 67 42 00 00 00 01 68 CE, pos starts at 4 and the next code is found
    // at 7; the zero at 6 is dropped, leaving 67 42. The second pass finds no code, sends 67 42
    // without the marker and holds 68 CE. Then pos is 15, past the length of 12, and the loop
    // ends.
    while (pos <= length) {
        ptrdiff_t found = walk.Next3(pos);
        uint32_t code = found < 0 ? length : static_cast<uint32_t>(found);
        uint32_t end = code;
        if (code < length && end > pos && data[end - 1] == 0) --end;
        // Start codes with nothing between them yield no unit.
        if (end > pos) {
            if (unit != nullptr) {
                uint32_t rc = SendNalUnit(unit, unitLength, false, timeStamp90);
                if (rc != MUXORA_OK) return rc;
            }
            unit = data + pos;
            unitLength = end - pos;
        }
        pos = code + 3;
    }
    if (unit == nullptr) return MUXORA_OK;
    return SendNalUnit(unit, unitLength, true, timeStamp90);
}

uint32_t RtpPacker::SendNalUnit(const uint8_t* nal, uint32_t length, bool last,
                                uint32_t timeStamp90) {
    if (length <= Min(packSize_, kMaxPayload)) {
        return SendPacket({kRtpPayloadVideo, last, timeStamp90, OUTPUT_VIDEO, nullptr, 0, nal,
                           length});
    }
    uint32_t fragment = Min(packSize_, kMaxPayload - kFuPrefix);
    uint8_t h = nal[0];
    // The NAL header byte is not sent itself but spread over these two. For 0x65 the first
    // fragment has 7C 85, the middle ones 7C 05 and the last 7C 45.
    uint8_t fu[kFuPrefix] = {static_cast<uint8_t>((h & 0xE0) | kFuIndicatorType),
                             static_cast<uint8_t>(kFuStart | (h & 0x1F))};
    const uint8_t* p = nal + 1;
    uint32_t left = length - 1;
    // The first fragment carries one byte less. With a fragment size of 5120, a unit of 12000
    // bytes goes out as 5119, 5120 and 1760 bytes after its header byte.
    uint32_t part = fragment - 1;
    for (bool first = true;; first = false) {
        // FU-A does not allow start and end in one packet. A unit that gets here is longer than a
        // fragment, so the first pass leaves bytes over and the subtraction below cannot wrap.
        bool end = !first && left <= part;
        if (end) fu[1] = static_cast<uint8_t>(kFuEnd | (h & 0x1F));
        uint32_t rc = SendPacket({kRtpPayloadVideo, end && last, timeStamp90, OUTPUT_VIDEO, fu,
                                  kFuPrefix, p, Min(part, left)});
        if (rc != MUXORA_OK || end) return rc;
        p += part;
        left -= part;
        // Later fragments do not carry the forbidden bit.
        fu[0] = static_cast<uint8_t>((h & 0x60) | kFuIndicatorType);
        fu[1] = static_cast<uint8_t>(h & 0x1F);
        part = fragment;
    }
}

uint32_t RtpPacker::SendCut(const uint8_t* data, uint32_t length, uint32_t payloadType,
                            uint32_t timeStamp, uint32_t dataType) {
    uint32_t piece = Min(packSize_, kMaxPayload);
    uint32_t offset = 0;
    // The body runs once even for length 0, giving one empty packet with the marker. With a piece
    // of 5120, 10240 bytes make exactly two packets, the second marked.
    do {
        uint32_t n = Min(piece, length - offset);
        bool last = offset + n == length;
        uint32_t rc = SendPacket({payloadType, last, timeStamp, dataType, nullptr, 0,
                                  data + offset, n});
        if (rc != MUXORA_OK) return rc;
        offset += n;
    } while (offset < length);
    return MUXORA_OK;
}

uint32_t RtpPacker::SendAudio(const uint8_t* data, uint32_t length, uint32_t timeStampMs) {
    const RtpAudioPayload* payload = FindRtpAudioPayload(header_.audioCodec);
    if (payload == nullptr) return MUXORA_E_SUPPORT;
    const uint32_t timeStamp =
        RtpAudioTicks(timeStampMs, RtpAudioClockRate(*payload, header_.audioSampleRate));
    // MPEG audio header of RFC 2250: no fragmentation, offset 0. AAC: the
    // AU-headers-length 16 and one AU header, AU-size (13 bits) and
    // AU-Index 0 (RFC 3640, 3.2.1).
    uint8_t prefix[kMpegAudioPrefix] = {0, 0, 0, 0};
    bool prefixed = header_.audioCodec == AC_MPEG;
    if (header_.audioCodec == AC_AAC) {
        // AU-size has 13 bits, so 8191 bytes is the longest AAC frame it can describe.
        if (length > 0x1FFF) return MUXORA_E_PARA;
        PutU16BE(prefix, 16);
        // The shift leaves the three index bits zero: 100 bytes are written as 0x0320.
        PutU16BE(prefix + 2, static_cast<uint16_t>(length << 3));
        prefixed = true;
    }
    // The pack size plays no part here; a frame too long for one packet fails with
    // MUXORA_E_OVERFLOW instead of being split.
    return SendPacket({payload->payloadType, true, timeStamp, OUTPUT_AUDIO,
                       prefixed ? prefix : nullptr, prefixed ? kMpegAudioPrefix : 0, data, length});
}

}  // namespace muxora
