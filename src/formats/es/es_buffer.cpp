/*
 * Queues bytes behind a fill level and takes them off the front, keeping the unread ones at the
 * start of the memory.
 */
#include "formats/es/es_buffer.h"

#include "core/platform/platform.h"

namespace muxora {

bool EsBuffer::Allocate(size_t capacity) {
    fill_ = 0;
    return capacity <= UINT32_MAX && buffer_.Allocate(static_cast<uint32_t>(capacity));
}

void EsBuffer::Free() {
    buffer_.Free();
    fill_ = 0;
}

bool EsBuffer::Append(const uint8_t* bytes, size_t count) {
    if (count > room() || (count > 0 && bytes == nullptr)) return false;
    if (!buffer_.Reserve(static_cast<uint32_t>(fill_ + count), static_cast<uint32_t>(fill_))) {
        return false;
    }
    if (count > 0) MemCopy(buffer_.data() + fill_, bytes, count);
    fill_ += count;
    return true;
}

void EsBuffer::Consume(size_t count) {
    if (count >= fill_) {
        fill_ = 0;
        return;
    }
    // The two ranges may overlap, hence a move: with 10 bytes held and 4 consumed, bytes 4 to 9 go
    // to 0 to 5.
    if (count > 0) MemMove(buffer_.data(), buffer_.data() + count, fill_ - count);
    fill_ -= count;
}

}  // namespace muxora
