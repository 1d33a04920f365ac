// RTP source: one packet per InputData call. Video frames are reassembled
// per codec (H.264 single NAL units, STAP-A and FU-A; MPEG-4 Part 2; Motion
// JPEG with a rebuilt JPEG header; MPEG-2 video; device video), audio
// payloads pass one by one, and the private packets (payload type 112)
// bring the device time and video descriptors, configuration records and
// private data.
#pragma once

#include <cstdint>

#include "codec/video_analysis.h"
#include "core/parser_base.h"
#include "formats/rtp/rtp_frame_record.h"
#include "formats/rtp/rtp_held_audio.h"
#include "formats/rtp/rtp_jpeg_payload.h"
#include "formats/rtp/rtp_private_packets.h"
#include "formats/rtp/rtp_structures.h"
#include "formats/rtp/rtp_video_frame.h"

namespace muxora {

class RtpParser final : public StreamParserBase {
public:
    RtpParser();
    ~RtpParser() override;

    uint32_t Init() override;
    uint32_t Release() override;
    // MUXORA_E_SUPPORT in every case.
    uint32_t OpenSourceFile(const char* path) override;
    uint32_t Stop() override;
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) override;

    static constexpr uint32_t kFrameCapacity = RtpVideoFrame::kCapacity;
    static_assert(RtpPrivatePackets::kConfigCapacity <= RtpVideoFrame::kFrontRoom,
                  "the configuration record fits in front of the frame");

private:

    uint32_t InputVideo(const RtpPacketView& view, const uint8_t* packet);
    uint32_t InputH264(const RtpPacketView& view, const uint8_t* packet);
    uint32_t InputMpeg4(const RtpPacketView& view, const uint8_t* payload, uint32_t n);
    uint32_t InputJpeg(const RtpPacketView& view, const uint8_t* payload, uint32_t n);
    uint32_t InputMpeg2(const RtpPacketView& view, const uint8_t* payload, uint32_t n);
    uint32_t InputDeviceVideo(const RtpPacketView& view, const uint8_t* payload, uint32_t n);
    uint32_t InputAudio(const RtpPacketView& view, const uint8_t* payload, uint32_t n);
    uint32_t InputPrivate(const RtpPacketView& view, const uint8_t* payload, uint32_t n);
    uint32_t Mpeg2FrameKind(uint32_t pictureType) const;
    uint32_t FinishHeldFrame();


    // The H.264 and MPEG-4 rule; *noPicture when the analysis found none.
    uint32_t FinishCodedFrame(bool* noPicture);
    void TakeIFrameProperties(const uint8_t* data, uint32_t n, bool withConfig,
                              const VideoFrameAnalysis& analysis);
    uint32_t FinishSignalledFrame(uint32_t kind);
    uint32_t AnnouncedBFrameCount() const;
    uint32_t FillFrameInfo();
    uint32_t DeliverVideo(const uint8_t* data, uint32_t n);
    uint32_t Deliver(const uint8_t* data, uint32_t n, uint32_t frameType, uint32_t timeStamp);
    uint32_t DeliverHeldAudio();

    FrameInfo info_{};

    RtpVideoFrame frame_;
    RtpJpegPayload jpeg_;

    uint16_t expectedSequence_ = 0xFFFF;
    bool sequenceSeen_ = false;
    uint32_t frameTimeStamp_ = 0;
    RtpFrameRecord record_;
    RtpPrivatePackets private_;
    bool iFrameSeen_ = false;
    RtpHeldAudio heldAudio_;
    uint32_t extensionValue_ = 0;
    uint32_t frameExtension_ = 0;  // the extension value of the frame's last packet
    uint32_t mpeg2PictureType_ = 0;
};

}  // namespace muxora
