// Hand-made MPEG-4 visual headers for the analysis and source tests.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/bitstream_builder.h"

namespace muxora::estest {

// The defaults give a rectangular 96 x 64 layer. Some fields reach the stream only with their
// switch: verid with layerIdentifier, lowDelay and vbv with controlParameters, increment with
// fixedRate.
struct VolFields {
    bool layerIdentifier = false;
    uint32_t verid = 2;
    uint32_t aspectRatio = 1;  // 15: extended, 16 more bits
    bool controlParameters = false;
    uint32_t lowDelay = 0;
    bool vbv = false;
    uint32_t shape = 0;
    uint32_t resolution = 25;
    bool fixedRate = false;
    uint32_t increment = 1;
    uint32_t width = 96;
    uint32_t height = 64;
    uint32_t interlaced = 0;
};

// video_object_layer_start_code 00 00 01 20 and the header fields.
inline std::vector<uint8_t> VolUnit(const VolFields& f) {
    BitstreamBuilder b;
    b.Bits(1, 0).Bits(8, 1).Bits(1, f.layerIdentifier);
    if (f.layerIdentifier) b.Bits(4, f.verid).Bits(3, 1);
    b.Bits(4, f.aspectRatio);
    if (f.aspectRatio == 15) b.Bits(8, 12).Bits(8, 11);
    b.Bits(1, f.controlParameters);
    if (f.controlParameters) {
        b.Bits(2, 1).Bits(1, f.lowDelay).Bits(1, f.vbv);
        // These VBV fields take 79 bits in all, markers included, and a reader must skip exactly
        // that many to find the shape.
        if (f.vbv) b.Bits(15, 0x1234).Bits(1, 1).Bits(15, 0x0321).Bits(1, 1).Bits(15, 0x1FF).Bits(1, 1)
                       .Bits(3, 1).Bits(11, 0x100).Bits(1, 1).Bits(15, 0x7F).Bits(1, 1);
    }
    b.Bits(2, f.shape);
    if (f.shape == 3 && f.layerIdentifier && f.verid != 1) b.Bits(4, 0);
    b.Bits(1, 1).Bits(16, f.resolution).Bits(1, 1).Bits(1, f.fixedRate);
    // The increment is as wide as resolution - 1 needs: 5 bits for 25 (24 is 11000), 15 bits for
    // 25000. Resolutions 0 and 1 are handled apart and give one bit, which also keeps 0 - 1 from
    // wrapping.
    uint32_t incrementBits = f.resolution > 1 ? BitLength(f.resolution - 1) : 1;
    if (f.fixedRate) b.Bits(incrementBits, f.increment);
    if (f.shape == 0) b.Bits(1, 1).Bits(13, f.width).Bits(1, 1).Bits(13, f.height).Bits(1, 1);
    b.Bits(1, f.interlaced).Bits(1, 1).Bits(2, 0).Bits(1, 0).Bits(1, 0).Bits(1, 0).Bits(1, 0);
    std::vector<uint8_t> unit = {0, 0, 1, 0x20};
    Append(unit, b.Trailing().Bytes());
    return unit;
}

inline std::vector<uint8_t> VosUnit() { return {0, 0, 1, 0xB0, 0x01}; }

// vop_start_code, vop_coding_type and some coded bytes.
inline std::vector<uint8_t> VopUnit(uint32_t codingType, uint32_t bodyBytes = 12) {
    // codingType must be 0 to 3; a 4 would be shifted out of the byte and written as 0.
    std::vector<uint8_t> unit = {0, 0, 1, 0xB6, static_cast<uint8_t>(codingType << 6 | 0x10)};
    // The filler counts up from 0x80 and holds no zero in its first 128 bytes, so no start code
    // can form there.
    for (uint32_t i = 0; i < bodyBytes; ++i) unit.push_back(static_cast<uint8_t>(0x80 + i));
    return unit;
}

// A VOP whose header carries its time: `seconds` ones of modulo_time_base,
// then vop_time_increment of `incrementBits` bits.
inline std::vector<uint8_t> TimedVopUnit(uint32_t codingType, uint32_t seconds, uint32_t increment,
                                         uint32_t incrementBits) {
    BitstreamBuilder b;
    b.Bits(2, codingType);
    for (uint32_t i = 0; i < seconds; ++i) b.Bits(1, 1);
    // The 0 ends the run of ones. incrementBits must suit the resolution of the layer the VOP
    // belongs to, such as 5 for 25.
    b.Bits(1, 0).Bits(1, 1).Bits(incrementBits, increment).Bits(1, 1).Bits(8, 0xA5).Bits(8, 0x5A);
    std::vector<uint8_t> unit = {0, 0, 1, 0xB6};
    for (uint8_t byte : b.Bytes()) unit.push_back(byte);
    return unit;
}

}  // namespace muxora::estest
