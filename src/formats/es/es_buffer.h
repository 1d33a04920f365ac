// A fixed-capacity byte buffer with a fill level, as the elementary-stream
// sources keep for their input and their frame under assembly. Its memory
// grows with the fill up to the capacity (a LazyBuffer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/lazy_buffer.h"

namespace muxora {

class EsBuffer {
public:
    EsBuffer() = default;
    ~EsBuffer() { Free(); }
    EsBuffer(const EsBuffer&) = delete;
    EsBuffer& operator=(const EsBuffer&) = delete;

    // False when the memory cannot be had.
    bool Allocate(size_t capacity);
    void Free();

    bool allocated() const { return buffer_.allocated(); }
    uint8_t* data() { return buffer_.data(); }
    const uint8_t* data() const { return buffer_.data(); }
    size_t size() const { return fill_; }
    size_t room() const { return buffer_.capacity() - fill_; }

    // False, and nothing appended, when the bytes do not fit the capacity
    // (or, rarely, the memory to grow cannot be had).
    bool Append(const uint8_t* bytes, size_t count);
    // Drops the first count bytes and moves the rest to the front.
    void Consume(size_t count);
    void Clear() { fill_ = 0; }

private:
    LazyBuffer buffer_;
    size_t fill_ = 0;
};

}  // namespace muxora
