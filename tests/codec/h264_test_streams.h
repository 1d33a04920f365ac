// Hand-made H.264 units for the analysis and source tests: sequence
// parameter sets with chosen fields, slices and delimiters.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/bitstream_builder.h"

namespace muxora::estest {

struct SpsFields {
    uint32_t profileIdc = 66;
    uint32_t spsId = 0;
    bool scalingMatrix = false;   // profile 100 and up only
    uint32_t chromaFormatIdc = 1;
    uint32_t bitDepthLumaMinus8 = 0;    // profile 100 and up only
    uint32_t bitDepthChromaMinus8 = 0;  // profile 100 and up only
    uint32_t log2MaxFrameNumMinus4 = 0;
    uint32_t picOrderCntType = 2;
    uint32_t log2MaxPocLsbMinus4 = 2;  // type 0
    uint32_t numRefFrames = 1;
    uint32_t pocCycle = 0;        // num_ref_frames_in_pic_order_cnt_cycle (type 1)
    uint32_t widthMbs = 6;        // 96 pixels
    uint32_t heightMapUnits = 4;  // 64 pixels when frame_mbs_only
    bool frameMbsOnly = true;
    bool cropping = false;
    uint32_t crop[4] = {0, 4, 0, 2};  // left, right, top, bottom
    bool vui = false;
    bool chromaLoc = false;
    uint32_t chromaLocTop = 0;
    uint32_t chromaLocBottom = 0;
    bool aspectRatio = false;     // Extended_SAR
    uint32_t sarWidth = 4;
    uint32_t sarHeight = 3;
    bool timing = false;
    uint32_t unitsInTick = 1;
    uint32_t timeScale = 50;
};

// The SPS RBSP (after the NAL header).
inline std::vector<uint8_t> SpsRbsp(const SpsFields& f) {
    BitstreamBuilder b;
    b.Bits(8, f.profileIdc).Bits(8, 0).Bits(8, 30).Ue(f.spsId);
    if (f.profileIdc >= 100) {
        b.Ue(f.chromaFormatIdc);
        if (f.chromaFormatIdc == 3) b.Bits(1, 0);
        b.Ue(f.bitDepthLumaMinus8).Ue(f.bitDepthChromaMinus8).Bits(1, 0).Bits(1, f.scalingMatrix);
        if (f.scalingMatrix) {
            uint32_t lists = f.chromaFormatIdc == 3 ? 12 : 8;
            for (uint32_t i = 0; i < lists; ++i) {
                bool present = i == 0 || i == 6;
                b.Bits(1, present);
                uint32_t entries = i < 6 ? 16 : 64;
                if (present) {
                    // a flat list of 16s: one delta of +8, then deltas of 0
                    b.Se(8);
                    for (uint32_t j = 1; j < entries; ++j) b.Se(0);
                }
            }
        }
    }
    b.Ue(f.log2MaxFrameNumMinus4).Ue(f.picOrderCntType);
    if (f.picOrderCntType == 0) b.Ue(f.log2MaxPocLsbMinus4);
    if (f.picOrderCntType == 1) {
        b.Bits(1, 0).Se(-2).Se(1).Ue(f.pocCycle);
        for (uint32_t i = 0; i < f.pocCycle; ++i) b.Se(static_cast<int32_t>(i) - 3);
    }
    b.Ue(f.numRefFrames).Bits(1, 0).Ue(f.widthMbs - 1).Ue(f.heightMapUnits - 1).Bits(1, f.frameMbsOnly);
    if (!f.frameMbsOnly) b.Bits(1, 0);
    b.Bits(1, 1).Bits(1, f.cropping);
    if (f.cropping) b.Ue(f.crop[0]).Ue(f.crop[1]).Ue(f.crop[2]).Ue(f.crop[3]);
    b.Bits(1, f.vui);
    if (f.vui) {
        b.Bits(1, f.aspectRatio);
        if (f.aspectRatio) b.Bits(8, 255).Bits(16, f.sarWidth).Bits(16, f.sarHeight);
        b.Bits(1, 0).Bits(1, 1).Bits(3, 5).Bits(1, 0).Bits(1, 1).Bits(24, 0x010101);
        b.Bits(1, f.chromaLoc);
        if (f.chromaLoc) b.Ue(f.chromaLocTop).Ue(f.chromaLocBottom);
        b.Bits(1, f.timing);
        if (f.timing) b.Bits(32, f.unitsInTick).Bits(32, f.timeScale).Bits(1, 1);
        b.Bits(5, 0);  // no HRD, no pic_struct, no restriction
    }
    return b.Trailing().Bytes();
}

inline std::vector<uint8_t> SpsUnit(const SpsFields& f) { return MakeUnit({0, 0, 0, 1, 0x67}, SpsRbsp(f)); }

// A slice: first_mb_in_slice, slice_type, pps id, frame_num (4 bits) and,
// for field coding, field_pic_flag / bottom_field_flag; then filler bits.
struct SliceFields {
    uint32_t nalType = 1;
    uint32_t firstMb = 0;
    uint32_t sliceType = 5;  // P
    bool fieldCoding = false;
    bool fieldPic = false;
    bool bottomField = false;
    uint32_t frameNumBits = 4;
    uint32_t frameNum = 0;
    uint32_t fillerBytes = 8;
    bool threeByteStart = false;
};

inline std::vector<uint8_t> SliceUnit(const SliceFields& f) {
    BitstreamBuilder b;
    b.Ue(f.firstMb).Ue(f.sliceType).Ue(0).Bits(f.frameNumBits, f.frameNum);
    if (f.fieldCoding) {
        b.Bits(1, f.fieldPic);
        if (f.fieldPic) b.Bits(1, f.bottomField);
    }
    for (uint32_t i = 0; i < f.fillerBytes; ++i) b.Bits(8, 0xA5);
    uint8_t header = static_cast<uint8_t>((f.nalType == 5 ? 0x60 : 0x40) | f.nalType);
    std::vector<uint8_t> unit = f.threeByteStart ? MakeUnit({0, 0, 1, header}, b.Trailing().Bytes())
                                                 : MakeUnit({0, 0, 0, 1, header}, b.Trailing().Bytes());
    return unit;
}

inline std::vector<uint8_t> AudUnit(uint32_t primaryPicType = 7) {
    return {0, 0, 0, 1, 0x09, static_cast<uint8_t>(primaryPicType << 5 | 0x10)};
}

inline std::vector<uint8_t> PpsUnit() { return {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80}; }

}  // namespace muxora::estest
