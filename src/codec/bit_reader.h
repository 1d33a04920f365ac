// Most-significant-bit-first reader over a bounded byte buffer, with the
// Exp-Golomb codes of H.264 (ISO/IEC 14496-10, 9.1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace muxora {

// Never reads outside [data, data + length). A read that wants more bits
// than are left yields 0, and the reader remembers the overrun: callers test
// overrun() once after a run of reads.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length);

    // Next n bits (0 to 32) as an unsigned value.
    uint32_t ReadBits(uint32_t n);
    // Unsigned Exp-Golomb code; at most 16 leading zeros are counted.
    uint32_t ReadUe();
    // Signed Exp-Golomb code: k odd gives (k + 1) / 2, k even -((k + 1) / 2).
    int32_t ReadSe();
    void SkipBits(uint32_t n);

    bool overrun() const { return overrun_; }
    // Bits not yet read.
    uint64_t BitsLeft() const { return count_ + 8 * static_cast<uint64_t>(end_ - next_); }

private:
    void Refill();

    const uint8_t* next_;
    const uint8_t* end_;
    uint64_t cache_ = 0;  // valid bits at the top
    uint32_t count_ = 0;  // number of valid bits in cache_
    bool overrun_ = false;
};

// Number of significant bits of value (0 for 0).
uint32_t BitLength(uint32_t value);

}  // namespace muxora
