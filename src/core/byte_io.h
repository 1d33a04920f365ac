// Big- and little-endian field access: free Put/Get helpers, a bounded
// ByteWriter and ByteReader that remember their first error, and a
// most-significant-bit-first BitWriter for header fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace muxora {

inline void PutU8(uint8_t* p, uint32_t v) { p[0] = static_cast<uint8_t>(v); }
inline void PutU16BE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutU24BE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}
inline void PutU32BE(uint8_t* p, uint32_t v) {
    PutU16BE(p, v >> 16);
    PutU16BE(p + 2, v);
}
inline void PutU64BE(uint8_t* p, uint64_t v) {
    PutU32BE(p, static_cast<uint32_t>(v >> 32));
    PutU32BE(p + 4, static_cast<uint32_t>(v));
}
inline void PutU16LE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32LE(uint8_t* p, uint32_t v) {
    PutU16LE(p, v);
    PutU16LE(p + 2, v >> 16);
}
inline void PutU64LE(uint8_t* p, uint64_t v) {
    PutU32LE(p, static_cast<uint32_t>(v));
    PutU32LE(p + 4, static_cast<uint32_t>(v >> 32));
}

inline uint32_t GetU16BE(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
inline uint32_t GetU24BE(const uint8_t* p) { return uint32_t{p[0]} << 16 | GetU16BE(p + 1); }
inline uint32_t GetU32BE(const uint8_t* p) { return GetU16BE(p) << 16 | GetU16BE(p + 2); }
inline uint64_t GetU64BE(const uint8_t* p) {
    return uint64_t{GetU32BE(p)} << 32 | GetU32BE(p + 4);
}
inline uint32_t GetU16LE(const uint8_t* p) { return uint32_t{p[1]} << 8 | p[0]; }
inline uint32_t GetU32LE(const uint8_t* p) { return GetU16LE(p + 2) << 16 | GetU16LE(p); }
inline uint64_t GetU64LE(const uint8_t* p) {
    return uint64_t{GetU32LE(p + 4)} << 32 | GetU32LE(p);
}

// Writes into a fixed buffer; a write that does not fit sets the error flag
// and writes nothing more.
class ByteWriter {
public:
    ByteWriter(uint8_t* buffer, size_t capacity) : begin_(buffer), capacity_(capacity) {}

    bool ok() const { return ok_; }
    size_t size() const { return pos_; }
    size_t remaining() const { return capacity_ - pos_; }
    uint8_t* data() { return begin_; }
    uint8_t* cursor() { return begin_ + pos_; }

    void U8(uint32_t v) { if (uint8_t* p = Take(1)) PutU8(p, v); }
    void U16BE(uint32_t v) { if (uint8_t* p = Take(2)) PutU16BE(p, v); }
    void U24BE(uint32_t v) { if (uint8_t* p = Take(3)) PutU24BE(p, v); }
    void U32BE(uint32_t v) { if (uint8_t* p = Take(4)) PutU32BE(p, v); }
    void U64BE(uint64_t v) { if (uint8_t* p = Take(8)) PutU64BE(p, v); }
    void U16LE(uint32_t v) { if (uint8_t* p = Take(2)) PutU16LE(p, v); }
    void U32LE(uint32_t v) { if (uint8_t* p = Take(4)) PutU32LE(p, v); }
    void U64LE(uint64_t v) { if (uint8_t* p = Take(8)) PutU64LE(p, v); }
    void Bytes(const void* src, size_t n) {
        if (uint8_t* p = Take(n)) { if (n) std::memcpy(p, src, n); }
    }
    void Fill(uint8_t value, size_t n) {
        if (uint8_t* p = Take(n)) { if (n) std::memset(p, value, n); }
    }
    // Reserves n bytes and returns where they start (null when they do not fit).
    uint8_t* Take(size_t n) {
        if (!ok_ || n > capacity_ - pos_) {
            ok_ = false;
            return nullptr;
        }
        uint8_t* p = begin_ + pos_;
        pos_ += n;
        return p;
    }

private:
    uint8_t* begin_;
    size_t capacity_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Reads from a bounded buffer; a read past the end sets the error flag,
// returns 0 and leaves the position at the end.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : begin_(data), size_(size) {}

    bool ok() const { return ok_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    const uint8_t* cursor() const { return begin_ + pos_; }

    uint32_t U8() { const uint8_t* p = Take(1); return p ? p[0] : 0; }
    uint32_t U16BE() { const uint8_t* p = Take(2); return p ? GetU16BE(p) : 0; }
    uint32_t U24BE() { const uint8_t* p = Take(3); return p ? GetU24BE(p) : 0; }
    uint32_t U32BE() { const uint8_t* p = Take(4); return p ? GetU32BE(p) : 0; }
    uint64_t U64BE() { const uint8_t* p = Take(8); return p ? GetU64BE(p) : 0; }
    uint32_t U16LE() { const uint8_t* p = Take(2); return p ? GetU16LE(p) : 0; }
    uint32_t U32LE() { const uint8_t* p = Take(4); return p ? GetU32LE(p) : 0; }
    uint64_t U64LE() { const uint8_t* p = Take(8); return p ? GetU64LE(p) : 0; }
    void Skip(size_t n) { (void)Take(n); }
    // Returns a pointer to the next n bytes and moves past them (null when
    // fewer remain).
    const uint8_t* Take(size_t n) {
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            pos_ = size_;
            return nullptr;
        }
        const uint8_t* p = begin_ + pos_;
        pos_ += n;
        return p;
    }
    // A reader over the next n bytes, which this reader skips.
    ByteReader Sub(size_t n) {
        const uint8_t* p = Take(n);
        ByteReader sub(p, p ? n : 0);
        if (p == nullptr) sub.ok_ = false;
        return sub;
    }

private:
    const uint8_t* begin_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Writes bit fields most significant bit first into a fixed buffer.
class BitWriter {
public:
    BitWriter(uint8_t* buffer, size_t capacity) : begin_(buffer), capacity_(capacity) {}

    bool ok() const { return ok_; }
    // Whole bytes written so far (a partial last byte counts).
    size_t size() const { return (bitPos_ + 7) / 8; }

    // Writes the low `bits` bits of value (bits 0 to 32).
    void Put(uint32_t bits, uint32_t value) {
        for (uint32_t i = bits; i-- > 0;) PutBit((value >> i) & 1u);
    }
    void Put64(uint32_t bits, uint64_t value) {
        for (uint32_t i = bits; i-- > 0;) PutBit(static_cast<uint32_t>(value >> i) & 1u);
    }
    void PutBit(uint32_t bit) {
        size_t byte = bitPos_ / 8;
        if (byte >= capacity_) {
            ok_ = false;
            return;
        }
        uint8_t mask = static_cast<uint8_t>(0x80u >> (bitPos_ % 8));
        if (bit) {
            begin_[byte] = static_cast<uint8_t>(begin_[byte] | mask);
        } else {
            begin_[byte] = static_cast<uint8_t>(begin_[byte] & ~mask);
        }
        ++bitPos_;
    }

private:
    uint8_t* begin_;
    size_t capacity_;
    size_t bitPos_ = 0;
    bool ok_ = true;
};

}  // namespace muxora
