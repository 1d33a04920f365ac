/*
 * Pulls one stream's media objects out of the data packets, one per call of Next. Next works
 * through the records of the current packet and, when they run out, has ReadNextPacket parse
 * another, whose payloads come back through Take. Begin, Place and EndObject carry the open object
 * from its first payload to the check that it is whole. Start must come first, with a nonzero
 * packet size, since ReadNextPacket divides by it.
 */
#include "formats/asf/asf_stream_cursor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ZTLMuxora.h"
#include "codec/debug_trace.h"

namespace muxora {

namespace {
// Bytes read at a time.
constexpr uint32_t kRunBytes = 0x40000;
}  // namespace

// run_ keeps its allocation, but a runCount_ of 0 marks its content as not loaded, so the first
// packet is read from the file.
void AsfStreamCursor::Start(const AsfDataLayout& layout, uint32_t streamNumber) {
    layout_ = layout;
    stream_ = streamNumber;
    runFirst_ = 0;
    runCount_ = 0;
    nextPacket_ = 0;
    records_.clear();
    recordAt_ = 0;
    open_ = false;
    collected_ = 0;
    damaged_ = false;
    dropped_ = 0;
    oversized_ = 0;
}

bool AsfStreamCursor::Take(const asf::Payload& p) {
    if (p.streamNumber != stream_) return true;
    records_.push_back(Record{p.mediaObjectNumber, p.offset, p.mediaObjectSize, p.presentationMs,
                              p.keyFrame, p.data, p.length});
    return true;
}

uint32_t AsfStreamCursor::ReadNextPacket() {
    // The old records point into run_, which may be overwritten or moved below, so they go first.
    records_.clear();
    recordAt_ = 0;
    uint64_t n = nextPacket_++;
    uint32_t size = layout_.packetSize;
    if (n < runFirst_ || n >= runFirst_ + runCount_) {
        uint64_t left = layout_.packetCount - n;
        // With 3200-byte packets a run is 262144 / 3200 = 81 packets; a packet larger than
        // kRunBytes is read alone.
        uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(left, std::max(kRunBytes / size, 1u)));
        try {
            if (run_.size() < size_t{count} * size) run_.resize(size_t{count} * size);
        } catch (const std::bad_alloc&) {
            return MUXORA_E_RESOURCE;
        }
        uint64_t position = layout_.firstPacket + n * size;
        uint32_t bytes = count * size;
        if (layout_.lastPacketSize != 0 && n + count == layout_.packetCount) {
            bytes -= size - layout_.lastPacketSize;
        }
        // A file that got shorter than at the start reads short here.
        if (!layout_.file->ReadAt(position, bytes, run_.data())) return MUXORA_E_FILE;
        runFirst_ = n;
        runCount_ = count;
    }
    const uint8_t* packet = run_.data() + (n - runFirst_) * size;
    // Of a cut last packet, the payloads whole in the bytes that are left.
    if (layout_.lastPacketSize != 0 && n + 1 == layout_.packetCount) size = layout_.lastPacketSize;
    try {
        // Damage is not reported to the caller: payloads recorded before it are still used, and
        // EndObject judges the object they belong to.
        if (!asf::ReadDataPacket(packet, size, *this)) {
            DebugTrace("Muxora: asf packet %llu damaged\n", static_cast<unsigned long long>(n));
        }
    } catch (const std::bad_alloc&) {
        return MUXORA_E_RESOURCE;
    }
    return MUXORA_OK;
}

void AsfStreamCursor::Begin(const Record& r, AsfMediaObject* object) {
    open_ = true;
    objectNumber_ = r.objectNumber;
    objectSize_ = r.objectSize;
    collected_ = 0;
    // An oversized object is opened all the same, so that its payloads are used up without being
    // stored and EndObject counts it.
    damaged_ = r.objectSize > kMaxObjectSize;
    object->length = 0;
    object->presentationMs = r.presentationMs;
    object->keyFrame = r.keyFrame;
}

bool AsfStreamCursor::Place(const Record& r, AsfMediaObject* object) {
    // Sizes from the file are checked before use.
    uint64_t end = uint64_t{r.offset} + r.length;
    // The sum above is 64-bit so that offset plus length cannot wrap. Each payload must also
    // repeat the size the first one gave.
    uint32_t limit = objectSize_ != 0 ? objectSize_ : kMaxObjectSize;
    if (r.objectSize != objectSize_ || end > limit) return false;
    try {
        if (object->bytes.size() < end) {
            object->bytes.resize(objectSize_ != 0 ? objectSize_ : std::max<size_t>(end, 2 * object->bytes.size()));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (r.length != 0) std::memcpy(object->bytes.data() + r.offset, r.data, r.length);
    collected_ += r.length;
    object->length = std::max(object->length, static_cast<uint32_t>(end));
    return true;
}

// True when the object is whole; a part of one is never handed on.
bool AsfStreamCursor::EndObject(AsfMediaObject* object) {
    open_ = false;
    // Byte count and furthest end must both match. For a size of 1000, payloads 0-400, 400-700 and
    // 400-700 again add up to 1000, but length stays 700 and the object is dropped.
    bool whole = !damaged_ && collected_ > 0 &&
                 (objectSize_ != 0 ? collected_ == objectSize_ && object->length == objectSize_
                                   : collected_ == object->length);
    if (whole) return true;
    ++dropped_;
    if (objectSize_ > kMaxObjectSize) ++oversized_;
    DebugTrace("Muxora: asf stream %u object %u incomplete (%u of %u bytes)\n", stream_,
               objectNumber_, collected_, objectSize_);
    return false;
}

uint32_t AsfStreamCursor::Next(AsfMediaObject* object) {
    for (;;) {
        if (recordAt_ == records_.size()) {
            if (nextPacket_ >= layout_.packetCount) {
                // An object without a given size has no next object here to end it, so the end of
                // the packets does.
                if (open_ && EndObject(object)) return OBJECT;
                return END;
            }
            if (uint32_t rc = ReadNextPacket()) return rc;
            continue;
        }
        const Record& r = records_[recordAt_];
        if (!open_) {
            ++recordAt_;
            // A payload continuing an object whose start we did not see.
            if (r.offset != 0) continue;
            Begin(r, object);
        } else if (r.objectNumber != objectNumber_ || (r.offset == 0 && collected_ > 0)) {
            // The next object begins: this one is over. The record stays.
            if (EndObject(object)) return OBJECT;
            // open_ is now false, so the next pass looks at the same record as a possible first
            // payload.
            continue;
        } else {
            ++recordAt_;
        }
        if (!damaged_ && !Place(r, object)) damaged_ = true;
        if (objectSize_ != 0 && collected_ >= objectSize_) {
            if (EndObject(object)) return OBJECT;
        }
    }
}

}  // namespace muxora
