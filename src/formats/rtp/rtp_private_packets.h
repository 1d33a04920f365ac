// The private packets of an RTP stream (payload type 112): a 16-bit type and
// a length in 32-bit words, then the body. Types 1 and 2 carry the device
// time and video descriptors, 4096 a configuration record (the parameter
// sets put in front of I frames), 9 a private run that may span packets;
// types 3, 4, 5, 7, 8 and 11 are handed on as private frames.
#pragma once

#include <cstdint>

#include "core/device_descriptors.h"
#include "formats/rtp/rtp_structures.h"

namespace muxora {

class RtpPrivatePackets {
public:
    static constexpr uint32_t kConfigCapacity = 1024;
    // One private header declares at most 65535 words.
    static constexpr uint32_t kRunCapacity = 4 + 4 * 65535;

    // What one packet gave.
    struct Result {
        uint32_t rc = MUXORA_OK;
        // A private frame to hand on (null when none).
        const uint8_t* frame = nullptr;
        uint32_t frameLength = 0;
        // The descriptors read; deviceTime() and video() hold them.
        bool deviceTimeRead = false;
        bool videoRead = false;
    };

    RtpPrivatePackets();
    ~RtpPrivatePackets();
    RtpPrivatePackets(const RtpPrivatePackets&) = delete;
    RtpPrivatePackets& operator=(const RtpPrivatePackets&) = delete;

    uint32_t Init();
    void Release();
    // Drops an open run and the configuration record; the descriptors stay.
    void Stop();

    Result Input(const RtpPacketView& view, const uint8_t* payload, uint32_t n);

    const DeviceTimeDescriptor& deviceTime() const { return deviceTime_; }
    // The last video descriptor; all zero (no interval either) until one came.
    const VideoDescriptor& video() const { return video_; }
    bool timeDescriptorSeen() const { return timeSeen_; }
    bool videoDescriptorSeen() const { return videoSeen_; }
    const uint8_t* configuration() const { return config_; }
    uint32_t configurationSize() const { return configSize_; }

private:
    Result ReadDescriptors(const uint8_t* body, uint32_t n);
    uint32_t ReadConfiguration(const uint8_t* body, uint32_t n);
    void ResetRun();

    uint8_t* run_ = nullptr;
    uint32_t runFill_ = 0;
    bool runOpen_ = false;
    uint8_t config_[kConfigCapacity] = {};
    uint32_t configSize_ = 0;
    DeviceTimeDescriptor deviceTime_;
    VideoDescriptor video_;
    bool timeSeen_ = false;
    bool videoSeen_ = false;
};

}  // namespace muxora
