// Looks into H.264 NAL units without decoding them: NAL classes, sequence
// parameter sets and slice types (ISO/IEC 14496-10, 7.3).
#pragma once

#include <cstddef>
#include <cstdint>

namespace muxora {

enum NalClass : uint32_t {
    NAL_CLASS_NONE = 0,     // no four-byte start code, or fewer than 5 bytes
    NAL_CLASS_B_SLICE = 1,  // non-IDR slice with slice_type B (1 or 6)
    NAL_CLASS_SLICE = 2,    // non-IDR slice of any other type
    NAL_CLASS_IDR = 3,      // nal_unit_type 5
    NAL_CLASS_OTHER = 4,    // any other nal_unit_type
    NAL_CLASS_SPS = 5,      // nal_unit_type 7
    NAL_CLASS_AUD = 6,      // nal_unit_type 9
};

enum H264NalType : uint32_t {
    H264_NAL_SLICE = 1,
    H264_NAL_IDR = 5,
    H264_NAL_SEI = 6,
    H264_NAL_SPS = 7,
    H264_NAL_PPS = 8,
    H264_NAL_AUD = 9,
};

// What an SPS says of picture order counts (ISO/IEC 14496-10, 7.4.2.1.1).
struct H264PictureOrderFields {
    uint32_t seqParameterSetId;
    uint32_t separateColourPlane;
    uint32_t picOrderCntType;
    uint32_t log2MaxPicOrderCntLsbMinus4;
    uint32_t deltaPicOrderAlwaysZero;
    int32_t offsetForNonRefPic;
    int32_t offsetForTopToBottomField;
    uint32_t refFramesInPicOrderCntCycle;  // at most 16 are taken
    int32_t offsetForRefFrame[16];
};

struct H264SpsInfo {
    uint32_t width;      // (pic_width_in_mbs_minus1 + 1) * 16
    uint32_t height;     // map units * 16, doubled for field coding
    uint32_t interlaced; // 1 when frame_mbs_only_flag is 0
    float frameRate;     // time_scale / (2 * num_units_in_tick); 0 without timing
    uint32_t log2MaxFrameNumMinus4;
    H264PictureOrderFields order;
    // The VUI timing as it stands (both 0 without, or when either is not a
    // positive 32-bit value), for the exact frame period.
    uint32_t numUnitsInTick;
    uint32_t timeScale;
    // max_num_reorder_frames of the VUI's bitstream restriction; -1 where
    // the SPS does not state it.
    int32_t maxNumReorderFrames;
};

struct H264PictureSize {
    uint32_t width;
    uint32_t height;
    uint32_t interlaced;
};

// Slice types as ParseH264SliceType reports them (the FrameInfo numbering).
enum H264SliceKind : uint32_t {
    H264_SLICE_OTHER = 0,
    H264_SLICE_I = 1,
    H264_SLICE_P = 2,
    H264_SLICE_B = 3,
};

// 4 for 00 00 00 01, 3 for 00 00 01, 0 when data starts with neither.
uint32_t H264StartCodeLength(const uint8_t* data, size_t length);

// data begins with 00 00 00 01 and the NAL header.
NalClass ClassifyH264Nal(const uint8_t* data, size_t length);
// The same for bytes that begin with the NAL header (no start code).
NalClass ClassifyH264NalHeader(const uint8_t* nal, size_t length);

// True when the NAL unit (from its header on) can only be the first of an
// access unit: a delimiter, SEI or parameter set, or a slice whose
// first_mb_in_slice is 0 (ISO/IEC 14496-10, 7.4.1.2.3). Later slices of a
// picture give false.
bool H264UnitBeginsPicture(const uint8_t* nal, size_t length);

// data begins with 00 00 00 01 and the SPS NAL header. Emulation prevention
// is removed on a private copy. 1 on success, 0 on failure (info cleared,
// then partly filled).
int ParseH264Sps(const uint8_t* data, size_t length, H264SpsInfo* info);
// The same for the bytes after the NAL header.
int ParseH264SpsPayload(const uint8_t* payload, size_t length, H264SpsInfo* info);

// data begins with 00 00 01 and the SPS NAL header; reads the bytes as they
// are and accepts only 4:2:0 8-bit sequences without scaling matrices.
// 1 on success, 0 on failure.
int ParseH264SpsBasic(const uint8_t* data, size_t length, H264PictureSize* size);

// data begins with 00 00 01 and the slice NAL header. H264SliceKind.
uint32_t ParseH264SliceType(const uint8_t* data, size_t length);

// The reorder depth an access unit's SPS states (max_num_reorder_frames),
// or -1 where the unit holds no SPS before its first slice or the SPS does
// not state it.
int32_t H264ReorderDepthOf(const uint8_t* frame, size_t length);

}  // namespace muxora
