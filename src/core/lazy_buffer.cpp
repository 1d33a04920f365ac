/*
 * Grows an aligned buffer by moving it to a larger block, so a pointer taken from data() is stale
 * after a Reserve that grows.
 */
#include "core/lazy_buffer.h"

#include "core/platform/platform.h"

namespace muxora {

bool LazyBuffer::Allocate(uint32_t capacity) {
    Free();
    const uint32_t first = capacity < kFirstStep ? capacity : kFirstStep;
    data_ = static_cast<uint8_t*>(AlignedAlloc(first, 64));
    if (data_ == nullptr) return false;
    held_ = first;
    capacity_ = capacity;
    return true;
}

void LazyBuffer::Free() {
    AlignedFree(data_);
    data_ = nullptr;
    held_ = 0;
    capacity_ = 0;
}

bool LazyBuffer::Reserve(uint32_t size, uint32_t keep) {
    if (size <= held_) return true;
    if (data_ == nullptr || size > capacity_) return false;
    // Halving the capacity in the test avoids overflow in the doubling: with capacity 150000,
    // 65536 grows to 131072, then to 150000.
    uint32_t grown = held_;
    while (grown < size) grown = grown > capacity_ / 2 ? capacity_ : grown * 2;
    auto* data = static_cast<uint8_t*>(AlignedAlloc(grown, 64));
    if (data == nullptr) return false;
    MemCopy(data, data_, keep < held_ ? keep : held_);
    AlignedFree(data_);
    data_ = data;
    held_ = grown;
    return true;
}

}  // namespace muxora
