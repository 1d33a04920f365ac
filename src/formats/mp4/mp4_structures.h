// The boxes of our MP4 files (ISO/IEC 14496-12 with the QuickTime brand and
// sample entries, 14496-1 descriptors in esds, 14496-15 avcC, 3GPP damr),
// written and read side by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/avc_config.h"
#include "core/byte_io.h"
#include "core/read_result.h"
#include "formats/mp4/mp4_box.h"

namespace muxora {

constexpr uint32_t kMp4VideoTimeScale = 90000;
constexpr uint32_t kFtypSize = 20;
constexpr uint32_t kSampleBoxHeaderSize = 8;
// The compressor-name mark of our video sample entries.
constexpr uint8_t kCompressorMark[2] = {'Q', 'Z'};

// ---- File level ---------------------------------------------------------

// The 20-byte file type box with the "qt  " brand.
void WriteFtyp(ByteWriter& out);
// The 8-byte header of a sample box that carries n bytes.
void WriteSampleBoxHeader(uint8_t (&header)[kSampleBoxHeaderSize], uint32_t n);

// ---- moov, as built from the packer's tables ---------------------------

struct DurationPair {
    uint32_t count;
    uint32_t delta;
};

// (count, value) runs of stts or ctts whose values are written as
// value * num / den.
struct RunView {
    const DurationPair* pairs = nullptr;
    uint32_t count = 0;
    uint32_t num = 1;
    uint32_t den = 1;
};

struct TableView {
    const uint32_t* values = nullptr;
    uint32_t count = 0;
};

struct Mp4VideoTrackInfo {
    uint32_t videoCodec = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t duration = 0;  // 1/90000 s
    RunView stts;
    RunView ctts;  // no box without runs
    // Media time of the first picture shown; an edit list starts the track
    // there when it is not 0.
    uint32_t editMediaTime = 0;
    // Movie time before the track's first picture shows: an empty edit.
    uint64_t editDelay = 0;
    TableView sizes;
    TableView offsets;
    TableView sync;
    // H.264: the parameter sets for avcC.
    AvcConfig avc;
    // MPEG-4 Part 2 decoder configuration.
    const uint8_t* mpeg4Config = nullptr;
    uint32_t mpeg4ConfigLength = 0;
};

struct Mp4AudioTrackInfo {
    uint32_t audioCodec = 0;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0;
    uint32_t trackId = 1;
    uint64_t trackDuration = 0;  // 1/90000 s
    uint64_t mediaDuration = 0;  // in sampleRate units
    // Movie time before the track's first sample plays: an empty edit.
    uint64_t editDelay = 0;
    RunView stts;
    // Samples per chunk, one entry per chunk; null: one sample each.
    TableView samplesPerChunk;
    uint32_t chunkCount = 0;
    uint32_t constantSize = 0;  // stsz sample size; 0 writes `sizes`
    uint32_t sampleCount = 0;
    TableView sizes;
    TableView offsets;
};

struct Mp4MovieInfo {
    uint64_t duration = 0;  // 1/90000 s
    const Mp4VideoTrackInfo* video = nullptr;
    const Mp4AudioTrackInfo* audio = nullptr;
};

void WriteMoov(ByteWriter& out, const Mp4MovieInfo& movie);

// The single boxes, for the moov writer and for tests.
void WriteMvhd(ByteWriter& out, uint64_t duration);
void WriteTkhd(ByteWriter& out, uint32_t trackId, uint64_t duration, bool audio,
               uint32_t width, uint32_t height);
void WriteEditList(ByteWriter& out, uint64_t emptyBefore, uint64_t duration, uint32_t mediaTime);
// What a trak's edit list says about where its media shows (ISO/IEC
// 14496-12, 8.6.6): the empty edits in front, in movie time units, and the
// media time where the first edit with media starts. Both 0 without an
// edit list (or when it is malformed).
struct EditListStart {
    uint64_t emptyBefore = 0;
    int64_t mediaTime = 0;
};
EditListStart ReadEditListStart(ByteReader trak);
// The movie time scale of mvhd (version 0 or 1); 0 when unreadable.
uint32_t ReadMvhdTimeScale(ByteReader moov);
void WriteMdhd(ByteWriter& out, uint32_t timeScale, uint64_t duration);
void WriteHdlr(ByteWriter& out, uint32_t handlerType);
void WriteStts(ByteWriter& out, const RunView& stts);
void WriteCtts(ByteWriter& out, const RunView& ctts);
void WriteStsc(ByteWriter& out, const TableView& samplesPerChunk, uint32_t chunkCount);
void WriteStsz(ByteWriter& out, uint32_t constantSize, uint32_t sampleCount,
               const TableView& sizes);
void WriteStco(ByteWriter& out, const TableView& offsets);
void WriteStss(ByteWriter& out, const TableView& sync);
void WriteVideoSampleEntry(ByteWriter& out, const Mp4VideoTrackInfo& video);
void WriteAvcC(ByteWriter& out, const Mp4VideoTrackInfo& video);
// The esds of mp4v: the object type and the decoder configuration (none
// when `length` is 0).
void WriteVideoEsds(ByteWriter& out, uint32_t objectType, const uint8_t* config, uint32_t length);
void WriteAudioSampleEntry(ByteWriter& out, const Mp4AudioTrackInfo& audio);
void WriteAudioEsds(ByteWriter& out, const Mp4AudioTrackInfo& audio);
void WriteDamr(ByteWriter& out);

// ---- Reading -------------------------------------------------------------

// The codec of a sample entry type (VC_... or AC_... code; 0 when unknown),
// for mp4v and mp4a by the esds object type (0: not known).
uint32_t VideoCodecOfSampleEntry(uint32_t type, uint32_t objectType = 0);
uint32_t AudioCodecOfSampleEntry(uint32_t type, uint32_t objectType = 0);
// The object type indication of an esds box's body; 0 without one.
uint32_t EsdsObjectType(ByteReader esdsBody);
// That of the esds behind an audio sample entry; 0 without one.
uint32_t AudioEntryObjectType(const Box& entry);

// mdhd, version 0 or 1.
ReadResult ReadMdhd(ByteReader body, uint32_t* timeScale, uint64_t* duration);
// The handler type of hdlr.
ReadResult ReadHdlr(ByteReader body, uint32_t* handlerType);

struct VideoSampleEntry {
    uint32_t type = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool ourMark = false;  // compressor name starts "QZ"
    ByteReader extensions{nullptr, 0};  // the boxes behind the 86-byte entry
};
// One sample entry of stsd (type from its box header).
ReadResult ReadVideoSampleEntry(const Box& entry, VideoSampleEntry* out);
// An audio sample entry (ISO/IEC 14496-12, 12.2.3; QuickTime's versions 1
// and 2 of the sound description too). For mp4a the esds's
// AudioSpecificConfig, where it can be read, gives the rate and channels
// (the entry's own fields often say 2 channels whatever the stream holds)
// and its decoder configuration the average bit rate.
struct AudioSampleEntry {
    uint32_t channels = 0;
    uint32_t sampleRate = 0;  // 0: the entry names none
    uint32_t bitRate = 0;     // 0: not known
};
ReadResult ReadAudioSampleEntry(const Box& entry, AudioSampleEntry* out);

// The decoder specific information of an esds (MPEG-4 video configuration,
// AudioSpecificConfig), and the decoder configuration's avgBitrate.
ReadResult ReadEsdsDecoderInfo(ByteReader body, const uint8_t** info, uint32_t* length,
                               uint32_t* avgBitRate = nullptr);

// The sample tables of one stbl: counts and the first entries, each count
// checked against its box. chunkOffsetSize is 4 (stco) or 8 (co64).
struct Mp4SampleTables {
    uint32_t stsdCount = 0;
    ByteReader stsdEntries{nullptr, 0};
    uint32_t sttsCount = 0;
    const uint8_t* sttsEntries = nullptr;
    uint32_t cttsCount = 0;
    const uint8_t* cttsEntries = nullptr;
    uint32_t stssCount = 0;
    const uint8_t* stssEntries = nullptr;
    bool hasStss = false;
    uint32_t stscCount = 0;
    const uint8_t* stscEntries = nullptr;
    uint32_t chunkCount = 0;
    const uint8_t* chunkOffsets = nullptr;
    uint32_t chunkOffsetSize = 4;
    uint32_t constantSampleSize = 0;
    uint32_t sampleCount = 0;
    const uint8_t* stszEntries = nullptr;
};
// False for a malformed stbl (a count past its box, a bad box size).
ReadResult ReadSampleTables(ByteReader stbl, Mp4SampleTables* out);

}  // namespace muxora
