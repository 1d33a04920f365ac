// RIFF chunks (four-character code, little-endian 32-bit size, data, a pad
// byte after odd data): one writer that fills in sizes when a chunk or list
// is complete, and the header fields a reader takes from the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec_tags.h"
#include "core/byte_io.h"

namespace muxora {

constexpr uint32_t kChunkHeaderSize = 8;
constexpr uint32_t kListHeaderSize = 12;

// Bytes a chunk with `size` data bytes takes in its list: header, data and
// the pad byte of odd data; 64-bit, so that no size from a file wraps.
constexpr uint64_t ChunkExtent(uint32_t size) {
    return uint64_t{kChunkHeaderSize} + size + (size & 1u);
}

// Writes code and a size placeholder; returns where the chunk starts.
size_t BeginChunk(ByteWriter& out, uint32_t code);
// "LIST" (or "RIFF"), a size placeholder and the list type.
size_t BeginList(ByteWriter& out, uint32_t listCode, uint32_t listType);
// Stores the data size behind the header (the pad byte not counted).
void EndChunk(ByteWriter& out, size_t start);

// A whole chunk of `size` bytes written as code and size only.
void WriteChunkHeader(ByteWriter& out, uint32_t code, uint32_t size);
// A "JUNK" chunk that fills exactly `extent` bytes (8 or more) with zeros.
void WriteJunk(ByteWriter& out, uint32_t extent);

struct ChunkHeader {
    uint32_t code = 0;
    uint32_t size = 0;
};

// The code and size at p (8 bytes).
inline ChunkHeader ReadChunkHeader(const uint8_t* p) { return {GetU32LE(p), GetU32LE(p + 4)}; }

// A chunk inside a structure being read: its data as a bounded reader.
struct RiffChunk {
    uint32_t code = 0;
    ByteReader data{nullptr, 0};
};

// Steps through the chunks packed in a byte range (the data of a list).
// A chunk whose size runs past the range fails the walk; the pad byte of
// the last chunk may be missing.
class ChunkWalker {
public:
    explicit ChunkWalker(ByteReader range) : range_(range) {}
    // The next chunk; false at the end of the range or when the walk failed.
    bool Next(RiffChunk* chunk);
    bool failed() const { return failed_; }

private:
    ByteReader range_;
    bool failed_ = false;
};

}  // namespace muxora
