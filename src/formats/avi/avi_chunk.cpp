/*
 * Frames RIFF chunks for writing and reads them back. On the write side, BeginChunk and BeginList
 * hand out a start offset, and EndChunk uses it to patch the size, so a list is ended after the
 * chunks inside it. On the read side, ChunkWalker::Next uses up its range chunk by chunk until it
 * is empty or a header does not fit.
 */
#include "formats/avi/avi_chunk.h"

namespace muxora {

size_t BeginChunk(ByteWriter& out, uint32_t code) {
    size_t start = out.size();
    out.U32LE(code);
    out.U32LE(0);
    return start;
}

size_t BeginList(ByteWriter& out, uint32_t listCode, uint32_t listType) {
    size_t start = BeginChunk(out, listCode);
    out.U32LE(listType);
    return start;
}

void EndChunk(ByteWriter& out, size_t start) {
    if (!out.ok() || out.size() < start + kChunkHeaderSize) return;
    PutU32LE(out.data() + start + 4, static_cast<uint32_t>(out.size() - start - kChunkHeaderSize));
}

void WriteChunkHeader(ByteWriter& out, uint32_t code, uint32_t size) {
    out.U32LE(code);
    out.U32LE(size);
}

void WriteJunk(ByteWriter& out, uint32_t extent) {
    if (extent < kChunkHeaderSize) {
        out.Take(out.remaining() + 1);  // cannot be filled: fail the writer
        return;
    }
    WriteChunkHeader(out, RiffCode("JUNK"), extent - kChunkHeaderSize);
    out.Fill(0, extent - kChunkHeaderSize);
}

bool ChunkWalker::Next(RiffChunk* chunk) {
    if (failed_ || range_.remaining() == 0) return false;
    if (range_.remaining() < kChunkHeaderSize) {
        failed_ = true;
        return false;
    }
    ChunkHeader header = ReadChunkHeader(range_.Take(kChunkHeaderSize));
    // Checked before Sub, so chunk->data stays within the range: a header that states 10 bytes
    // with 6 left ends the walk and leaves *chunk as it was.
    if (header.size > range_.remaining()) {
        failed_ = true;
        return false;
    }
    chunk->code = header.code;
    chunk->data = range_.Sub(header.size);
    if ((header.size & 1u) && range_.remaining() > 0) range_.Skip(1);
    return true;
}

}  // namespace muxora
