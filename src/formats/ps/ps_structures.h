// The program stream structures (ISO/IEC 13818-1, 2.5.3 and 2.5.4) as this
// family writes and reads them: pack header with the frame number in its
// stuffing, system header, program stream map with the device descriptors,
// PES headers with the frame-boundary marks in their last stuffing byte, and
// the ADTS header put in front of raw AAC frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZTLMuxora.h"
#include "codec/audio_headers.h"
#include "core/byte_io.h"
#include "core/calendar_time.h"
#include "core/device_descriptors.h"
#include "core/read_result.h"

namespace muxora::ps {

constexpr uint8_t kPackStartCode = 0xBA;
constexpr uint8_t kSystemHeaderCode = 0xBB;
constexpr uint8_t kProgramEndCode = 0xB9;  // MPEG_program_end_code
constexpr uint8_t kStreamMapId = 0xBC;
constexpr uint8_t kPrivateStream1 = 0xBD;
constexpr uint8_t kPrivateStream2 = 0xBF;
constexpr uint8_t kAudioStreamId = 0xC0;
constexpr uint8_t kVideoStreamId = 0xE0;

constexpr uint32_t kMuxRate = 16001;  // units of 50 bytes a second
constexpr uint32_t kPackHeaderSize = 20;
constexpr uint32_t kSystemHeaderSize = 24;
constexpr uint32_t kMaxStreamMapSize = 1030;  // larger maps are not ours
constexpr uint32_t kMaxPesHeaderSize = 9 + 10 + 5;  // fixed part, PTS and DTS, stuffing
constexpr uint32_t kNoFrameNumber = 0xFFFFFFFFu;

// Marks hidden in the last stuffing byte of a PES header (cleared bits).
constexpr uint8_t kMarkPieceStart = 0x02;
constexpr uint8_t kMarkPieceEnd = 0x01;
constexpr uint8_t kMarkFrameEnd = 0x04;

// ---- stream types ---------------------------------------------------------

// The video stream_type written for a video code (0 when none is listed).
uint8_t VideoStreamType(uint32_t videoCodec);
// The audio stream_type written for an audio codec (0 when none is listed).
uint8_t AudioStreamType(uint32_t audioCodec);

// The codec behind a stream_type our maps list (0 when unknown).
uint32_t VideoCodecForStreamType(uint8_t streamType);
uint32_t AudioCodecForStreamType(uint8_t streamType);

// How a stream_type read from a map is classified.
StreamKind ClassifyStreamType(uint8_t streamType);

// Time stamps count in the 45 kHz clock of core/device_descriptors.h
// (Clock45k, WritePts, ReadPts, WriteScr).

// ---- pack header ------------------------------------------------------------

// The frame number rides in the last four stuffing bytes. Numbers whose low
// three bytes are 00 00 01 end the stuffing in a start code prefix that
// swallows the next unit's first byte in readers that scan for start codes
// instead of skipping the stuffing; an empty padding packet follows those.
// Numbers 256 to 511 put 00 00 01 xx into the stuffing, which such readers
// take for a unit of its own (a map or PES header reading on into the next
// unit): a padding packet of six bytes and an empty one follow those, which
// the reader steps over whatever it took the prefix for (kPackHeaderMaxSize
// bytes in all).
void WritePackHeader(ByteWriter& w, uint32_t scr45k, uint32_t frameNumber);
constexpr uint32_t kPaddingStreamId = 0xBE;
constexpr uint32_t kPackHeaderMaxSize = kPackHeaderSize + 18;

using muxora::ReadResult;

struct PackHeader {
    uint32_t length = 0;          // 14 + stuffing
    bool hasFrameNumber = false;  // six stuffing bytes
    uint32_t frameNumber = 0;
};
// p points at 00 00 01 BA; avail bytes are there.
ReadResult ReadPackHeader(const uint8_t* p, size_t avail, PackHeader* out);

// ---- system header ------------------------------------------------------------

void WriteSystemHeader(ByteWriter& w);

// ---- program stream map -------------------------------------------------------

// What the map's descriptors describe, taken from the frame and the header.
struct MapContent {
    uint32_t videoCodec = 0;  // selects the video entry
    uint32_t audioCodec = 0;  // selects the audio entry
    bool audioOnly = false;   // no device descriptors, no private entries
    const FrameInfo* frame = nullptr;
    uint32_t descriptorVersion = 0;
    uint32_t videoAttribute = 0;
    uint32_t audioChannels = 0;
    uint32_t audioSampleRate = 0;
    uint32_t audioBitRate = 0;
};
// Largest map WriteProgramStreamMap produces.
constexpr uint32_t kWrittenMapMaxSize = 96;
void WriteProgramStreamMap(ByteWriter& w, const MapContent& content);

// The stream and device-descriptor values a map carries.
struct StreamMapInfo {
    uint32_t streamFlags = 0;  // bit 0 video, bit 1 audio, bit 2 private
    uint8_t videoStreamType = 0;
    uint8_t audioStreamType = 0;
    uint8_t privateStreamType = 0;
    // any of the device descriptors (tags 0x40 to 0x44): a map of ours or
    // of a device, whose PES packets carry the frame marks
    bool deviceDescriptors = false;
    // basic descriptor (tag 0x40)
    uint32_t descriptorVersion = 0;
    uint32_t companyMark = 0;
    uint32_t privateByte = 0;
    CalendarTime time{};  // the device's absolute time
    // video descriptor (tag 0x42)
    uint32_t width = 0, height = 0, interlaced = 0, bFrameCount = 0, videoAttribute = 0;
    uint32_t frameIntervalTicks = 0;  // 90 kHz
    // audio descriptor (tag 0x43); the parser takes the audio parameters
    // from the source header, tools read them from here
    bool audioPresent = false;
    uint32_t audioChannels = 0, audioSampleRate = 0, audioBitRate = 0;
    // crop descriptor (tag 0x44)
    bool cropPresent = false;
    uint32_t cropWidth = 0, cropHeight = 0;
};
// p points at 00 00 01 BC. Updates `info` (fields the map does not carry
// keep their values); `*length` gets the unit's size on kOk.
// `descriptorVersion` is the version known so far; a basic descriptor
// updates it, and it decides whether the video descriptor's attribute bit
// is read.
ReadResult ReadProgramStreamMap(const uint8_t* p, size_t avail, StreamMapInfo* info,
                                uint32_t* descriptorVersion, uint32_t* length);

// ---- PES header -----------------------------------------------------------------

struct PesHeaderFields {
    uint8_t streamId = 0;
    uint32_t scrambling = 0;
    bool priority = false;
    bool alignment = false;
    bool hasPts = false;
    uint32_t clock45k = 0;
    bool hasDts = false;       // with the PTS, where decode and presentation differ
    uint32_t dts45k = 0;
    uint32_t stuffing = 2;     // 2 to 5
    uint8_t clearedMarks = 0;  // bits cleared in the last stuffing byte
    uint32_t payloadLength = 0;
};
// Bytes of the header before the stuffing (9, 14 with a PTS, 19 with a DTS).
inline uint32_t PesFixedHeaderSize(bool hasPts, bool hasDts) { return hasPts ? (hasDts ? 19u : 14u) : 9u; }
void WritePesHeader(ByteWriter& w, const PesHeaderFields& fields);

struct PesHeader {
    uint32_t totalLength = 0;    // PES_packet_length + 6
    uint32_t payloadOffset = 0;  // from the start code
    uint32_t scrambling = 0;
    bool priority = false;
    bool hasPts = false;
    uint32_t clock45k = 0;
    bool hasDts = false;
    uint32_t dts45k = 0;         // the PTS when there is no DTS
    bool startsFrame = false;    // bit 1 of the last header byte cleared
    bool endsFrame = false;      // bit 0 cleared
    bool lastOfFrame = false;    // bit 2 cleared: the frame's last data
};
// p points at a PES start code with `avail` bytes there.
ReadResult ReadPesHeader(const uint8_t* p, size_t avail, PesHeader* out);

// Whether a PES header in front of `avail` bytes has the stuffing our
// packer and the devices put the frame marks in: ISO/IEC 13818-1 syntax,
// no field but the PTS (and DTS), and at least two stuffing bytes behind
// them. True while fewer than 9 bytes are there.
bool PesCarriesFrameMarks(const uint8_t* p, size_t avail);

// A PES header as other writers put it, in the syntax of ISO/IEC 13818-1 or
// of ISO/IEC 11172-1 (MPEG-1 system streams): length, payload offset and
// PTS; the marks are not read.
ReadResult ReadForeignPesHeader(const uint8_t* p, size_t avail, PesHeader* out);

// The video codec an elementary stream shows by its first start code: an
// MPEG-1/2 sequence, GOP or picture header, an MPEG-4 visual header, or an
// H.264 NAL unit; VC_NONE when it shows none of them.
uint32_t VideoCodecOfElementaryStream(const uint8_t* data, size_t length);

// Total size of the PES packet or other length-prefixed unit at p
// (6 + its length field); 0 when fewer than 6 bytes are there.
inline uint32_t LengthPrefixedUnitSize(const uint8_t* p, size_t avail) {
    return avail < 6 ? 0 : 6 + GetU16BE(p + 4);
}

}  // namespace muxora::ps
