/*
 * Reads H.265 NAL units far enough to learn picture size, timing, profile and picture order,
 * without decoding them. The parameter set parsers take a payload through CopyRbsp and then read
 * it field by field, since the presence and width of later fields hang on earlier ones.
 * H265PictureOrder builds on them: Next walks the NAL units of a buffer, keeps SPS and PPS by id,
 * and hands the first slice of a picture to ReadSlice, which goes from PPS to SPS for the field
 * widths. Pictures must come in decode order, because each count builds on state left by earlier
 * ones.
 */
#include "codec/h265_analysis.h"

#include <cstdio>
#include <cstring>

#include "codec/bit_reader.h"
#include "codec/start_code.h"

namespace muxora {

namespace {

// Parameter sets are read from a private copy this long, emulation
// prevention taken out; a slice segment header from its first bytes.
constexpr size_t kParameterSetCopy = 4096;
// Also the copy size for a PPS, of which only the first few fields are read.
constexpr size_t kSliceHeaderCopy = 256;

// Ranges of ITU-T H.265, 7.4.3.2 and 7.4.3.3.
constexpr uint32_t kMaxSpsId = 15;
constexpr uint32_t kMaxPpsId = 63;
constexpr uint32_t kMaxPictureSide = 16888;  // level 6.2's widest picture
constexpr uint32_t kMaxShortTermSets = 64;
constexpr uint32_t kMaxDeltaPocs = 32;

// profile_tier_level(1, maxNumSubLayersMinus1), 7.3.3.
bool ReadProfileTierLevel(BitReader& r, uint32_t maxSubLayersMinus1, H265ProfileTierLevel* ptl) {
    ptl->profileSpace = r.ReadBits(2);
    ptl->tier = r.ReadBits(1);
    ptl->profileIdc = r.ReadBits(5);
    ptl->compatibilityFlags = r.ReadBits(32);
    // The 48 constraint bits take two reads because ReadBits gives at most 32; the first 16 land
    // in bits 47 to 32.
    ptl->constraintFlags = uint64_t{r.ReadBits(16)} << 32;
    ptl->constraintFlags |= r.ReadBits(32);
    ptl->levelIdc = r.ReadBits(8);
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.ReadBits(1) != 0;
        levelPresent[i] = r.ReadBits(1) != 0;
    }
    // Flags and padding together fill 16 bits whenever there are sub-layers: with 2 of them, 4
    // flag bits are read and 2 * 6 = 12 skipped.
    if (maxSubLayersMinus1 > 0) r.SkipBits(2 * (8 - maxSubLayersMinus1));  // reserved_zero_2bits
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        // 88 bits are the same profile fields as above: 2 + 1 + 5 + 32 + 48. All the presence
        // flags come before the first of these blocks, hence the two loops.
        if (profilePresent[i]) r.SkipBits(88);
        if (levelPresent[i]) r.SkipBits(8);
    }
    return !r.overrun();
}

// scaling_list_data(), 7.3.4: read past.
void SkipScalingListData(BitReader& r) {
    for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size has only matrices 0 and 3, so its step is 3.
        for (uint32_t matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            if (r.ReadBits(1) == 0) {
                r.ReadUe();  // scaling_list_pred_matrix_id_delta
                continue;
            }
            const uint32_t coefficients = sizeId == 0 ? 16 : 64;
            if (sizeId > 1) r.ReadSe();  // scaling_list_dc_coef_minus8
            // The overrun test ends the loop early on a truncated list; nothing is stored, only
            // the reader's position matters.
            for (uint32_t i = 0; i < coefficients && !r.overrun(); ++i) r.ReadSe();
        }
    }
}

