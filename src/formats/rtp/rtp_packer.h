// RTP target: every frame becomes a run of RTP packets, each handed to the
// callback as a record of its own. H.264 goes by NAL unit (single NAL unit
// packets and FU-A, RFC 6184), MPEG-4 Part 2 and private data by plain
// cutting, audio as one packet per frame; two private packets carrying the
// device time and video descriptors precede every I frame.
#pragma once

#include <cstdint>

#include "core/packer_base.h"

namespace muxora {

class RtpPacker final : public PackerBase {
public:
    RtpPacker();
    ~RtpPacker() override;

    uint32_t SetMediaInfo(const void* header, uint32_t packSize) override;
    // No target file: MUXORA_E_PARA for a null path, else MUXORA_E_SUPPORT.
    uint32_t OpenTargetFile(const char* path) override;
    uint32_t SwitchTargetFile(const char* path) override;
    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override;
    uint32_t InputFrameWithCodes(const uint8_t* data, uint32_t length, FrameInfo* info,
                                 const StartCodeRecord* codes) override;
    uint32_t Stop() override;
    uint32_t UpdateMediaInfo(const void* header) override;

private:
    // One packet: RTP header, an optional short prefix (FU-A bytes, MPEG
    // audio header), the payload, padding to a multiple of 4.
    struct Packet {
        uint32_t payloadType;
        bool marker;
        uint32_t timeStamp;
        uint32_t dataType;
        const uint8_t* prefix;
        uint32_t prefixLength;
        const uint8_t* payload;
        uint32_t payloadLength;
    };
    uint32_t SendPacket(const Packet& packet);
    uint16_t NextSequence(uint32_t payloadType);

    uint32_t SendPrivatePackets(const FrameInfo& info);
    uint32_t SendVideo(const uint8_t* data, uint32_t length, uint32_t timeStamp90,
                       const StartCodeRecord* codes);
    uint32_t SendH264(const uint8_t* data, uint32_t length, uint32_t timeStamp90,
                      const StartCodeRecord* codes);
    uint32_t SendNalUnit(const uint8_t* nal, uint32_t length, bool last, uint32_t timeStamp90);
    uint32_t SendCut(const uint8_t* data, uint32_t length, uint32_t payloadType,
                     uint32_t timeStamp, uint32_t dataType);
    uint32_t SendAudio(const uint8_t* data, uint32_t length, uint32_t timeStampMs);

    uint32_t packSize_ = 5120;
    uint16_t videoSequence_ = 0;
    uint16_t audioSequence_ = 0;
    uint16_t privateSequence_ = 0;
    uint32_t descriptorVersion_ = 0;
    uint32_t videoAttribute_ = 0;
};

}  // namespace muxora
