// Length-prefixed H.264 (ISO/IEC 14496-15, 5.3): the AVC decoder
// configuration record that MP4's avcC box carries, and ASF and AVI stream
// formats behind their BITMAPINFOHEADER, and the frames whose NAL units
// each follow a big-endian length instead of a start code. Readers of any
// family turn them into Annex B (ISO/IEC 14496-10, Annex B) here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_io.h"
#include "core/read_result.h"

namespace muxora {

// AVCDecoderConfigurationRecord (ISO/IEC 14496-15, 5.3.3.1). `sps` and
// `pps` are lists of (16-bit length, NAL unit) entries, checked against the
// record; they point into the bytes read.
struct AvcConfig {
    uint32_t lengthSize = 4;  // lengthSizeMinusOne + 1: 1, 2 or 4
    const uint8_t* sps = nullptr;
    uint32_t spsBytes = 0;
    uint32_t spsCount = 0;
    const uint8_t* pps = nullptr;
    uint32_t ppsBytes = 0;
    uint32_t ppsCount = 0;
};

// kResync for a record cut short, of another configurationVersion than 1
// or with a length size of 3.
ReadResult ReadAvcConfig(ByteReader record, AvcConfig* out);
// Profile, compatibility and level from behind the first SPS's NAL header
// (Baseline level 3.0 while there is none), 4-byte lengths, the lists.
void WriteAvcConfig(ByteWriter& out, const AvcConfig& config);

// Every SPS, then every PPS, each behind 00 00 00 01. False when they do
// not fit `capacity` (what was written is then not a whole list).
bool WriteAvcParameterSets(const AvcConfig& config, uint8_t* out, size_t capacity, size_t* written);

// The NAL units of a length-prefixed frame, front to back.
class NalLengthWalk {
public:
    NalLengthWalk(const uint8_t* data, size_t size, uint32_t lengthSize)
        : data_(data), size_(size), lengthSize_(lengthSize) {}
    // The next unit behind its length; false at the end or at a length
    // that runs past it.
    bool Next(const uint8_t** unit, size_t* n);
    // Whether the lengths covered the data exactly.
    bool atEnd() const { return pos_ == size_; }

private:
    const uint8_t* data_;
    size_t size_;
    uint32_t lengthSize_;
    size_t pos_ = 0;
};

// A length-prefixed frame as an Annex B access unit in `out`: each unit
// behind 00 00 00 01, and in front of a frame with an IDR slice and no SPS
// of its own the configuration's parameter sets. False (out unspecified)
// when the lengths do not cover the frame exactly or it does not fit.
bool AvcFrameToAnnexB(const AvcConfig& config, const uint8_t* frame, size_t length, uint8_t* out,
                      size_t capacity, size_t* written);

}  // namespace muxora
