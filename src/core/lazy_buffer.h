// A stream buffer of fixed capacity whose memory is taken as it fills: it
// starts at one step and doubles on demand up to the capacity, so that many
// transforms fed in small pieces fit one 32-bit address space. What the
// buffer accepts is decided by the capacity alone, never by how much memory
// it holds at the moment.
#pragma once

#include <cstdint>

namespace muxora {

class LazyBuffer {
public:
    static constexpr uint32_t kFirstStep = 64 * 1024;

    LazyBuffer() = default;
    ~LazyBuffer() { Free(); }
    LazyBuffer(const LazyBuffer&) = delete;
    LazyBuffer& operator=(const LazyBuffer&) = delete;

    // Frees an earlier buffer, then takes the first step of `capacity`.
    bool Allocate(uint32_t capacity);
    void Free();

    // Makes the first `size` bytes usable (size <= capacity), keeping the
    // first `keep` bytes; false when size exceeds the capacity or memory is
    // refused, and then the buffer is unchanged.
    bool Reserve(uint32_t size, uint32_t keep);

    uint8_t* data() const { return data_; }
    bool allocated() const { return data_ != nullptr; }
    uint32_t capacity() const { return capacity_; }
    // Bytes usable now.
    uint32_t held() const { return held_; }

private:
    uint8_t* data_ = nullptr;
    uint32_t held_ = 0;
    uint32_t capacity_ = 0;
};

}  // namespace muxora
