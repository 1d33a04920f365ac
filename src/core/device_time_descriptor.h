// The device time descriptor (tag 0x40, 16 bytes) that program stream maps,
// PMTs and RTP header extensions carry: company mark, descriptor version, the
// frame's absolute time to the millisecond, three low bits whose meaning
// belongs to the carrying format, the private byte and three bytes 0xFF.
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"
#include "core/byte_io.h"

namespace muxora {

constexpr uint32_t kDeviceTimeTag = 0x40;
constexpr uint32_t kDeviceTimeDescriptorSize = 16;
// Body bytes (after tag and length) that hold fields.
constexpr uint32_t kDeviceTimeBodyFields = 11;

struct DeviceTimeDescriptor {
    uint32_t companyMark = 0;
    uint32_t descriptorVersion = 0;
    uint32_t year = 0, month = 0, day = 0;  // four-digit year; written as year - 2000
    uint32_t hour = 0, minute = 0, second = 0, millisecond = 0;
    uint32_t lowBits = 0;  // three bits after the milliseconds
    uint32_t privateByte = 0;
};

// The descriptor of a frame's marks and absolute time.
DeviceTimeDescriptor DeviceTimeOf(const FrameInfo& info, uint32_t lowBits);
// Marks and absolute time back into a frame record (the low bits stay out).
void PutDeviceTime(const DeviceTimeDescriptor& d, FrameInfo* info);

void WriteDeviceTimeDescriptor(ByteWriter& w, const DeviceTimeDescriptor& d);
// Decodes the fields from the body; needs kDeviceTimeBodyFields bytes. The
// carrier decides what a wrong company mark means.
DeviceTimeDescriptor ReadDeviceTimeBody(const uint8_t* body);

}  // namespace muxora