// st_ref_pic_set(idx) of an SPS, 7.3.7; `deltaPocs` holds NumDeltaPocs of
// the sets before it and gets this one's.
bool ReadShortTermRefPicSet(BitReader& r, uint32_t idx, uint32_t (&deltaPocs)[kMaxShortTermSets]) {
    const bool predicted = idx != 0 && r.ReadBits(1) != 0;
    if (predicted) {
        // In an SPS the set predicts from the one before it.
        r.SkipBits(1);  // delta_rps_sign
        if (r.ReadUe() > 0x7FFF) return false;  // abs_delta_rps_minus1
        uint32_t count = 0;
        for (uint32_t j = 0; j <= deltaPocs[idx - 1]; ++j) {
            const bool used = r.ReadBits(1) != 0;
            // The second flag is in the stream only when the first is 0, so the short circuit
            // decides how many bits are consumed.
            const bool useDelta = used || r.ReadBits(1) != 0;
            if (useDelta) ++count;
        }
        // A full predecessor of 32 deltas has 33 groups and could yield 33; refusing that keeps
        // the next set's loop bounded.
        if (count > kMaxDeltaPocs) return false;
        deltaPocs[idx] = count;
        return !r.overrun();
    }
    const uint32_t negative = r.ReadUe();
    const uint32_t positive = r.ReadUe();
    if (negative > 16 || positive > 16) return false;
    for (uint32_t i = 0; i < negative + positive && !r.overrun(); ++i) {
        r.ReadUe();      // delta_poc_s0/s1_minus1
        r.SkipBits(1);   // used_by_curr_pic_s0/s1_flag
    }
    deltaPocs[idx] = negative + positive;
    return !r.overrun();
}

// vui_parameters(), 7.3.8.1 (E.2.1), as far as the timing.
void ReadVuiTiming(BitReader& r, H265SpsInfo* info) {
    if (r.ReadBits(1)) {                       // aspect_ratio_info_present_flag
        if (r.ReadBits(8) == 255) r.SkipBits(32);  // EXTENDED_SAR: sar_width, sar_height
    }
    if (r.ReadBits(1)) r.SkipBits(1);          // overscan_info_present_flag, overscan_appropriate_flag
    if (r.ReadBits(1)) {                       // video_signal_type_present_flag
        r.SkipBits(4);                         // video_format, video_full_range_flag
        if (r.ReadBits(1)) r.SkipBits(24);     // colour_primaries, transfer, matrix
    }
    if (r.ReadBits(1)) {                       // chroma_loc_info_present_flag
        r.ReadUe();
        r.ReadUe();
    }
    r.SkipBits(3);                             // neutral_chroma, field_seq, frame_field_info
    if (r.ReadBits(1)) {                       // default_display_window_flag
        for (int i = 0; i < 4; ++i) r.ReadUe();
    }
    if (r.ReadBits(1) == 0) return;            // vui_timing_info_present_flag
    const uint32_t units = r.ReadBits(32);
    const uint32_t scale = r.ReadBits(32);
    // A zero unit count would divide by zero below, so such timing counts as absent.
    if (r.overrun() || units == 0 || scale == 0) return;
    info->numUnitsInTick = units;
    info->timeScale = scale;
    // Unlike H.264 there is no factor of 2: 30000 / 1001 gives about 29.97.
    info->frameRate = static_cast<float>(static_cast<double>(scale) / units);
}

