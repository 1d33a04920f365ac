/*
 * Serves bits from a 64-bit cache that is topped up byte by byte. The other reads are all built on
 * ReadBits, which alone detects an overrun.
 */
#include "codec/bit_reader.h"

namespace muxora {

BitReader::BitReader(const uint8_t* data, size_t length)
    : next_(data), end_(data != nullptr ? data + length : data) {
    Refill();
}

void BitReader::Refill() {
    while (count_ <= 56 && next_ < end_) {
        cache_ |= uint64_t{*next_++} << (56 - count_);
        count_ += 8;
    }
}

uint32_t BitReader::ReadBits(uint32_t n) {
    if (n == 0) return 0;
    // After a refill the cache holds at least 57 bits unless the input has ended, so too few bits
    // here means the end. Emptying everything makes later reads fail too.
    if (n > 32 || n > count_) {
        overrun_ = true;
        cache_ = 0;
        count_ = 0;
        next_ = end_;
        return 0;
    }
    uint32_t value = static_cast<uint32_t>(cache_ >> (64 - n));
    cache_ <<= n;
    count_ -= n;
    if (count_ < 32) Refill();
    return value;
}

void BitReader::SkipBits(uint32_t n) {
    while (n > 32) {
        ReadBits(32);
        n -= 32;
    }
    ReadBits(n);
}

uint32_t BitReader::ReadUe() {
    uint32_t zeros = 0;
    while (zeros < 16 && !overrun_ && ReadBits(1) == 0) ++zeros;
    if (overrun_) return 0;
    if (zeros == 16) SkipBits(1);  // the terminating bit, whatever it is
    if (zeros == 0) return 0;
    uint32_t suffix = ReadBits(zeros);
    // The bits 0001010 have 3 zeros and suffix 2, giving 8 - 1 + 2 = 9.
    return overrun_ ? 0 : (1u << zeros) - 1 + suffix;
}

int32_t BitReader::ReadSe() {
    uint32_t k = ReadUe();
    int32_t magnitude = static_cast<int32_t>((k + 1) / 2);
    return (k & 1u) ? magnitude : -magnitude;
}

uint32_t BitLength(uint32_t value) {
    static constexpr uint8_t kNibbleBits[16] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
    uint32_t bits = 0;
    if (value >> 16) { value >>= 16; bits += 16; }
    if (value >> 8) { value >>= 8; bits += 8; }
    if (value >> 4) { value >>= 4; bits += 4; }
    return bits + kNibbleBits[value];
}

}  // namespace muxora
