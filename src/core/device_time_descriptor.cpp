/*
 * Converts a frame's marks and absolute time between the frame record, a plain struct and 16
 * packed bytes. DeviceTimeOf and then WriteDeviceTimeDescriptor lead from record to bytes;
 * ReadDeviceTimeBody and then PutDeviceTime lead back. The fields cross byte borders, so the
 * shifts of writer and reader have to change together.
 */
#include "core/device_time_descriptor.h"

namespace muxora {

DeviceTimeDescriptor DeviceTimeOf(const FrameInfo& info, uint32_t lowBits) {
    DeviceTimeDescriptor d;
    d.companyMark = info.companyMark;
    d.descriptorVersion = info.descriptorVersion;
    d.year = info.year;
    d.month = info.month;
    d.day = info.day;
    d.hour = info.hour;
    d.minute = info.minute;
    d.second = info.second;
    d.millisecond = info.millisecond;
    d.lowBits = lowBits;
    d.privateByte = info.privateByte;
    return d;
}

void PutDeviceTime(const DeviceTimeDescriptor& d, FrameInfo* info) {
    info->companyMark = d.companyMark;
    info->descriptorVersion = d.descriptorVersion;
    info->privateByte = d.privateByte;
    info->year = d.year;
    info->month = d.month;
    info->day = d.day;
    info->hour = d.hour;
    info->minute = d.minute;
    info->second = d.second;
    info->millisecond = d.millisecond;
}

void WriteDeviceTimeDescriptor(ByteWriter& w, const DeviceTimeDescriptor& d) {
    w.U8(kDeviceTimeTag);
    w.U8(kDeviceTimeDescriptorSize - 2);
    w.U16BE(d.companyMark);
    w.U16BE(d.descriptorVersion);
    w.U8(d.year + 48);  // year - 2000, modulo 256
    w.U8(d.month << 4 | ((d.day >> 1) & 0x0F));
    // On day 7 at 13:45 this is 0x80 | 0x34 | 2 = 0xB6; the minute's lower four bits open the next
    // byte.
    w.U8((d.day & 1) << 7 | (d.hour & 0x1F) << 2 | ((d.minute >> 4) & 3));
    w.U8((d.minute & 0x0F) << 4 | ((d.second >> 2) & 0x0F));
    w.U8((d.second & 3) << 6 | 0x20 | ((d.millisecond >> 5) & 0x1F));
    w.U8((d.millisecond & 0x1F) << 3 | (d.lowBits & 7));
    w.U8(d.privateByte);
    w.Fill(0xFF, 3);
}

DeviceTimeDescriptor ReadDeviceTimeBody(const uint8_t* body) {
    const uint8_t* b = body - 2;  // byte numbers count from the tag
    DeviceTimeDescriptor d;
    d.companyMark = GetU16BE(b + 2);
    d.descriptorVersion = GetU16BE(b + 4);
    d.year = b[6] + 2000u;
    d.month = b[7] >> 4u;
    d.day = (uint32_t{b[7]} << 1 | b[8] >> 7) & 0x1F;
    d.hour = (b[8] >> 2) & 0x1Fu;
    d.minute = (uint32_t{b[8]} << 4 | b[9] >> 4) & 0x3F;
    d.second = (uint32_t{b[9]} << 2 | b[10] >> 6) & 0x3F;
    d.millisecond = (uint32_t{b[10]} << 5 | b[11] >> 3) & 0x3FF;
    d.lowBits = b[11] & 7u;
    // This is body[10], the last byte read, which is why eleven body bytes are needed; the 0xFF
    // filler is not looked at.
    d.privateByte = b[12];
    return d;
}

}  // namespace muxora
