// The frame record an RTP stream builds for the next video frame it hands
// on: coding type, frame number and time stamp, the picture properties the
// frames and descriptors gave, and the device's absolute time, which the
// device time descriptor or a long padding sets and later P frames move on
// by their time stamps.
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"
#include "core/calendar_time.h"
#include "core/device_descriptors.h"

namespace muxora {

// Coding types of the record, numbered as the frame analysis does.
enum RtpFrameKind : uint32_t { KIND_NONE = 0, KIND_B = 1, KIND_P = 2, KIND_I = 3 };

struct RtpFrameRecord {
    uint32_t kind = KIND_NONE;
    uint32_t timeStamp = 0;  // ms
    uint32_t counter = 0;
    CalendarTime deviceTime{};
    uint32_t descriptorVersion = 0;
    uint32_t companyMark = 0;
    uint32_t privateByte = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bFrameCount = 0;
    uint32_t interlaced = 0;
    float intervalMs = 0.0f;

    bool deviceTimeKnown = false;
    uint32_t timeBase = 0;  // the time stamp the device time belongs to

    // A new frame of `kind` at `timeStamp` (ms).
    void Begin(uint32_t frameKind, uint32_t frameTimeStamp);
    // The marks and absolute time of a device time descriptor.
    void TakeDeviceTime(const DeviceTimeDescriptor& d);
    // Nine bytes at the start of a long padding: year (16 bits), month, day,
    // hour, minute, second, millisecond (16 bits); the time belongs to the
    // frame at `frameTimeStamp`. Out-of-range values are ignored.
    void ReadPaddingDeviceTime(const uint8_t* padding, uint32_t frameTimeStamp);
    // The frame record handed on; `described` is the last video descriptor
    // (all zero when none came). MUXORA_E_PRECONDITION for a frame without
    // a coding type.
    uint32_t Fill(FrameInfo* f, const VideoDescriptor& described, uint32_t scrambling);

private:
    void AdvanceDeviceTime(uint32_t frameTimeStamp);
};

}  // namespace muxora