// Fields are read strictly in stream order, and the first one out of range refuses the SPS.
// Several are kept only because later reads need them, such as log2MaxPocLsb for the long-term
// entries.
bool ReadSps(BitReader& r, H265SpsInfo* info) {
    r.SkipBits(4);  // sps_video_parameter_set_id
    info->maxSubLayersMinus1 = r.ReadBits(3);
    if (info->maxSubLayersMinus1 > 6) return false;
    r.SkipBits(1);  // sps_temporal_id_nesting_flag
    if (!ReadProfileTierLevel(r, info->maxSubLayersMinus1, &info->ptl)) return false;
    info->spsId = r.ReadUe();
    info->chromaFormatIdc = r.ReadUe();
    if (info->spsId > kMaxSpsId || info->chromaFormatIdc > 3) return false;
    if (info->chromaFormatIdc == 3) info->separateColourPlane = r.ReadBits(1);
    info->codedWidth = r.ReadUe();
    info->codedHeight = r.ReadUe();
    if (info->codedWidth == 0 || info->codedHeight == 0 || info->codedWidth > kMaxPictureSide ||
        info->codedHeight > kMaxPictureSide) {
        return false;
    }
    // The conformance window counts chroma samples (Table 6-1).
    const bool chroma = info->chromaFormatIdc != 0 && info->separateColourPlane == 0;
    // 4:2:0 halves both directions, 4:2:2 only the width; 4:4:4, monochrome and separate planes
    // use units of one sample.
    const uint32_t subWidth = chroma && info->chromaFormatIdc != 3 ? 2 : 1;
    const uint32_t subHeight = chroma && info->chromaFormatIdc == 1 ? 2 : 1;
    uint64_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.ReadBits(1)) {  // conformance_window_flag
        left = r.ReadUe();
        right = r.ReadUe();
        top = r.ReadUe();
        bottom = r.ReadUe();
    }
    // The sums are 64 bits wide, so large offsets cannot wrap past the check below. A 1920x1088
    // picture in 4:2:0 with bottom 4 is cut by 2 * 4 = 8 lines to 1080.
    const uint64_t cutWidth = subWidth * (left + right), cutHeight = subHeight * (top + bottom);
    if (cutWidth >= info->codedWidth || cutHeight >= info->codedHeight) return false;
    info->width = info->codedWidth - static_cast<uint32_t>(cutWidth);
    info->height = info->codedHeight - static_cast<uint32_t>(cutHeight);
    const uint32_t depthLuma = r.ReadUe(), depthChroma = r.ReadUe();
    const uint32_t log2PocLsbMinus4 = r.ReadUe();
    if (depthLuma > 8 || depthChroma > 8 || log2PocLsbMinus4 > 12) return false;
    info->bitDepthLuma = depthLuma + 8;
    info->bitDepthChroma = depthChroma + 8;
    info->log2MaxPocLsb = log2PocLsbMinus4 + 4;
    const bool orderingForEach = r.ReadBits(1) != 0;
    // Without per-layer values the loop runs once, at the highest sub-layer. Either way
    // maxNumReorderPics ends up as the highest sub-layer's value.
    for (uint32_t i = orderingForEach ? 0 : info->maxSubLayersMinus1; i <= info->maxSubLayersMinus1; ++i) {
        r.ReadUe();  // sps_max_dec_pic_buffering_minus1
        info->maxNumReorderPics = r.ReadUe();
        r.ReadUe();  // sps_max_latency_increase_plus1
    }
    const uint32_t log2MinCbMinus3 = r.ReadUe();
    const uint32_t log2DiffCb = r.ReadUe();
    if (log2MinCbMinus3 > 3 || log2MinCbMinus3 + 3 + log2DiffCb > 6) return false;
    info->log2CtbSize = log2MinCbMinus3 + 3 + log2DiffCb;
    const uint32_t ctb = 1u << info->log2CtbSize;
    // Partial blocks at the right and bottom edges count as whole ones: 1920x1088 with 64-sample
    // blocks gives 30 * 17 = 510. The coded size is used, not the cropped one.
    info->picSizeInCtbs = ((info->codedWidth + ctb - 1) >> info->log2CtbSize) *
                          ((info->codedHeight + ctb - 1) >> info->log2CtbSize);
    for (int i = 0; i < 4; ++i) r.ReadUe();  // transform block sizes, hierarchy depths
    // The second flag exists only when the first is 1, so the order and the && both matter.
    if (r.ReadBits(1) && r.ReadBits(1)) SkipScalingListData(r);  // scaling_list_enabled, data present
    r.SkipBits(2);  // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (r.ReadBits(1)) {  // pcm_enabled_flag
        r.SkipBits(8);
        r.ReadUe();
        r.ReadUe();
        r.SkipBits(1);
    }
    const uint32_t sets = r.ReadUe();
    if (sets > kMaxShortTermSets) return false;
    uint32_t deltaPocs[kMaxShortTermSets] = {};
    for (uint32_t i = 0; i < sets; ++i) {
        if (!ReadShortTermRefPicSet(r, i, deltaPocs)) return false;
    }
    if (r.ReadBits(1)) {  // long_term_ref_pics_present_flag
        const uint32_t longTerm = r.ReadUe();
        if (longTerm > 32) return false;
        // Each entry is an order count of log2MaxPocLsb bits plus one flag, 9 bits when the width
        // is 8.
        for (uint32_t i = 0; i < longTerm && !r.overrun(); ++i) r.SkipBits(info->log2MaxPocLsb + 1);
    }
    r.SkipBits(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    // The VUI is optional, and what cameras write of it varies: a VUI cut
    // short leaves the timing unknown rather than the SPS refused.
    if (!r.overrun() && r.ReadBits(1)) {
        // The VUI is read into a separate object so that values from one that overruns never reach
        // info.
        H265SpsInfo timing;
        ReadVuiTiming(r, &timing);
        if (!r.overrun()) {
            info->numUnitsInTick = timing.numUnitsInTick;
            info->timeScale = timing.timeScale;
            info->frameRate = timing.frameRate;
        }
        return true;
    }
    // Reached when no VUI is announced or the data ended before its flag; the latter refuses the
    // SPS.
    return !r.overrun();
}

}  // namespace

