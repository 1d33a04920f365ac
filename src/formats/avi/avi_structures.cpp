/*
 * Turns the headers and index entries of an AVI file into little-endian bytes and back. On the
 * write side WriteHeaderArea nests the main header and the stream lists inside one header list and
 * pads it with JUNK, so that what follows can start at a fixed offset. On the read side
 * ReadHeaderList walks the same nesting, passes each part to its reader and notes the first usable
 * video and audio stream. Nothing is kept between calls: position lives in the caller's writer or
 * reader.
 */
#include "formats/avi/avi_structures.h"

namespace muxora {

// ---- Writing -------------------------------------------------------------

void WriteAvih(ByteWriter& out, const AviMainHeader& h) {
    // The size goes out ahead of the body, so the ten 32-bit fields and the reserved bytes, 10 * 4
    // + 16 = 56, have to match kAvihSize.
    WriteChunkHeader(out, RiffCode("avih"), kAvihSize);
    out.U32LE(h.microSecPerFrame);
    out.U32LE(h.maxBytesPerSec);
    out.U32LE(h.paddingGranularity);
    out.U32LE(h.flags);
    out.U32LE(h.totalFrames);
    out.U32LE(h.initialFrames);
    out.U32LE(h.streams);
    out.U32LE(h.suggestedBufferSize);
    out.U32LE(h.width);
    out.U32LE(h.height);
    out.Fill(0, 16);  // dwReserved[4]
}

void WriteStrh(ByteWriter& out, const AviStreamHeader& h) {
    WriteChunkHeader(out, RiffCode("strh"), kStrhSize);
    out.U32LE(h.type);
    out.U32LE(h.handler);
    out.U32LE(h.flags);
    out.U16LE(h.priority);
    out.U16LE(h.language);
    out.U32LE(h.initialFrames);
    out.U32LE(h.scale);
    out.U32LE(h.rate);
    out.U32LE(h.start);
    out.U32LE(h.length);
    out.U32LE(h.suggestedBufferSize);
    out.U32LE(h.quality);
    out.U32LE(h.sampleSize);
    for (int32_t v : h.frame) out.U16LE(static_cast<uint32_t>(v));
}

void WriteStrf(ByteWriter& out, const BitmapInfoHeader& b) {
    WriteChunkHeader(out, RiffCode("strf"), kBitmapInfoHeaderSize);
    WriteBitmapInfoHeader(out, b);
}

// A wave format varies in length, so WaveFormatSize has to agree with what WriteWaveFormat then
// writes, or a reader would look for the next chunk in the wrong place.
void WriteStrf(ByteWriter& out, const WaveFormat& w) {
    WriteChunkHeader(out, RiffCode("strf"), WaveFormatSize(w));
    WriteWaveFormat(out, w);
}

void WriteIndexEntry(uint8_t (&entry)[kIndexEntrySize], const AviIndexEntry& e) {
    PutU32LE(entry, e.chunkId);
    PutU32LE(entry + 4, e.flags);
    PutU32LE(entry + 8, e.offset);
    PutU32LE(entry + 12, e.length);
}

namespace {

// A "strl" list of exactly kAviStreamListSize bytes: strh, strf, JUNK.
template <typename WriteFormat>
void WriteStreamList(ByteWriter& out, const AviStreamHeader& header, WriteFormat writeFormat) {
    size_t start = BeginList(out, RiffCode("LIST"), RiffCode("strl"));
    WriteStrh(out, header);
    writeFormat();
    size_t used = out.size() - start;
    // JUNK needs room for its own chunk header, so a smaller gap stays unfilled. The test also
    // keeps the unsigned subtraction from wrapping when the list is already too long.
    if (used + kChunkHeaderSize <= kAviStreamListSize) {
        WriteJunk(out, static_cast<uint32_t>(kAviStreamListSize - used));
    }
    EndChunk(out, start);
}

}  // namespace

void WriteHeaderArea(ByteWriter& out, const AviHeaderArea& area) {
    size_t start = out.size();
    // The RIFF size comes from the caller and no EndChunk closes this form, because it reaches
    // past the header area over the rest of the file's content.
    WriteChunkHeader(out, RiffCode("RIFF"), area.riffSize);
    out.U32LE(RiffCode("AVI "));
    size_t hdrl = BeginList(out, RiffCode("LIST"), RiffCode("hdrl"));
    WriteAvih(out, area.main);
    WriteStreamList(out, area.video, [&] { WriteStrf(out, area.bitmap); });
    if (area.hasAudio) {
        WriteStreamList(out, area.audio, [&] { WriteStrf(out, area.wave); });
    }
    // Counted from the RIFF header, not from hdrl, so the padding fills the whole area. It is
    // written before hdrl is closed and so belongs to that list.
    size_t used = out.size() - start;
    if (used + kChunkHeaderSize <= kAviHeaderAreaSize) {
        WriteJunk(out, static_cast<uint32_t>(kAviHeaderAreaSize - used));
    }
    EndChunk(out, hdrl);
}

// `moviListSize` counts the whole list with its chunk header, which the stored size leaves out: an
// empty list of 12 bytes stores 4, the form type alone. It must be at least kChunkHeaderSize, or
// the subtraction wraps.
void WriteMoviListHeader(ByteWriter& out, uint32_t moviListSize) {
    WriteChunkHeader(out, RiffCode("LIST"), moviListSize - kChunkHeaderSize);
    out.U32LE(RiffCode("movi"));
}

// ---- Reading -------------------------------------------------------------

ReadResult ReadAvih(ByteReader data, AviMainHeader* h) {
    if (data.remaining() < kAvihSize) return ReadResult::kResync;
    h->microSecPerFrame = data.U32LE();
    h->maxBytesPerSec = data.U32LE();
    h->paddingGranularity = data.U32LE();
    h->flags = data.U32LE();
    h->totalFrames = data.U32LE();
    h->initialFrames = data.U32LE();
    h->streams = data.U32LE();
    h->suggestedBufferSize = data.U32LE();
    h->width = data.U32LE();
    h->height = data.U32LE();
    return ReadResult::Check(data.ok());
}

ReadResult ReadStrh(ByteReader data, AviStreamHeader* h) {
    // The fields up to sampleSize take 48 bytes; the frame rectangle after them may be short or
    // absent.
    if (data.remaining() < 48) return ReadResult::kResync;
    h->type = data.U32LE();
    h->handler = data.U32LE();
    h->flags = data.U32LE();
    h->priority = data.U16LE();
    h->language = data.U16LE();
    h->initialFrames = data.U32LE();
    h->scale = data.U32LE();
    h->rate = data.U32LE();
    h->start = data.U32LE();
    h->length = data.U32LE();
    h->suggestedBufferSize = data.U32LE();
    h->quality = data.U32LE();
    h->sampleSize = data.U32LE();
    for (int32_t& v : h->frame) {
        // The cast restores the sign, so 0xFFFF reads as -1; missing coordinates become 0.
        v = data.remaining() >= 2 ? static_cast<int16_t>(data.U16LE()) : 0;
    }
    return ReadResult::kOk;
}

// `p` must point at kIndexEntrySize readable bytes, as no length is checked here.
AviIndexEntry ReadIndexEntry(const uint8_t* p) {
    return AviIndexEntry{GetU32LE(p), GetU32LE(p + 4), GetU32LE(p + 8), GetU32LE(p + 12)};
}

namespace {

// One "strl" list: strh first where writers put it, strf by its type.
bool ReadStreamList(ByteReader strl, AviStreamRecord* record) {
    ChunkWalker walker(strl);
    RiffChunk chunk;
    bool haveHeader = false;
    while (walker.Next(&chunk)) {
        if (chunk.code == RiffCode("strh") && !haveHeader) {
            haveHeader = static_cast<bool>(ReadStrh(chunk.data, &record->header));
        } else if (chunk.code == RiffCode("strf") && haveHeader && !record->hasFormat) {
            // The layout of strf depends on the stream type, so one that comes before a readable
            // strh is passed over. Other stream types leave hasFormat unset, which is no failure.
            if (record->header.type == RiffCode("vids")) {
                record->hasFormat = static_cast<bool>(ReadBitmapInfoHeader(chunk.data, &record->bitmap));
                record->formatExtra = chunk.data;
                record->formatExtra.Skip(kBitmapInfoHeaderSize);
            } else if (record->header.type == RiffCode("auds")) {
                record->hasFormat = static_cast<bool>(ReadWaveFormat(chunk.data, &record->wave));
            }
        }
    }
    return haveHeader && !walker.failed();
}

}  // namespace

ReadResult ReadHeaderList(ByteReader hdrl, AviHeaderList* list) {
    *list = AviHeaderList{};
    ChunkWalker walker(hdrl);
    RiffChunk chunk;
    bool haveMain = false;
    uint32_t streamLists = 0;
    while (walker.Next(&chunk)) {
        if (chunk.code == RiffCode("avih") && !haveMain) {
            haveMain = static_cast<bool>(ReadAvih(chunk.data, &list->main));
            if (!haveMain) return ReadResult::kResync;
            continue;
        }
        if (chunk.code != RiffCode("LIST") || chunk.data.remaining() < 4) continue;
        // Reading the form type moves chunk.data on, so ReadStreamList starts at the first chunk
        // inside the list.
        if (chunk.data.U32LE() != RiffCode("strl")) continue;
        // Stream numbers count every stream list; beyond six they are ignored.
        uint32_t index = streamLists++;
        if (index >= kMaxAviStreams) continue;
        AviStreamRecord& record = list->streams[index];
        // One unreadable stream list rejects the whole header list, and `list` then holds only
        // what was read so far.
        if (!ReadStreamList(chunk.data, &record)) return ReadResult::kResync;
        list->streamCount = index + 1;
        if (!record.hasFormat) continue;
        // The first stream of each type with a readable format wins: for auds, vids, auds the
        // result is audio 0 and video 1. A stream without a format still uses up its number.
        if (record.header.type == RiffCode("vids") && list->video < 0) list->video = static_cast<int32_t>(index);
        if (record.header.type == RiffCode("auds") && list->audio < 0) list->audio = static_cast<int32_t>(index);
    }
    return ReadResult::Check(!walker.failed() && haveMain && (list->video >= 0 || list->audio >= 0));
}

}  // namespace muxora
