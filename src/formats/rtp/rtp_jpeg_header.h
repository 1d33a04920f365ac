// The JPEG header in front of an RTP/JPEG frame (RFC 2435, appendix A): SOI,
// a comment, two quantisation tables, a baseline SOF for 4:2:0, the typical
// Huffman tables of ITU-T T.81 Annex K.3 and the SOS of a three-component
// scan.
#pragma once

#include <cstdint>

namespace muxora {

constexpr uint32_t kJpegHeaderSize = 618;
constexpr uint32_t kJpegTableSize = 64;

// The Annex K.1 and K.2 tables scaled for quality q (clamped to 1..100) the
// way of RFC 2435 appendix A, in zig-zag order.
void ScaleJpegQuantTables(uint32_t q, uint8_t (&luma)[kJpegTableSize],
                          uint8_t (&chroma)[kJpegTableSize]);

// Writes the 618 header bytes; the tables are in zig-zag order.
void WriteJpegHeader(uint8_t* out, uint32_t width, uint32_t height,
                     const uint8_t (&luma)[kJpegTableSize],
                     const uint8_t (&chroma)[kJpegTableSize]);

}  // namespace muxora