// Leaves header untouched on failure. The bytes 42 01 give type 33, layer 0 and temporal id 0.
bool ReadH265NalHeader(const uint8_t* nal, size_t length, H265NalHeader* header) {
    if (nal == nullptr || length < 2 || (nal[0] & 0x80) != 0) return false;
    const uint32_t tidPlus1 = nal[1] & 0x07u;
    if (tidPlus1 == 0) return false;
    header->type = (nal[0] >> 1) & 0x3Fu;
    // The layer id straddles the bytes: its top bit is the lowest of the first byte, its other
    // five the highest of the second.
    header->layerId = (uint32_t{nal[0]} & 1u) << 5 | nal[1] >> 3;
    header->temporalId = tidPlus1 - 1;
    return true;
}

// The payload starts after the two header bytes. On failure info is back at its defaults, not
// partly filled.
int ParseH265SpsPayload(const uint8_t* payload, size_t length, H265SpsInfo* info) {
    if (info == nullptr) return 0;
    *info = H265SpsInfo{};
    if (payload == nullptr || length == 0) return 0;
    uint8_t rbsp[kParameterSetCopy];
    BitReader r(rbsp, CopyRbsp(payload, length, rbsp));
    if (ReadSps(r, info)) return 1;
    *info = H265SpsInfo{};
    return 0;
}

int ParseH265PpsPayload(const uint8_t* payload, size_t length, H265PpsInfo* info) {
    if (info == nullptr) return 0;
    *info = H265PpsInfo{};
    if (payload == nullptr || length == 0) return 0;
    uint8_t rbsp[kSliceHeaderCopy];
    BitReader r(rbsp, CopyRbsp(payload, length, rbsp));
    info->ppsId = r.ReadUe();
    info->spsId = r.ReadUe();
    info->dependentSliceSegmentsEnabled = r.ReadBits(1);
    info->outputFlagPresent = r.ReadBits(1);
    info->numExtraSliceHeaderBits = r.ReadBits(3);
    // These limits are also what lets H265PictureOrder index its stored sets by id without a
    // further check.
    if (r.overrun() || info->ppsId > kMaxPpsId || info->spsId > kMaxSpsId) {
        *info = H265PpsInfo{};
        return 0;
    }
    return 1;
}

bool H265UnitBeginsAccessUnit(const uint8_t* nal, size_t length) {
    H265NalHeader h;
    if (!ReadH265NalHeader(nal, length, &h) || h.layerId != 0) return false;
    // The flag is the first bit after the two-byte header, so later slice segments of a picture
    // give false.
    if (IsH265Vcl(h.type)) return length > 2 && (nal[2] & 0x80) != 0;  // first_slice_segment_in_pic_flag
    return (h.type >= H265_NAL_VPS && h.type <= H265_NAL_AUD) || h.type == H265_NAL_PREFIX_SEI ||
           (h.type >= 41 && h.type <= 44) || (h.type >= 48 && h.type <= 55);
}

