// The device vocabulary every carrier shares: the company mark, the device
// descriptors that program stream maps, PMTs and RTP header extensions carry
// (tag, length, body), the PTS, SCR and PCR fields (ISO/IEC 13818-1,
// 2.4.3.6 and 2.5.3.3), the stream types our maps and PMTs list, and the
// type words that begin frames of the device coding.
//
// Byte numbers in the comments count from the descriptor tag. Readers take
// the body (the bytes after tag and length) and check its size; what a
// carrier writes differently is a parameter of the writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZTLMuxora.h"
#include "core/byte_io.h"
#include "core/read_result.h"

namespace muxora {

// The two bytes "QZ" in bytes 2 to 3 of the device time and mark descriptors.
constexpr uint32_t kCompanyMark = 0x515A;

constexpr uint8_t kTagDeviceTime = 0x40;
constexpr uint8_t kTagCompanyMark = 0x41;
constexpr uint8_t kTagVideo = 0x42;
constexpr uint8_t kTagAudio = 0x43;
constexpr uint8_t kTagCrop = 0x44;

// Traces "Muxora: company mark is not correct!" for a mark other than "QZ".
void CheckCompanyMark(uint32_t mark);

// ---- device time (tag 0x40) -------------------------------------------------

// Company mark, descriptor version, the frame's absolute time to the
// millisecond, three low bits whose meaning belongs to the carrier, the
// private byte and three bytes 0xFF.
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

// ---- company mark (tag 0x41) ------------------------------------------------

constexpr uint32_t kCompanyMarkDescriptorSize = 20;
// The mark and sixteen zero bytes.
void WriteCompanyMarkDescriptor(ByteWriter& w);

// ---- video (tag 0x42) ---------------------------------------------------------

constexpr uint32_t kVideoDescriptorSize = 16;
constexpr uint32_t kDefaultFrameInterval90k = 3600;  // 40 ms
constexpr uint32_t kMaxFrameInterval90k = 1440000;   // 16 s

struct VideoDescriptor {
    uint32_t width = 0, height = 0;  // bytes 6 to 9
    uint32_t interlaced = 0;         // byte 10, bit 7
    uint32_t bFrameCount = 0;        // byte 10, bits 6 to 5
    uint32_t attribute = 0;          // byte 10, bit 4
    uint32_t frameInterval = kDefaultFrameInterval90k;  // 90 kHz ticks, bytes 13 to 15
};

// What the carriers write differently.
struct VideoDescriptorForm {
    uint16_t codingField;          // bytes 4 to 5
    uint8_t flagsLowBits;          // byte 10, bits 3 to 0
    uint8_t byte11Interlaced;      // byte 11 of interlaced video
    uint8_t byte11Progressive;     // byte 11 of progressive video
    bool intervalMarker;           // the bit after the interval
};
constexpr VideoDescriptorForm kStreamMapVideoForm{0xA021, 0x02, 0x1F, 0x1F, true};
constexpr VideoDescriptorForm kPmtVideoForm{0x6000, 0x02, 0x1F, 0x1F, false};
constexpr VideoDescriptorForm kRtpVideoForm{0xA021, 0x00, 0x03, 0x13, true};

// The attribute bit written: the frame's from descriptor version 2 on, else 1.
inline uint32_t WrittenVideoAttribute(uint32_t descriptorVersion, uint32_t attribute) {
    return descriptorVersion >= 2 ? (attribute & 1) : 1;
}
// The descriptor of a frame record; the interval is the carrier's conversion.
VideoDescriptor VideoDescriptorOf(const FrameInfo& info, uint32_t descriptorVersion,
                                  uint32_t attribute, uint32_t frameInterval90k);
// An interval read from a descriptor, 40 ms when it is 0 or above 16 s.
inline uint32_t FrameIntervalOrDefault(uint32_t ticks) {
    return (ticks == 0 || ticks > kMaxFrameInterval90k) ? kDefaultFrameInterval90k : ticks;
}

void WriteVideoDescriptor(ByteWriter& w, const VideoDescriptor& v, const VideoDescriptorForm& form);
// Needs 14 body bytes; the fields as they stand (the interval unchecked, the
// attribute bit whatever the descriptor version).
ReadResult ReadVideoDescriptorBody(ByteReader body, VideoDescriptor* v);

// ---- audio (tag 0x43) ---------------------------------------------------------

constexpr uint32_t kAudioDescriptorSize = 12;
// Body bytes that hold fields.
constexpr uint32_t kAudioBodyFields = 9;

struct AudioDescriptor {
    uint32_t channels = 0;    // 1 or 2: byte 4, bit 0 is channels - 1
    uint32_t sampleRate = 0;  // 22 bits in bytes 5 to 7
    uint32_t bitRate = 0;     // 22 bits in bytes 8 to 10
};

void WriteAudioDescriptor(ByteWriter& w, const AudioDescriptor& a);
// Needs kAudioBodyFields body bytes.
ReadResult ReadAudioDescriptorBody(ByteReader body, AudioDescriptor* a);

// ---- crop (tag 0x44) ------------------------------------------------------------

constexpr uint32_t kCropDescriptorSize = 10;

struct CropDescriptor {
    uint32_t width = 0, height = 0;  // bytes 6 to 9; bytes 2 to 5 are written 0
};

void WriteCropDescriptor(ByteWriter& w, const CropDescriptor& c);
// Needs 8 body bytes; the values as they stand (the carrier bounds them by
// the picture size).
ReadResult ReadCropDescriptorBody(ByteReader body, CropDescriptor* c);

// ---- time stamps --------------------------------------------------------------

// Our streams count in a 45 kHz clock: the 33-bit PTS and SCR base are
// twice its value (ISO/IEC 13818-1, 2.4.3.7 and 2.5.3.4), the top 32 bits
// of the PCR base are the clock itself.
constexpr uint32_t kClock45kRate = 45000;
inline uint32_t Clock45k(uint32_t timeStampMs) { return timeStampMs * 45u; }

constexpr uint32_t kPtsSize = 5;
// A PTS field ('0010' prefix and marker bits) of twice the clock.
void PutPts(uint8_t* p, uint32_t clock45k);
void WritePts(ByteWriter& w, uint32_t clock45k);
// PTS and DTS ('0011' and '0001' prefixes), kPtsSize bytes each, for a
// frame that decodes before it shows (ISO/IEC 13818-1, 2.4.3.7).
void PutPtsDts(uint8_t* p, uint32_t pts45k, uint32_t dts45k);
void WritePtsDts(ByteWriter& w, uint32_t pts45k, uint32_t dts45k);
// PTS bits 32 to 1 (the 45 kHz clock) of five PTS (or DTS) bytes.
uint32_t ReadPts(const uint8_t* p);

constexpr uint32_t kScrSize = 6;
// The pack header's SCR of twice the clock, extension 0, marker bits set.
void WriteScr(ByteWriter& w, uint32_t clock45k);
// SCR base bits 32 to 1 of six SCR bytes (the extension dropped).
uint32_t ReadScr(const uint8_t* p);

constexpr uint32_t kPcrSize = 6;
// A PCR whose base is twice the clock, extension 0.
void WritePcr(uint8_t* p, uint32_t clock45k);

// ---- stream types -----------------------------------------------------------------

enum class StreamKind { kNone, kVideo, kAudio, kPrivate };

// The carriers whose stream tables differ.
enum class StreamCarrier { kProgramStream, kTransportStream };

// The stream_type a carrier writes for a video or audio codec; false when it
// cannot carry the codec. No codec (VC_NONE, AC_NONE) is stream type 0.
bool StreamTypeForCodec(StreamCarrier carrier, StreamKind kind, uint32_t codec,
                        uint8_t* streamType);
// The codec a carrier reads behind a stream_type of that kind; VC_NONE or
// AC_NONE (0) when the type has none.
uint32_t CodecForStreamType(StreamCarrier carrier, StreamKind kind, uint32_t streamType);
// How a carrier's reader takes a stream_type from its map or PMT.
StreamKind StreamKindOf(StreamCarrier carrier, uint32_t streamType);

// ---- device coding frames -----------------------------------------------------------

// A frame of the device coding begins with a 16-bit little-endian type word.
enum class DeviceFrameKind { kNone, kI, kP, kB };
// 0x1003 I, 0x1004 P, 0x1005 B; kNone for any other word or fewer than two
// bytes.
DeviceFrameKind DeviceFrameKindOf(const uint8_t* data, size_t length);

}  // namespace muxora
