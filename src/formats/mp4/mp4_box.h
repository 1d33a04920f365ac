// ISO/IEC 14496-12 boxes: one writer that fills in sizes when a box is
// complete, and one walker that steps through the children of a box.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_io.h"
#include "core/read_result.h"

namespace muxora {

// A four-character code as the big-endian number it is stored as.
constexpr uint32_t FourCc(const char (&code)[5]) {
    return uint32_t{static_cast<uint8_t>(code[0])} << 24 |
           uint32_t{static_cast<uint8_t>(code[1])} << 16 |
           uint32_t{static_cast<uint8_t>(code[2])} << 8 | static_cast<uint8_t>(code[3]);
}

// Writes a size placeholder and the type; returns where the box starts.
size_t BeginBox(ByteWriter& out, uint32_t type);
// Also writes the version/flags word of a full box.
size_t BeginFullBox(ByteWriter& out, uint32_t type, uint32_t version, uint32_t flags);
// Stores the box's whole size into its placeholder.
void EndBox(ByteWriter& out, size_t start);

// ISO/IEC 14496-1 descriptors: tag and a length filled in at the end, in the
// one-byte form or the four-byte expandable form (80 80 80 nn).
enum DescriptorLengthForm : uint32_t {
    DESCRIPTOR_LENGTH_1 = 1,
    DESCRIPTOR_LENGTH_4 = 4,
};
size_t BeginDescriptor(ByteWriter& out, uint32_t tag, DescriptorLengthForm form);
void EndDescriptor(ByteWriter& out, size_t start, DescriptorLengthForm form);
// Reads a descriptor's tag and expandable length; the body is the returned
// reader (failed when the length runs past the bytes left).
ReadResult ReadDescriptor(ByteReader& in, uint32_t* tag, ByteReader* body);

struct Box {
    uint32_t type = 0;
    ByteReader body{nullptr, 0};  // the payload behind the header
};

// Walks the boxes packed in a byte range. A size below 8, a size past the
// bytes left, or a stray tail of 1 to 7 bytes (other than the four zero
// bytes some writers end a list with) fails the walk.
class BoxWalker {
public:
    explicit BoxWalker(ByteReader range) : range_(range) {}
    // The next box; false at the end of the range or when the walk failed.
    bool Next(Box* box);
    bool failed() const { return failed_; }

private:
    ByteReader range_;
    bool failed_ = false;
};

// Finds the first child of the given type (false when absent or malformed).
bool FindChild(ByteReader range, uint32_t type, Box* found);

}  // namespace muxora
