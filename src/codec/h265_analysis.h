// Looks into H.265 NAL units without decoding them: the two-byte NAL unit
// header, sequence and picture parameter sets, the first fields of slice
// segment headers and picture order counts (ITU-T H.265 | ISO/IEC 23008-2,
// 7.3 and 8.3.1), and the codec string players name a stream by
// (ISO/IEC 14496-15, E.3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace muxora {

enum H265NalType : uint32_t {
    H265_NAL_TRAIL_N = 0,
    H265_NAL_TRAIL_R = 1,
    H265_NAL_RADL_N = 6,
    H265_NAL_RADL_R = 7,
    H265_NAL_RASL_N = 8,
    H265_NAL_RASL_R = 9,
    H265_NAL_BLA_W_LP = 16,
    H265_NAL_BLA_W_RADL = 17,
    H265_NAL_BLA_N_LP = 18,
    H265_NAL_IDR_W_RADL = 19,
    H265_NAL_IDR_N_LP = 20,
    H265_NAL_CRA = 21,
    H265_NAL_VPS = 32,
    H265_NAL_SPS = 33,
    H265_NAL_PPS = 34,
    H265_NAL_AUD = 35,
    H265_NAL_EOS = 36,
    H265_NAL_EOB = 37,
    H265_NAL_FD = 38,
    H265_NAL_PREFIX_SEI = 39,
    H265_NAL_SUFFIX_SEI = 40,
};

struct H265NalHeader {
    uint32_t type = 0;        // nal_unit_type, 0 to 63
    uint32_t layerId = 0;     // nuh_layer_id
    uint32_t temporalId = 0;  // nuh_temporal_id_plus1 - 1
};

// The two header bytes at `nal`; false for fewer than two bytes, a set
// forbidden_zero_bit or a nuh_temporal_id_plus1 of 0.
bool ReadH265NalHeader(const uint8_t* nal, size_t length, H265NalHeader* header);

inline bool IsH265Vcl(uint32_t type) { return type < 32; }
// Intra random access points: BLA, IDR, CRA and the reserved IRAP types.
inline bool IsH265Irap(uint32_t type) { return type >= H265_NAL_BLA_W_LP && type <= 23; }
inline bool IsH265Idr(uint32_t type) { return type == H265_NAL_IDR_W_RADL || type == H265_NAL_IDR_N_LP; }
inline bool IsH265Bla(uint32_t type) { return type >= H265_NAL_BLA_W_LP && type <= H265_NAL_BLA_N_LP; }
inline bool IsH265Rasl(uint32_t type) { return type == H265_NAL_RASL_N || type == H265_NAL_RASL_R; }
inline bool IsH265Radl(uint32_t type) { return type == H265_NAL_RADL_N || type == H265_NAL_RADL_R; }
// Sub-layer non-reference pictures (TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N
// and the reserved N types).
inline bool IsH265SubLayerNonReference(uint32_t type) { return type <= 14 && type % 2 == 0; }

// The general fields of profile_tier_level (7.3.3).
struct H265ProfileTierLevel {
    uint32_t profileSpace = 0;
    uint32_t tier = 0;  // 0 Main, 1 High
    uint32_t profileIdc = 0;
    uint32_t compatibilityFlags = 0;  // general_profile_compatibility_flag[j] at bit 31 - j
    uint64_t constraintFlags = 0;     // the 48 bits from general_progressive_source_flag on
    uint32_t levelIdc = 0;            // 30 times the level: 93 is level 3.1
};

struct H265SpsInfo {
    uint32_t spsId = 0;
    uint32_t maxSubLayersMinus1 = 0;
    H265ProfileTierLevel ptl;
    uint32_t chromaFormatIdc = 0;
    uint32_t separateColourPlane = 0;
    uint32_t codedWidth = 0;   // pic_width_in_luma_samples
    uint32_t codedHeight = 0;  // pic_height_in_luma_samples
    uint32_t width = 0;        // inside the conformance window: what players show
    uint32_t height = 0;
    uint32_t bitDepthLuma = 8;
    uint32_t bitDepthChroma = 8;
    uint32_t log2MaxPocLsb = 4;
    uint32_t maxNumReorderPics = 0;  // of the highest sub-layer
    uint32_t log2CtbSize = 4;        // CtbLog2SizeY
    uint32_t picSizeInCtbs = 0;
    // The VUI timing as it stands (both 0 without it); frames a second are
    // timeScale / numUnitsInTick.
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
    float frameRate = 0.0f;  // 0 without timing
};

struct H265PpsInfo {
    uint32_t ppsId = 0;
    uint32_t spsId = 0;
    uint32_t dependentSliceSegmentsEnabled = 0;
    uint32_t outputFlagPresent = 0;
    uint32_t numExtraSliceHeaderBits = 0;
};

// The bytes behind the two-byte NAL header of an SPS, VPS or PPS; emulation
// prevention is removed on a private copy. 1 on success, 0 when a field is
// out of its range or the unit ends early (the record then cleared).
int ParseH265SpsPayload(const uint8_t* payload, size_t length, H265SpsInfo* info);
int ParseH265PpsPayload(const uint8_t* payload, size_t length, H265PpsInfo* info);

// Slice types of slice_type (7.4.7.1) and as the frame types count them.
enum H265SliceType : uint32_t { H265_SLICE_B = 0, H265_SLICE_P = 1, H265_SLICE_I = 2 };

// Whether a NAL unit (from its header on) can begin an access unit
// (7.4.2.4.4): a delimiter, a parameter set, a prefix SEI, the reserved
// types before the first slice, or a slice segment with
// first_slice_segment_in_pic_flag. The first such unit after a picture's
// last slice segment begins the next access unit.
bool H265UnitBeginsAccessUnit(const uint8_t* nal, size_t length);

// "hvc1.1.6.L93.B0" for Main at level 3.1 of the Main tier.
std::string H265CodecString(const H265ProfileTierLevel& ptl);

// Picture order counts of a stream followed access unit by access unit
// (8.3.1), with what a container needs of each picture.
class H265PictureOrder {
public:
    struct Picture {
        int32_t order = 0;  // PicOrderCntVal
        uint32_t nalType = 0;
        uint32_t sliceType = H265_SLICE_I;  // of the first slice segment
        bool irap = false;
        bool idr = false;
        // A RASL picture of a CRA that starts the stream (or follows an end
        // of sequence): its references are missing, it cannot be decoded.
        bool undecodable = false;
    };

    // Takes the parameter sets of an Annex B access unit and the header of
    // its first slice segment. False when the unit holds no slice segment
    // that begins a picture, or its parameter sets were not seen; the state
    // is then unchanged.
    bool Next(const uint8_t* unit, size_t length, Picture* picture);
    // An end of sequence: the next IRAP picture starts a new sequence.
    void EndOfSequence() { firstAfterEos_ = true; }
    void Reset();
    const H265SpsInfo* ActiveSps() const { return active_; }

private:
    static constexpr uint32_t kMaxSps = 16;
    static constexpr uint32_t kMaxPps = 64;

    bool ReadSlice(const uint8_t* nal, size_t length, const H265NalHeader& h, Picture* picture);

    H265SpsInfo sps_[kMaxSps];
    bool spsValid_[kMaxSps] = {};
    H265PpsInfo pps_[kMaxPps];
    bool ppsValid_[kMaxPps] = {};
    const H265SpsInfo* active_ = nullptr;
    int32_t prevTid0Poc_ = 0;
    bool firstAfterEos_ = true;   // the first picture of the stream too
    bool noRaslOutput_ = false;   // of the last IRAP picture
};

}  // namespace muxora
