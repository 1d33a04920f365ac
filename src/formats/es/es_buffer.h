// A fixed-capacity byte buffer with a fill level, as the elementary-stream
// sources keep for their input and their frame under assembly.
#pragma once

#include <cstddef>
#include <cstdint>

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

    bool allocated() const { return data_ != nullptr; }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return fill_; }
    size_t room() const { return capacity_ - fill_; }

    // False, and nothing appended, when the bytes do not fit.
    bool Append(const uint8_t* bytes, size_t count);
    // Drops the first count bytes and moves the rest to the front.
    void Consume(size_t count);
    void Clear() { fill_ = 0; }

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    size_t fill_ = 0;
};

}  // namespace muxora
