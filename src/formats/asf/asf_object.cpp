/*
 * Frames ASF objects for writing and reading: BeginObject leaves the size zero, EndObject patches
 * it once the body is written, and ObjectWalker steps from one object to the next by the stored
 * size.
 */
#include "formats/asf/asf_object.h"

#include <cstring>

namespace muxora::asf {

bool SameGuid(const uint8_t* bytes, const Guid& guid) {
    return std::memcmp(bytes, guid.bytes, sizeof guid.bytes) == 0;
}

bool SameGuid(const Guid& a, const Guid& b) { return SameGuid(a.bytes, b); }

void WriteGuid(ByteWriter& out, const Guid& guid) { out.Bytes(guid.bytes, sizeof guid.bytes); }

size_t BeginObject(ByteWriter& out, const Guid& guid) {
    size_t start = out.size();
    WriteGuid(out, guid);
    out.U64LE(0);
    return start;
}

void EndObject(ByteWriter& out, size_t start) {
    if (!out.ok()) return;
    // The size field lies 16 bytes in, behind the GUID; an object with a 10-byte body stores 34.
    PutU64LE(out.data() + start + 16, out.size() - start);
}

bool ReadObjectHeader(ByteReader& in, Guid* guid, uint64_t* size) {
    const uint8_t* p = in.Take(kObjectHeaderSize);
    if (p == nullptr) return false;
    std::memcpy(guid->bytes, p, sizeof guid->bytes);
    *size = GetU64LE(p + 16);
    return true;
}

bool ObjectWalker::Next(Object* object) {
    if (failed_ || range_.remaining() == 0) return false;
    if (!ReadObjectHeader(range_, &object->guid, &object->size) ||
        object->size < kObjectHeaderSize ||
        object->size - kObjectHeaderSize > range_.remaining()) {
        // The end of the range also returns false, so this flag is what tells damage from
        // completion.
        failed_ = true;
        return false;
    }
    object->body = range_.Sub(static_cast<size_t>(object->size - kObjectHeaderSize));
    return true;
}

}  // namespace muxora::asf
