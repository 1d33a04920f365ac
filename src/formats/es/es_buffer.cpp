#include "formats/es/es_buffer.h"

#include "core/platform/platform.h"

namespace muxora {

bool EsBuffer::Allocate(size_t capacity) {
    Free();
    data_ = static_cast<uint8_t*>(AlignedAlloc(capacity, 16));
    if (data_ == nullptr) return false;
    capacity_ = capacity;
    return true;
}

void EsBuffer::Free() {
    if (data_ != nullptr) AlignedFree(data_);
    data_ = nullptr;
    capacity_ = 0;
    fill_ = 0;
}

bool EsBuffer::Append(const uint8_t* bytes, size_t count) {
    if (count > room() || (count > 0 && bytes == nullptr)) return false;
    if (count > 0) MemCopy(data_ + fill_, bytes, count);
    fill_ += count;
    return true;
}

void EsBuffer::Consume(size_t count) {
    if (count >= fill_) {
        fill_ = 0;
        return;
    }
    if (count > 0) MemMove(data_, data_ + count, fill_ - count);
    fill_ -= count;
}

}  // namespace muxora
