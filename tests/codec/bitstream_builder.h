// Builds coded-video test inputs field by field: fixed-width fields and
// Exp-Golomb codes written most significant bit first, emulation
// prevention added the way an encoder adds it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/byte_io.h"

namespace muxora::estest {

class BitstreamBuilder {
public:
    BitstreamBuilder& Bits(uint32_t n, uint32_t value) {
        for (uint32_t i = n; i-- > 0;) bits_.push_back(static_cast<uint8_t>((value >> i) & 1u));
        return *this;
    }
    BitstreamBuilder& Ue(uint32_t value) {
        uint64_t code = uint64_t{value} + 1;
        uint32_t length = 0;
        while ((code >> length) > 1) ++length;
        Bits(length, 0);
        for (uint32_t i = length + 1; i-- > 0;) bits_.push_back(static_cast<uint8_t>((code >> i) & 1u));
        return *this;
    }
    BitstreamBuilder& Se(int32_t value) {
        return Ue(value > 0 ? static_cast<uint32_t>(2 * value - 1) : static_cast<uint32_t>(-2 * value));
    }
    // rbsp_trailing_bits: a 1, then zeros to the byte boundary.
    BitstreamBuilder& Trailing() {
        Bits(1, 1);
        while (bits_.size() % 8) bits_.push_back(0);
        return *this;
    }
    // The bits so far, the last byte padded with zeros.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
        BitWriter writer(out.data(), out.size());
        for (uint8_t bit : bits_) writer.PutBit(bit);
        return out;
    }

private:
    std::vector<uint8_t> bits_;
};

// Inserts 03 after two zeros wherever the next byte is 00..03.
inline std::vector<uint8_t> AddEmulationPrevention(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out;
    uint32_t zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros == 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Start code, then the header bytes, then the payload with emulation
// prevention added.
inline std::vector<uint8_t> MakeUnit(std::initializer_list<uint8_t> startAndHeader,
                                     const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> unit(startAndHeader);
    std::vector<uint8_t> payload = AddEmulationPrevention(rbsp);
    unit.insert(unit.end(), payload.begin(), payload.end());
    return unit;
}

inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& what) {
    to.insert(to.end(), what.begin(), what.end());
}

using Units = std::vector<std::vector<uint8_t>>;

// The units one after another, as a stream carries them.
inline std::vector<uint8_t> Join(const Units& units) {
    std::vector<uint8_t> out;
    for (const auto& u : units) Append(out, u);
    return out;
}

}  // namespace muxora::estest