std::string H265CodecString(const H265ProfileTierLevel& ptl) {
    // The compatibility flags in reverse bit order, then the constraint
    // bytes up to the last one that is not zero.
    uint32_t reversed = 0;
    // Bit j moves to bit 31 - j: flags 0x60000000 become 6, printed without leading zeros.
    for (uint32_t j = 0; j < 32; ++j) reversed |= ((ptl.compatibilityFlags >> j) & 1u) << (31 - j);
    static constexpr const char* kSpaces[] = {"", "A", "B", "C"};
    char text[96];
    int n = std::snprintf(text, sizeof text, "hvc1.%s%u.%X.%c%u", kSpaces[ptl.profileSpace & 3], ptl.profileIdc,
                          reversed, ptl.tier ? 'H' : 'L', ptl.levelIdc);
    // Byte 0 is the topmost of the 48 bits. With B0 followed by five zero bytes, last drops to 0
    // and only ".B0" is added; all zero gives -1 and adds nothing. Zero bytes before the last
    // nonzero one are still written.
    int last = 5;
    while (last >= 0 && ((ptl.constraintFlags >> (8 * (5 - last))) & 0xFF) == 0) --last;
    // The margin of 4 holds a dot, two hex digits and the terminator, so no append is cut off.
    for (int i = 0; i <= last && n > 0 && n < static_cast<int>(sizeof text) - 4; ++i) {
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%X",
                           static_cast<unsigned>((ptl.constraintFlags >> (8 * (5 - i))) & 0xFF));
    }
    return text;
}

// Stored parameter sets go too, so no picture can be read until an SPS and a PPS have been seen
// again.
void H265PictureOrder::Reset() { *this = H265PictureOrder{}; }

// Returns true once a picture's first slice has been read. Units of other layers are ignored, and
// a slice that cannot be read ends the walk with false.
bool H265PictureOrder::Next(const uint8_t* unit, size_t length, Picture* picture) {
    if (unit == nullptr || picture == nullptr) return false;
    bool found = false;
    for (ptrdiff_t at = FindStartCode3(unit, length); at >= 0 && !found;) {
        const size_t begin = static_cast<size_t>(at) + 3;
        const ptrdiff_t next = FindStartCode3From(unit, length, begin);
        size_t end = next < 0 ? length : static_cast<size_t>(next);
        while (end > begin && unit[end - 1] == 0) --end;  // the zero of a four-byte code
        const uint8_t* nal = unit + begin;
        const size_t n = end - begin;
        H265NalHeader h;
        // A readable header means n is at least 2, so the n - 2 below cannot wrap.
        if (ReadH265NalHeader(nal, n, &h) && h.layerId == 0) {
            if (h.type == H265_NAL_SPS) {
                H265SpsInfo sps;
                if (ParseH265SpsPayload(nal + 2, n - 2, &sps)) {
                    // Only a set that parsed replaces the stored one; after a broken repeat the
                    // earlier set of that id stays in use.
                    sps_[sps.spsId] = sps;
                    spsValid_[sps.spsId] = true;
                }
            } else if (h.type == H265_NAL_PPS) {
                H265PpsInfo pps;
                if (ParseH265PpsPayload(nal + 2, n - 2, &pps)) {
                    pps_[pps.ppsId] = pps;
                    ppsValid_[pps.ppsId] = true;
                }
            } else if (h.type == H265_NAL_EOS) {
                firstAfterEos_ = true;
            } else if (IsH265Vcl(h.type) && n > 2 && (nal[2] & 0x80) != 0) {
                found = ReadSlice(nal, n, h, picture);
                if (!found) return false;
            }
        }
        at = next;
    }
    return found;
}

