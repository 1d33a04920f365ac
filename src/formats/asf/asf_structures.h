// The ASF objects this family writes and reads, each writer beside its
// reader: the Header Object with File Properties, Header Extension and
// Stream Properties, the Data Object header, data packets with their
// payload headers, and the Simple Index Object. All fields little-endian;
// times in 100-ns units unless named in milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec_tags.h"
#include "codec/stream_formats.h"
#include "core/byte_io.h"
#include "formats/asf/asf_object.h"

namespace muxora::asf {

constexpr uint32_t kHeaderObjectSize = 30;
constexpr uint32_t kFilePropertiesSize = 104;
constexpr uint32_t kHeaderExtensionSize = 46;
constexpr uint32_t kAudioStreamPropertiesSize = 104;  // without codec-specific bytes
constexpr uint32_t kMaxAudioExtraSize = 22;           // MPEG1WAVEFORMAT's
constexpr uint32_t kVideoStreamPropertiesSize = 129;
constexpr uint32_t kDataObjectHeaderSize = 50;
constexpr uint32_t kSimpleIndexHeaderSize = 56;
constexpr uint32_t kSimpleIndexEntrySize = 6;
// Largest header block we build: both streams.
constexpr uint32_t kMaxHeaderBlockSize = kHeaderObjectSize + kFilePropertiesSize +
                                         kHeaderExtensionSize + kAudioStreamPropertiesSize + kMaxAudioExtraSize +
                                         kVideoStreamPropertiesSize + kDataObjectHeaderSize;

// 100-ns units per millisecond.
constexpr uint64_t kTicksPerMs = 10000;

// File Properties Object flags.
constexpr uint32_t kFlagBroadcast = 1;
constexpr uint32_t kFlagSeekable = 2;

struct FileProperties {
    uint64_t fileSize = 0;
    uint64_t creationDate = 0;
    uint64_t dataPackets = 0;
    uint64_t playDuration = 0;  // 100 ns, preroll included
    uint64_t sendDuration = 0;  // 100 ns
    uint64_t prerollMs = 0;
    uint32_t flags = 0;
    uint32_t minPacketSize = 0;
    uint32_t maxPacketSize = 0;
    uint32_t maxBitrate = 0;
};

void WriteFileProperties(ByteWriter& out, const FileProperties& p);
// body: the object's bytes behind its 24-byte header.
bool ReadFileProperties(ByteReader body, FileProperties* p);

// The Header Extension Object with no extension objects inside.
void WriteEmptyHeaderExtension(ByteWriter& out);

enum StreamKind : uint32_t { STREAM_OTHER = 0, STREAM_AUDIO = 1, STREAM_VIDEO = 2 };

struct StreamProperties {
    StreamKind kind = STREAM_OTHER;
    uint32_t streamNumber = 0;  // 1 to 127
    // Audio: the format (WAVEFORMATEX, with up to kMaxAudioExtraSize
    // codec-specific bytes) and the audio spread (span 1 writes no scrambling).
    WaveFormat wave;
    uint32_t spreadSpan = 0;
    uint32_t virtualPacketLength = 0;
    uint32_t virtualChunkLength = 0;
    // Video: the encoded image size and BITMAPINFOHEADER's compression code.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t compression = 0;  // four characters in file order, read little-endian
    // Read only: the codec's configuration behind BITMAPINFOHEADER (points
    // into the bytes read).
    const uint8_t* codecData = nullptr;
    uint32_t codecDataLength = 0;
};

// Our audio stream (audio spread, WAVEFORMATEX) or video stream
// (no error correction, BITMAPINFOHEADER, 24 bits).
void WriteStreamProperties(ByteWriter& out, const StreamProperties& s);
// Any stream: kind from the stream type, number from the flags; the
// audio format or the video format when the type-specific data holds one.
bool ReadStreamProperties(ByteReader body, StreamProperties* s);

struct DataObjectHeader {
    uint64_t size = 0;  // the whole Data Object, header included
    uint64_t totalPackets = 0;
};

void WriteDataObjectHeader(ByteWriter& out, const DataObjectHeader& d);
// in: at the Data Object's GUID; false when it is not a Data Object. A
// stream sent as it is written has size 0 and no packet count.
bool ReadDataObjectHeader(ByteReader& in, DataObjectHeader* d);

// The header block: the Header Object (File Properties, Header Extension,
// then the audio and the video Stream Properties) and the Data Object
// header behind it.
struct HeaderBlock {
    FileProperties file;
    bool hasAudio = false;
    bool hasVideo = false;
    StreamProperties audio;
    StreamProperties video;
    DataObjectHeader data;
};

// An audio Stream Properties Object with that format (WAVEFORMATEX).
uint32_t AudioStreamPropertiesSize(WaveFormat wave);
// The Header Object's own size (the block less the Data Object header).
uint32_t HeaderObjectSize(const HeaderBlock& block);
void WriteHeaderBlock(ByteWriter& out, const HeaderBlock& block);

// The Header Object's first 30 bytes: GUID, size, object count and the two
// reserved bytes. False when the GUID is not the Header Object's or the
// size is below 30.
bool ReadHeaderObjectHead(ByteReader& in, uint64_t* size);
// The objects of a Header Object's body (behind its 30 bytes): the File
// Properties and the first audio and first video streams. A damaged
// object list ends the walk; false without File Properties.
bool ReadHeaderObjects(ByteReader body, HeaderBlock* block);

// ---- Data packets ------------------------------------------------------

// Our packet layout: error correction data of two bytes, multiple payloads,
// a 16-bit padding length, no packet length or sequence; per payload a
// byte for stream and media object number, a 32-bit offset, 8 bytes of
// replicated data and a 16-bit payload length.
constexpr uint32_t kPacketHeaderSize = 13;  // up to the payload flags
constexpr uint32_t kPayloadHeaderSize = 17;
constexpr uint32_t kMaxPayloadsPerPacket = 63;  // the count has 6 bits
constexpr uint8_t kKeyFrameBit = 0x80;

struct PacketHeader {
    uint32_t paddingLength = 0;
    uint32_t sendTimeMs = 0;
    uint32_t durationMs = 0;
    uint32_t payloadCount = 0;
};

// Writes the 14 bytes in front of the first payload.
void WritePacketHeader(uint8_t* packet, const PacketHeader& h);

struct PayloadHeader {
    uint32_t streamNumber = 0;
    bool keyFrame = false;
    uint32_t mediaObjectNumber = 0;  // low 8 bits written
    uint32_t offset = 0;             // into the media object
    uint32_t mediaObjectSize = 0;
    uint32_t presentationMs = 0;  // preroll included
    uint32_t length = 0;
};

void WritePayloadHeader(ByteWriter& out, const PayloadHeader& p);

// One payload as a packet gives it, in any layout the flags allow. A
// compressed payload is given as one payload per sub-payload, each a whole
// media object.
struct Payload {
    uint32_t streamNumber = 0;
    bool keyFrame = false;
    uint32_t mediaObjectNumber = 0;
    uint32_t offset = 0;
    uint32_t mediaObjectSize = 0;  // 0 when the payload carries no size
    uint32_t presentationMs = 0;   // preroll included
    bool hasPresentation = false;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

class PayloadSink {
public:
    // False stops the reading of the packet.
    virtual bool Take(const Payload& payload) = 0;

protected:
    ~PayloadSink() = default;
};

// Reads the payloads of one data packet of `size` bytes and hands each to
// the sink; false at the first field that runs past the packet or breaks
// the format (payloads before it have been handed on).
bool ReadDataPacket(const uint8_t* packet, size_t size, PayloadSink& sink);

// ---- Simple Index Object -----------------------------------------------

struct IndexEntry {
    uint32_t packetNumber = 0;
    uint32_t packetCount = 0;
};

// Entries every `intervalMs` of presentation time.
void WriteSimpleIndex(ByteWriter& out, const IndexEntry* entries, uint32_t count,
                      uint32_t intervalMs, uint32_t maxPacketCount);
struct SimpleIndex {
    uint64_t intervalTicks = 0;
    uint32_t maxPacketCount = 0;
    uint32_t count = 0;
    ByteReader entries{nullptr, 0};  // 6 bytes each
};
bool ReadSimpleIndex(ByteReader body, SimpleIndex* index);

}  // namespace muxora::asf
