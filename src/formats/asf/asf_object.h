// ASF objects: a 128-bit GUID and a 64-bit size in front of every object,
// one writer that fills the size in when the object is complete, and one
// walker over the objects packed in a byte range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_io.h"

namespace muxora::asf {

// A GUID in file order: the first three fields little-endian, the last
// eight bytes as written.
struct Guid {
    uint8_t bytes[16];
};

namespace detail {
constexpr uint8_t HexDigit(char c) {
    return static_cast<uint8_t>(c >= '0' && c <= '9'   ? c - '0'
                                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                       : c - 'A' + 10);
}
constexpr uint8_t HexByte(const char* text, size_t at) {
    return static_cast<uint8_t>(HexDigit(text[at]) << 4 | HexDigit(text[at + 1]));
}
}  // namespace detail

// The GUID of its registry form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
constexpr Guid GuidFromText(const char (&text)[37]) {
    // Text positions of the bytes in file order.
    constexpr size_t kAt[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    Guid g{};
    for (size_t i = 0; i < 16; ++i) g.bytes[i] = detail::HexByte(text, kAt[i]);
    return g;
}

bool SameGuid(const uint8_t* bytes, const Guid& guid);
bool SameGuid(const Guid& a, const Guid& b);

// Object GUIDs and the stream and error-correction types we use.
constexpr Guid kHeaderObject = GuidFromText("75B22630-668E-11CF-A6D9-00AA0062CE6C");
constexpr Guid kDataObject = GuidFromText("75B22636-668E-11CF-A6D9-00AA0062CE6C");
constexpr Guid kSimpleIndexObject = GuidFromText("33000890-E5B1-11CF-89F4-00A0C90349CB");
constexpr Guid kFilePropertiesObject = GuidFromText("8CABDCA1-A947-11CF-8EE4-00C00C205365");
constexpr Guid kStreamPropertiesObject = GuidFromText("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
constexpr Guid kHeaderExtensionObject = GuidFromText("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
constexpr Guid kReserved1 = GuidFromText("ABD3D211-A9BA-11CF-8EE6-00C00C205365");
constexpr Guid kAudioMedia = GuidFromText("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
constexpr Guid kVideoMedia = GuidFromText("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
constexpr Guid kNoErrorCorrection = GuidFromText("20FB5700-5B55-11CF-A8FD-00805F5C442B");
constexpr Guid kAudioSpread = GuidFromText("BFC3CD50-618F-11CF-8BB2-00AA00B4E220");

// GUID and 64-bit size.
constexpr uint32_t kObjectHeaderSize = 24;

void WriteGuid(ByteWriter& out, const Guid& guid);
// Writes the GUID and a size placeholder; returns where the object starts.
size_t BeginObject(ByteWriter& out, const Guid& guid);
// Stores the object's whole size into its placeholder.
void EndObject(ByteWriter& out, size_t start);

struct Object {
    Guid guid{};
    uint64_t size = 0;            // as stored, header included
    ByteReader body{nullptr, 0};  // the bytes behind the 24-byte header
};

// Reads an object header; false when fewer than 24 bytes remain.
bool ReadObjectHeader(ByteReader& in, Guid* guid, uint64_t* size);

// Walks the objects packed in a byte range. A size below 24 or past the
// bytes left fails the walk.
class ObjectWalker {
public:
    explicit ObjectWalker(ByteReader range) : range_(range) {}
    // The next object; false at the end of the range or when the walk failed.
    bool Next(Object* object);
    bool failed() const { return failed_; }

private:
    ByteReader range_;
    bool failed_ = false;
};

}  // namespace muxora::asf