// slice_segment_header() to slice_pic_order_cnt_lsb (7.3.6.1), and the
// picture order count (8.3.1).
bool H265PictureOrder::ReadSlice(const uint8_t* nal, size_t length, const H265NalHeader& h, Picture* picture) {
    uint8_t rbsp[kSliceHeaderCopy];
    BitReader r(rbsp, CopyRbsp(nal + 2, length - 2, rbsp));
    r.SkipBits(1);  // first_slice_segment_in_pic_flag
    if (IsH265Irap(h.type)) r.SkipBits(1);  // no_output_of_prior_pics_flag
    const uint32_t ppsId = r.ReadUe();
    // The id is checked before it is used as an index, and a slice whose PPS or SPS has not been
    // stored is refused, as its field widths are unknown.
    if (r.overrun() || ppsId > kMaxPpsId || !ppsValid_[ppsId]) return false;
    const H265PpsInfo& pps = pps_[ppsId];
    if (!spsValid_[pps.spsId]) return false;
    const H265SpsInfo& sps = sps_[pps.spsId];
    // Next passes only slices with the first-segment flag set, so no dependent-slice flag or
    // segment address stands between the PPS id and these bits.
    r.SkipBits(pps.numExtraSliceHeaderBits);  // slice_reserved_flag
    const uint32_t sliceType = r.ReadUe();
    if (pps.outputFlagPresent) r.SkipBits(1);  // pic_output_flag
    if (sps.separateColourPlane) r.SkipBits(2);  // colour_plane_id
    // IDR slices carry no order count bits; reading some would consume the fields that follow.
    const uint32_t lsb = IsH265Idr(h.type) ? 0 : r.ReadBits(sps.log2MaxPocLsb);
    if (r.overrun() || sliceType > H265_SLICE_I) return false;

    const bool irap = IsH265Irap(h.type);
    // Kept beyond this picture, because the RASL pictures that follow are judged by it. No member
    // is changed before this point, so a refused slice leaves the state as it was.
    if (irap) noRaslOutput_ = IsH265Idr(h.type) || IsH265Bla(h.type) || firstAfterEos_;
    const int32_t maxLsb = int32_t{1} << sps.log2MaxPocLsb;
    int32_t msb = 0;
    if (!(irap && noRaslOutput_)) {
        // The mask also suits negative counts: with maxLsb 256, -3 gives 253 and prevMsb becomes
        // -256.
        const int32_t prevLsb = prevTid0Poc_ & (maxLsb - 1);
        const int32_t prevMsb = prevTid0Poc_ - prevLsb;
        const int32_t value = static_cast<int32_t>(lsb);
        // The low bits have wrapped when they jump by half the range or more. With maxLsb 256 and
        // a previous count of 250, lsb 4 is 246 lower, so msb becomes 256 and the count 260.
        if (value < prevLsb && prevLsb - value >= maxLsb / 2) {
            msb = prevMsb + maxLsb;
        } else if (value > prevLsb && value - prevLsb > maxLsb / 2) {
            msb = prevMsb - maxLsb;
        } else {
            msb = prevMsb;
        }
    }
    const int32_t poc = msb + static_cast<int32_t>(lsb);
    // Only these pictures anchor later counts. Leading, higher-layer and sub-layer non-reference
    // pictures may be dropped from a stream, and counts must come out the same without them.
    if (h.temporalId == 0 && !IsH265Rasl(h.type) && !IsH265Radl(h.type) && !IsH265SubLayerNonReference(h.type)) {
        prevTid0Poc_ = poc;
    }
    picture->order = poc;
    picture->nalType = h.type;
    picture->sliceType = sliceType;
    picture->irap = irap;
    picture->idr = IsH265Idr(h.type);
    // Such a picture may refer to pictures before the random access point; it still gets its order
    // count.
    picture->undecodable = IsH265Rasl(h.type) && noRaslOutput_;
    // Cleared by a random access picture alone, so other pictures after an end of sequence leave
    // it standing.
    if (irap) firstAfterEos_ = false;
    // Points at the stored element, so a later SPS with the same id changes what it shows.
    active_ = &sps;
    return true;
}

}  // namespace muxora
