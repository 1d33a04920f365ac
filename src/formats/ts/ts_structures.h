// The transport stream structures this family writes and reads, each writer
// beside its reader: transport packet header, PAT, PMT with the device
// descriptors, PES header with its PTS, and the adaptation field that carries
// the PCR and the frame number (ISO/IEC 13818-1, 2.4.3 to 2.4.4).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZTLMuxora.h"
#include "core/byte_io.h"
#include "core/device_descriptors.h"
#include "core/read_result.h"

namespace muxora {

constexpr uint32_t kTsPacketSize = 188;
constexpr uint8_t kTsSyncByte = 0x47;

constexpr uint32_t kTsTransportStreamId = 0x0001;
constexpr uint32_t kTsProgramNumber = 0x0001;
constexpr uint32_t kTsPatPid = 0x0000;
constexpr uint32_t kTsPmtPid = 0x0020;
constexpr uint32_t kTsVideoPid = 0x0021;
constexpr uint32_t kTsAudioPid = 0x0022;
constexpr uint32_t kTsPrivatePid = 0x0023;
constexpr uint8_t kTsVideoStreamId = 0xE0;
constexpr uint8_t kTsAudioStreamId = 0xC0;
constexpr uint8_t kTsPrivateStreamId = 0xBD;
constexpr uint8_t kTsPrivateStreamType = 0xBD;

constexpr uint8_t kStreamTypeMpeg2Video = 0x02;
constexpr uint8_t kStreamTypeMpeg4Video = 0x10;
constexpr uint8_t kStreamTypeH264 = 0x1B;
constexpr uint8_t kStreamTypeDeviceVideo = 0xB0;
constexpr uint8_t kStreamTypeMjpeg = 0xB1;
constexpr uint8_t kStreamTypeAac = 0x0F;  // ISO/IEC 13818-7 audio with ADTS headers

// Tags, the company mark and the descriptor layouts: core/device_descriptors.h.

// Stream types for the header's codec codes; 0 means "no such stream",
// false means the code cannot be carried.
bool VideoStreamTypeFor(uint32_t videoCodec, uint8_t* streamType);
bool AudioStreamTypeFor(uint32_t audioCodec, uint8_t* streamType);
// The codec codes of the stream types a reader takes; VC_NONE or AC_NONE for
// one without a code.
uint32_t VideoCodecForStreamType(uint32_t streamType);
uint32_t AudioCodecForStreamType(uint32_t streamType);
// The stream types a reader takes as video or audio.
bool IsVideoStreamType(uint32_t streamType);
bool IsAudioStreamType(uint32_t streamType);

// Device time descriptor (tag 0x40): time of the frame and device marks;
// a transport stream writes the three bits after the milliseconds as 7.
struct TsDeviceTime : DeviceTimeDescriptor {
    TsDeviceTime() { lowBits = 7; }
};

// Video descriptor (tag 0x42) in its PMT form (kPmtVideoForm).
using TsVideoDescriptor = VideoDescriptor;

// Audio descriptor (tag 0x43).
struct TsAudioDescriptor {
    uint32_t channelsMinus1 = 0;
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0;
};

// The device time of a frame record (the three-bit constant stays); back
// with PutDeviceTime.
void TakeDeviceTime(const FrameInfo& info, TsDeviceTime* t);

void WriteVideoDescriptor(ByteWriter& w, const TsVideoDescriptor& v);
void WriteAudioDescriptor(ByteWriter& w, const TsAudioDescriptor& a);
// Bodies follow tag and length; kResync when the body is too short or, for
// the device time, does not carry the company mark. The video interval
// comes back checked (FrameIntervalOrDefault).
ReadResult ReadDeviceTimeDescriptor(const uint8_t* body, uint32_t length, TsDeviceTime* t);
ReadResult ReadVideoDescriptor(const uint8_t* body, uint32_t length, TsVideoDescriptor* v);
ReadResult ReadAudioDescriptor(const uint8_t* body, uint32_t length, TsAudioDescriptor* a);

// Transport packet header (4 bytes).
struct TsPacketHeader {
    uint32_t pid = 0;
    bool unitStart = false;
    uint32_t adaptationControl = 0;  // 1 payload, 2 adaptation only, 3 both
    uint32_t continuity = 0;
};
void WriteTsPacketHeader(uint8_t* p, bool unitStart, uint32_t pid, bool adaptation,
                         uint32_t continuity);
TsPacketHeader ReadTsPacketHeader(const uint8_t* p);

// The program as this family writes it into the PMT.
struct TsProgramMap {
    uint32_t version = 0;
    uint32_t pcrPid = kTsVideoPid;
    uint8_t videoStreamType = 0;  // 0: no video stream
    uint8_t audioStreamType = 0;  // 0: no audio stream
    bool privateStream = true;
    TsDeviceTime deviceTime;
    TsVideoDescriptor video;
    TsAudioDescriptor audio;
};

// Whole 188-byte PSI packets: adaptation stuffing, pointer_field, section.
void WritePatPacket(uint8_t* p, uint32_t continuity, uint32_t version);
void WritePmtPacket(uint8_t* p, uint32_t continuity, const TsProgramMap& map);
// The PMT section alone (table_id to CRC_32); its length.
uint32_t PmtSectionLength(const TsProgramMap& map);
void WritePmtSection(ByteWriter& w, const TsProgramMap& map);

// What a reader takes from a PAT section.
struct TsPatInfo {
    uint32_t programNumber = 0;
    uint32_t pmtPid = 0;
    bool complete = false;
};
// What a reader takes from a PMT section.
struct TsPmtInfo {
    uint32_t videoPid = 0, videoStreamType = 0;
    uint32_t audioPid = 0, audioStreamType = 0;
    bool hasVideo = false, hasAudio = false;
    // The first streams of types neither video nor audio read here.
    uint8_t otherStreamTypes[4] = {};
    uint32_t otherStreams = 0;
    bool own = false;  // carries the device time or company descriptor
    bool hasDeviceTime = false, hasVideoDescriptor = false, hasAudioDescriptor = false;
    TsDeviceTime deviceTime;
    TsVideoDescriptor video;
    TsAudioDescriptor audio;
    bool matched = false;  // the section is the PAT's program
    bool complete = false;
};
// A section from table_id on; kResync when it is malformed.
ReadResult ReadPatSection(ByteReader section, TsPatInfo* pat);
// programNumber: the PAT's; a PMT of another program leaves `pmt` unread.
ReadResult ReadPmtSection(ByteReader section, uint32_t programNumber, bool ownSoFar, TsPmtInfo* pmt);

// PES header of a frame piece; the 45 kHz PTS is written doubled.
struct TsPesHeader {
    uint8_t streamId = 0;
    uint32_t payloadLength = 0;
    bool withPts = false;  // the frame's first PES
    bool withDts = false;  // with the PTS, where decode and presentation differ
    bool referenceFrame = true;  // the 0x08 flag bit: clear for B frames
    uint32_t pts45 = 0;
    uint32_t dts45 = 0;
    uint32_t stuffing = 1;  // s: padding bytes plus the position marker
    uint8_t marker = 0xFC;
};
constexpr uint32_t kPesMaxHeaderSize = 9 + 10 + 4;
// Writes 9 + 5 (with PTS) or 10 (and DTS) + stuffing bytes; returns their count.
uint32_t WritePesHeader(uint8_t* p, const TsPesHeader& h);
// PTS and PCR: PutPts and WritePcr of core/device_descriptors.h.

// What a reader takes from a PES header at the start of a payload.
struct TsPesInfo {
    bool hasPts = false;
    uint32_t pts45 = 0;  // the 33-bit PTS shifted right by one
    bool hasDts = false;
    uint32_t dts45 = 0;
    uint32_t headerLength = 0;
    uint32_t packetLength = 0;  // PES_packet_length; 0: unbounded
};
// kResync when the bytes are no PES header.
ReadResult ReadPesHeader(const uint8_t* p, uint32_t length, TsPesInfo* pes);

// What a reader takes from an adaptation field.
struct TsAdaptationInfo {
    bool randomAccess = false;   // random_access_indicator
    bool discontinuity = false;  // discontinuity_indicator
    bool hasPrivateNumber = false;
    uint32_t privateNumber = 0;  // first four bytes of transport private data
};
// `field` holds the bytes after adaptation_field_length.
TsAdaptationInfo ReadAdaptationField(const uint8_t* field, uint32_t length);

}  // namespace muxora
