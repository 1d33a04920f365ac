/*
 * Writes MP4 boxes and descriptors into a byte buffer and reads them back. A Begin call reserves
 * room for the size and returns an offset, which the matching End call uses to patch in the final
 * value, so inner boxes are ended before outer ones. For reading, BoxWalker takes one box at a
 * time off its range and hands out the payload as a reader of its own.
 */
#include "formats/mp4/mp4_box.h"

namespace muxora {

size_t BeginBox(ByteWriter& out, uint32_t type) {
    size_t start = out.size();
    out.U32BE(0);
    out.U32BE(type);
    return start;
}

size_t BeginFullBox(ByteWriter& out, uint32_t type, uint32_t version, uint32_t flags) {
    size_t start = BeginBox(out, type);
    out.U8(version);
    out.U24BE(flags);
    return start;
}

void EndBox(ByteWriter& out, size_t start) {
    if (!out.ok()) return;
    PutU32BE(out.data() + start, static_cast<uint32_t>(out.size() - start));
}

size_t BeginDescriptor(ByteWriter& out, uint32_t tag, DescriptorLengthForm form) {
    size_t start = out.size();
    out.U8(tag);
    out.Fill(0, form);
    return start;
}

void EndDescriptor(ByteWriter& out, size_t start, DescriptorLengthForm form) {
    if (!out.ok()) return;
    uint8_t* length = out.data() + start + 1;
    // The tag and length bytes are not counted, so form must be the one given to BeginDescriptor.
    // In the four-byte form 200 is stored as 80 80 81 48.
    uint32_t value = static_cast<uint32_t>(out.size() - start - 1 - form);
    if (form == DESCRIPTOR_LENGTH_1) {
        PutU8(length, value);
        return;
    }
    // Seven bits a byte, the high bit set on all bytes but the last.
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t bits = (value >> (7 * (3 - i))) & 0x7Fu;
        PutU8(length + i, i < 3 ? (bits | 0x80u) : bits);
    }
}

ReadResult ReadDescriptor(ByteReader& in, uint32_t* tag, ByteReader* body) {
    *tag = in.U8();
    uint32_t length = 0;
    // Stopping after four bytes keeps the length within 28 bits.
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t b = in.U8();
        length = length << 7 | (b & 0x7Fu);
        if ((b & 0x80u) == 0) break;
    }
    *body = in.Sub(length);
    return ReadResult::Check(in.ok() && body->ok());
}

bool BoxWalker::Next(Box* box) {
    if (failed_ || range_.remaining() == 0) return false;
    if (range_.remaining() < 8) {
        // QuickTime may close a list with a 32-bit zero.
        failed_ = !(range_.remaining() == 4 && GetU32BE(range_.cursor()) == 0);
        return false;
    }
    uint64_t size = range_.U32BE();
    box->type = range_.U32BE();
    uint64_t header = 8;
    if (size == 1) {
        size = range_.U64BE();
        header = 16;
    } else if (size == 0) {
        size = header + range_.remaining();  // runs to the end of the range
    }
    // The test against header comes first because the subtraction could wrap; the header is
    // already consumed, so only the payload is held against the bytes left.
    if (!range_.ok() || size < header || size - header > range_.remaining()) {
        failed_ = true;
        return false;
    }
    box->body = range_.Sub(static_cast<size_t>(size - header));
    return true;
}

bool FindChild(ByteReader range, uint32_t type, Box* found) {
    BoxWalker walker(range);
    Box box;
    while (walker.Next(&box)) {
        if (box.type == type) {
            *found = box;
            return true;
        }
    }
    return false;
}

}  // namespace muxora
