// The chunks of our AVI files, written and read side by side: the main
// header (avih), stream headers (strh), the stream formats (strf: the
// structures of codec/stream_formats.h), idx1 entries, the fixed 8192-byte
// header area and the header list as other writers lay it out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_io.h"
#include "codec/stream_formats.h"
#include "core/read_result.h"
#include "formats/avi/avi_chunk.h"

namespace muxora {

constexpr uint32_t kAviHeaderAreaSize = 8192;
constexpr uint32_t kAviStreamListSize = 2048;
constexpr uint32_t kAvihSize = 56;
constexpr uint32_t kStrhSize = 56;
constexpr uint32_t kIndexEntrySize = 16;
constexpr uint32_t kMaxAviStreams = 6;

// avih dwFlags
constexpr uint32_t AVIF_HASINDEX = 0x10;
constexpr uint32_t AVIF_ISINTERLEAVED = 0x100;
constexpr uint32_t AVIF_TRUSTCKTYPE = 0x800;
// idx1 dwFlags
constexpr uint32_t AVIIF_KEYFRAME = 0x10;

struct AviMainHeader {
    uint32_t microSecPerFrame = 0;
    uint32_t maxBytesPerSec = 0;
    uint32_t paddingGranularity = 0;
    uint32_t flags = 0;
    uint32_t totalFrames = 0;
    uint32_t initialFrames = 0;
    uint32_t streams = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct AviStreamHeader {
    uint32_t type = 0;     // fccType: "vids", "auds", "txts"
    uint32_t handler = 0;  // fccHandler
    uint32_t flags = 0;
    uint32_t priority = 0;  // 16 bits
    uint32_t language = 0;  // 16 bits
    uint32_t initialFrames = 0;
    uint32_t scale = 0;
    uint32_t rate = 0;
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t quality = 0;
    uint32_t sampleSize = 0;
    int32_t frame[4] = {0, 0, 0, 0};  // rcFrame: left, top, right, bottom (16 bits each)
};

struct AviIndexEntry {
    uint32_t chunkId = 0;
    uint32_t flags = 0;
    uint32_t offset = 0;  // from the "movi" code
    uint32_t length = 0;  // without the pad byte
};

// ---- Writing -------------------------------------------------------------

void WriteAvih(ByteWriter& out, const AviMainHeader& h);
void WriteStrh(ByteWriter& out, const AviStreamHeader& h);
// The "strf" chunk of a video stream (BITMAPINFOHEADER) and of an audio
// stream (WAVEFORMAT, 16 bytes, or 40 for MPEG audio).
void WriteStrf(ByteWriter& out, const BitmapInfoHeader& b);
void WriteStrf(ByteWriter& out, const WaveFormat& w);
void WriteIndexEntry(uint8_t (&entry)[kIndexEntrySize], const AviIndexEntry& e);

// What the header area says: one video stream and at most one audio stream.
struct AviHeaderArea {
    uint32_t riffSize = 0;
    AviMainHeader main;
    AviStreamHeader video;
    BitmapInfoHeader bitmap;
    bool hasAudio = false;
    AviStreamHeader audio;
    WaveFormat wave;
};

// Exactly kAviHeaderAreaSize bytes: "RIFF" form, "hdrl" list with avih,
// each stream list padded to 2048 bytes by JUNK, and JUNK to the end.
void WriteHeaderArea(ByteWriter& out, const AviHeaderArea& area);
// "LIST", moviListSize - 8, "movi" (12 bytes).
void WriteMoviListHeader(ByteWriter& out, uint32_t moviListSize);

// ---- Reading -------------------------------------------------------------

// Each reader takes the data of a whole chunk and refuses data shorter than
// the structure (kResync); bytes beyond it are ignored.
ReadResult ReadAvih(ByteReader data, AviMainHeader* h);
// 48-byte stream headers of old writers are taken with rcFrame 0.
ReadResult ReadStrh(ByteReader data, AviStreamHeader* h);
AviIndexEntry ReadIndexEntry(const uint8_t* p);

struct AviStreamRecord {
    AviStreamHeader header;
    bool hasFormat = false;
    BitmapInfoHeader bitmap;  // "vids"
    WaveFormat wave;          // "auds"
    // The bytes behind the BITMAPINFOHEADER in "strf" (an avcC, say), as
    // long as the list's bytes are.
    ByteReader formatExtra{nullptr, 0};
};

struct AviHeaderList {
    AviMainHeader main;
    AviStreamRecord streams[kMaxAviStreams];
    uint32_t streamCount = 0;  // stream lists kept (later ones are ignored)
    int32_t video = -1;        // index of the first "vids" stream
    int32_t audio = -1;        // index of the first "auds" stream
};

// The data of a "hdrl" list (behind the list type). Every stream list and
// every chunk in it is read within the bounds of its list. kResync without
// a whole avih, for a chunk that runs past its list, or when neither a
// video nor an audio stream comes with its format.
ReadResult ReadHeaderList(ByteReader hdrl, AviHeaderList* list);

}  // namespace muxora
