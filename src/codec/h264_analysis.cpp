#include "codec/h264_analysis.h"

#include <cstring>

#include "codec/bit_reader.h"
#include "codec/start_code.h"

namespace muxora {

namespace {

// Profiles whose SPS carries chroma_format_idc, bit depths and scaling
// matrices (ISO/IEC 14496-10, 7.3.2.1.1), and the former High 4:4:4 (144).
constexpr uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144};

bool IsHighProfile(uint32_t profileIdc) {
    for (uint32_t p : kHighProfiles) {
        if (p == profileIdc) return true;
    }
    return false;
}

struct NalTypeClass {
    uint32_t nalType;
    NalClass nalClass;
};
constexpr NalTypeClass kNalClasses[] = {
    {H264_NAL_IDR, NAL_CLASS_IDR},
    {H264_NAL_SPS, NAL_CLASS_SPS},
    {H264_NAL_AUD, NAL_CLASS_AUD},
};

NalClass ClassOfNalType(uint32_t nalType) {
    for (const NalTypeClass& entry : kNalClasses) {
        if (entry.nalType == nalType) return entry.nalClass;
    }
    return NAL_CLASS_OTHER;
}

// slice_type 0..7 to H264SliceKind: P, B, I, SP, SI, then the same again.
constexpr H264SliceKind kSliceKinds[8] = {H264_SLICE_P, H264_SLICE_B, H264_SLICE_I, H264_SLICE_OTHER,
                                          H264_SLICE_OTHER, H264_SLICE_P, H264_SLICE_B, H264_SLICE_I};

// An SPS copy larger than this cannot be needed: everything read here ends
// before the VUI's HRD parameters.
constexpr size_t kSpsCopyLimit = 4096;

// Largest values of the SPS fields read here (ISO/IEC 14496-10, 7.4.2.1.1);
// an SPS with a field beyond its range is refused as a whole.
constexpr uint32_t kMaxSpsId = 31;
constexpr uint32_t kMaxChromaFormatIdc = 3;
constexpr uint32_t kMaxBitDepthMinus8 = 6;
constexpr uint32_t kMaxLog2Minus4 = 12;  // log2_max_frame_num, log2_max_pic_order_cnt_lsb
constexpr uint32_t kMaxPicOrderCntType = 2;
constexpr uint32_t kMaxRefFrames = 16;   // max_num_ref_frames <= MaxDpbFrames <= 16
constexpr uint32_t kMaxChromaSampleLocType = 5;

// scaling_list() of ISO/IEC 14496-10, 7.3.2.1.1.1, read and dropped.
void SkipScalingList(BitReader& r, uint32_t entries) {
    int32_t last = 8;
    int32_t next = 8;
    for (uint32_t j = 0; j < entries && !r.overrun(); ++j) {
        // A next of 0 ends the coded deltas: with last 8, a delta of -8 gives 256 % 256 = 0. The
        // remaining entries then consume no bits, which keeps the reader aligned for the field
        // after the list.
        if (next != 0) next = (last + r.ReadSe() + 256) % 256;
        if (next != 0) last = next;
    }
}

// How strict the front of the SPS is read: the basic reader accepts only
// plain 4:2:0 8-bit sequences and shorter order-count cycles.
enum class SpsReading { kFull, kBasic };

// The fields of the SPS front that later fields depend on.
struct SpsFront {
    H264PictureSize size{};
    uint32_t log2MaxFrameNumMinus4 = 0;
    uint32_t chromaArrayType = 1;  // 4:2:0 unless a high profile says otherwise
    H264PictureOrderFields order{};
};

bool ReadChromaAndScaling(BitReader& r, SpsReading reading, uint32_t* chromaArrayType) {
    uint32_t chromaFormatIdc = r.ReadUe();
    if (chromaFormatIdc > kMaxChromaFormatIdc) return false;
    *chromaArrayType = chromaFormatIdc;
    // For format 3 the plane flag is not consumed here, so the values below would be shifted, but
    // that does not matter as only format 1 is accepted. With the scaling flag 0 no lists follow,
    // and the reader stands at the next SPS field.
    if (reading == SpsReading::kBasic) {
        uint32_t lumaDepth = r.ReadUe();
        uint32_t chromaDepth = r.ReadUe();
        uint32_t bypass = r.ReadBits(1);
        uint32_t scaling = r.ReadBits(1);
        return chromaFormatIdc == 1 && lumaDepth == 0 && chromaDepth == 0 && bypass == 0 && scaling == 0;
    }
    // Separately coded planes are each handled like monochrome, so the array type becomes 0
    // although the format is 3. ReadFrameCropping then counts in single samples.
    if (chromaFormatIdc == 3 && r.ReadBits(1)) *chromaArrayType = 0;  // separate_colour_plane_flag
    uint32_t lumaDepth = r.ReadUe();           // bit_depth_luma_minus8
    uint32_t chromaDepth = r.ReadUe();         // bit_depth_chroma_minus8
    if (lumaDepth > kMaxBitDepthMinus8 || chromaDepth > kMaxBitDepthMinus8) return false;
    r.SkipBits(1);                             // qpprime_y_zero_transform_bypass_flag
    if (r.ReadBits(1)) {                       // seq_scaling_matrix_present_flag
        // The first six lists are 4x4 with 16 entries, the others 8x8 with 64.
        uint32_t lists = chromaFormatIdc == 3 ? 12 : 8;
        for (uint32_t i = 0; i < lists && !r.overrun(); ++i) {
            if (r.ReadBits(1)) SkipScalingList(r, i < 6 ? 16 : 64);
        }
    }
    return true;
}

bool ReadPicOrderCount(BitReader& r, SpsReading reading, H264PictureOrderFields* order) {
    uint32_t type = r.ReadUe();
    if (type > kMaxPicOrderCntType) return false;
    order->picOrderCntType = type;
    if (type == 0) {
        order->log2MaxPicOrderCntLsbMinus4 = r.ReadUe();
        if (order->log2MaxPicOrderCntLsbMinus4 > kMaxLog2Minus4) return false;
    } else if (type == 1) {
        order->deltaPicOrderAlwaysZero = r.ReadBits(1);
        order->offsetForNonRefPic = r.ReadSe();
        order->offsetForTopToBottomField = r.ReadSe();
        uint32_t cycle = r.ReadUe();
        // The limit also bounds the writes to offsetForRefFrame, so it must not exceed that
        // array's size.
        uint32_t limit = reading == SpsReading::kBasic ? 15 : 16;
        if (cycle > limit) return false;
        order->refFramesInPicOrderCntCycle = cycle;
        for (uint32_t i = 0; i < cycle; ++i) order->offsetForRefFrame[i] = r.ReadSe();
    }
    // A field cut off by the end of the data reads as 0 and passes the range tests above; only the
    // overrun flag reveals it.
    return !r.overrun();
}

// From profile_idc up to and including frame_mbs_only_flag (and the
// mb_adaptive_frame_field_flag after it).
bool ReadSpsFront(BitReader& r, SpsReading reading, SpsFront* front) {
    uint32_t profileIdc = r.ReadBits(8);
    r.SkipBits(8);  // constraint flags and reserved bits
    r.SkipBits(8);  // level_idc
    front->order.seqParameterSetId = r.ReadUe();
    if (front->order.seqParameterSetId > kMaxSpsId) return false;
    if (IsHighProfile(profileIdc) && !ReadChromaAndScaling(r, reading, &front->chromaArrayType)) {
        return false;
    }
    front->order.separateColourPlane = front->chromaArrayType == 0 ? 1 : 0;
    front->log2MaxFrameNumMinus4 = r.ReadUe();
    if (front->log2MaxFrameNumMinus4 > kMaxLog2Minus4) return false;
    if (!ReadPicOrderCount(r, reading, &front->order)) return false;
    if (r.ReadUe() > kMaxRefFrames) return false;  // max_num_ref_frames
    r.SkipBits(1);  // gaps_in_frame_num_value_allowed_flag
    H264PictureSize& size = front->size;
    // The stream holds macroblock counts less one: 119 gives 120 * 16 = 1920.
    size.width = (r.ReadUe() + 1) * 16;
    size.height = (r.ReadUe() + 1) * 16;
    if (r.ReadBits(1) == 0) {  // frame_mbs_only_flag
        // Without frame_mbs_only_flag the height counts field rows, so 33 gives 34 * 16 * 2 =
        // 1088.
        size.height *= 2;
        size.interlaced = 1;
        r.SkipBits(1);  // mb_adaptive_frame_field_flag
    }
    return !r.overrun();
}

// frame_cropping offsets, taken off the size: the crop must leave at least
// one sample in each direction (ISO/IEC 14496-10, 7.4.2.1.1, CropUnitX and
// CropUnitY).
bool ReadFrameCropping(BitReader& r, SpsFront* cropped) {
    const SpsFront& front = *cropped;
    uint32_t left = r.ReadUe();
    uint32_t right = r.ReadUe();
    uint32_t top = r.ReadUe();
    uint32_t bottom = r.ReadUe();
    // Offsets count in chroma sample steps, doubled vertically for field coding. A progressive
    // 4:2:0 picture of 1920x1088 with bottom offset 4 loses 2 * 4 = 8 lines and becomes 1920x1080;
    // an interlaced one needs offset 2 for the same.
    uint32_t fieldFactor = front.size.interlaced ? 2 : 1;
    uint32_t unitX = 1;
    uint32_t unitY = fieldFactor;
    if (front.chromaArrayType == 1 || front.chromaArrayType == 2) unitX = 2;
    if (front.chromaArrayType == 1) unitY = 2 * fieldFactor;
    uint64_t cropX = uint64_t{unitX} * (uint64_t{left} + right);
    uint64_t cropY = uint64_t{unitY} * (uint64_t{top} + bottom);
    // Tested before either size changes, since an unsigned subtraction could otherwise wrap.
    if (cropX >= front.size.width || cropY >= front.size.height) return false;
    cropped->size.width -= static_cast<uint32_t>(cropX);
    cropped->size.height -= static_cast<uint32_t>(cropY);
    return true;
}

// vui_parameters() up to the timing information; false when the VUI is cut
// short, true with frameRate 0 when it carries no timing.
// hrd_parameters() (ISO/IEC 14496-10, E.1.2), read past.
bool SkipHrdParameters(BitReader& r) {
    const uint32_t count = r.ReadUe() + 1;  // cpb_cnt_minus1
    if (count > 32) return false;
    r.SkipBits(8);  // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < count && !r.overrun(); ++i) {
        r.ReadUe();     // bit_rate_value_minus1
        r.ReadUe();     // cpb_size_value_minus1
        r.SkipBits(1);  // cbr_flag
    }
    r.SkipBits(20);  // the four delay and offset lengths
    return !r.overrun();
}

// The rest of vui_parameters() after the timing (E.1.1): the HRDs, then
// the bitstream restriction with max_num_reorder_frames. What cannot be
// read leaves the depth unstated; the SPS stands all the same.
void ReadBitstreamRestriction(BitReader& r, H264SpsInfo* info) {
    const bool nal = r.ReadBits(1) != 0;
    if (nal && !SkipHrdParameters(r)) return;
    const bool vcl = r.ReadBits(1) != 0;
    if (vcl && !SkipHrdParameters(r)) return;
    if (nal || vcl) r.SkipBits(1);  // low_delay_hrd_flag
    r.SkipBits(1);                  // pic_struct_present_flag
    if (r.ReadBits(1) == 0) return; // bitstream_restriction_flag
    r.SkipBits(1);                  // motion_vectors_over_pic_boundaries_flag
    for (int i = 0; i < 4; ++i) r.ReadUe();  // bytes and bits denominators, mv lengths
    const uint32_t reorder = r.ReadUe();
    const uint32_t buffering = r.ReadUe();
    if (r.overrun() || reorder > 16 || reorder > buffering) return;
    info->maxNumReorderFrames = static_cast<int32_t>(reorder);
}

bool ReadVuiFrameRate(BitReader& r, H264SpsInfo* info) {
    float* frameRate = &info->frameRate;
    *frameRate = 0.0f;
    if (r.ReadBits(1)) {            // aspect_ratio_info_present_flag
        if (r.ReadBits(8) == 255) { // aspect_ratio_idc Extended_SAR
            r.SkipBits(16);         // sar_width
            r.SkipBits(16);         // sar_height
        }
    }
    if (r.ReadBits(1)) r.SkipBits(1);  // overscan_info_present_flag, overscan_appropriate_flag
    if (r.ReadBits(1)) {               // video_signal_type_present_flag
        r.SkipBits(3);                 // video_format
        r.SkipBits(1);                 // video_full_range_flag
        if (r.ReadBits(1)) r.SkipBits(24);  // colour primaries, transfer, matrix
    }
    if (r.ReadBits(1)) {  // chroma_loc_info_present_flag
        uint32_t top = r.ReadUe();
        uint32_t bottom = r.ReadUe();
        if (top > kMaxChromaSampleLocType || bottom > kMaxChromaSampleLocType) return false;
    }
    if (r.ReadBits(1) == 0) {  // timing_info_present_flag
        ReadBitstreamRestriction(r, info);
        return !r.overrun();
    }
    uint32_t unitsInTick = r.ReadBits(16) << 16;
    unitsInTick |= r.ReadBits(16);
    uint32_t timeScale = r.ReadBits(16) << 16;
    timeScale |= r.ReadBits(16);
    if (r.overrun()) return false;
    if (unitsInTick == 0) {
        *frameRate = 25.0f;
    } else {
        double scale = static_cast<int32_t>(timeScale);
        double ticks = static_cast<int32_t>(unitsInTick);
        *frameRate = static_cast<float>(scale / (2.0 * ticks));
        if (scale > 0 && ticks > 0) {
            info->numUnitsInTick = unitsInTick;
            info->timeScale = timeScale;
        }
    }
    r.SkipBits(1);  // fixed_frame_rate_flag
    ReadBitstreamRestriction(r, info);
    return true;
}

}  // namespace

uint32_t H264StartCodeLength(const uint8_t* data, size_t length) {
    if (data == nullptr || length < 3 || data[0] != 0 || data[1] != 0) return 0;
    if (data[2] == 1) return 3;
    return (length >= 4 && data[2] == 0 && data[3] == 1) ? 4 : 0;
}

NalClass ClassifyH264NalHeader(const uint8_t* nal, size_t length) {
    if (nal == nullptr || length < 1) return NAL_CLASS_NONE;
    uint32_t nalType = nal[0] & 0x1Fu;
    if (nalType != H264_NAL_SLICE) return ClassOfNalType(nalType);
    BitReader r(nal + 1, length - 1);
    r.ReadUe();  // first_mb_in_slice
    uint32_t sliceType = r.ReadUe();
    // Types 5 to 9 repeat 0 to 4, so 6 also counts as B. A truncated header reads as 0 and ends up
    // as NAL_CLASS_SLICE.
    if (sliceType >= 5) sliceType -= 5;
    return sliceType == 1 ? NAL_CLASS_B_SLICE : NAL_CLASS_SLICE;
}

// SEI, SPS, PPS and delimiter units come ahead of a picture's first slice, so they count as its
// beginning. Several units of one picture can therefore return true, and callers must not count
// pictures by it. For slices the overrun test matters, as a cut-off first_mb_in_slice also reads
// as 0.
bool H264UnitBeginsPicture(const uint8_t* nal, size_t length) {
    if (nal == nullptr || length < 1) return false;
    uint32_t nalType = nal[0] & 0x1Fu;
    if (nalType >= H264_NAL_SEI && nalType <= H264_NAL_AUD) return true;
    if (nalType != H264_NAL_SLICE && nalType != H264_NAL_IDR) return false;
    BitReader r(nal + 1, length - 1);
    return r.ReadUe() == 0 && !r.overrun();  // first_mb_in_slice
}

NalClass ClassifyH264Nal(const uint8_t* data, size_t length) {
    // Only the 4-byte start code is accepted, and the length test ensures a NAL header byte behind
    // it.
    if (length < 5 || H264StartCodeLength(data, length) != 4) return NAL_CLASS_NONE;
    return ClassifyH264NalHeader(data + 4, length - 4);
}

int ParseH264SpsPayload(const uint8_t* payload, size_t length, H264SpsInfo* info) {
    if (info == nullptr) return 0;
    std::memset(info, 0, sizeof *info);
    info->maxNumReorderFrames = -1;
    if (payload == nullptr || length == 0) return 0;
    uint8_t rbsp[kSpsCopyLimit];
    const size_t copied = CopyRbsp(payload, length, rbsp);

    BitReader r(rbsp, copied);
    SpsFront front;
    if (!ReadSpsFront(r, SpsReading::kFull, &front)) return 0;
    r.SkipBits(1);  // direct_8x8_inference_flag
    // frame_cropping_flag: the size players show
    if (r.ReadBits(1) && !ReadFrameCropping(r, &front)) return 0;
    info->width = front.size.width;
    info->height = front.size.height;
    info->interlaced = front.size.interlaced;
    info->log2MaxFrameNumMinus4 = front.log2MaxFrameNumMinus4;
    info->order = front.order;
    if (r.ReadBits(1) == 0) return r.overrun() ? 0 : 1;  // vui_parameters_present_flag
    return ReadVuiFrameRate(r, info) ? 1 : 0;
}

// Skips 5 bytes, a 4-byte start code and the NAL header, without checking them; the caller has to
// know that the unit is an SPS.
int ParseH264Sps(const uint8_t* data, size_t length, H264SpsInfo* info) {
    if (info != nullptr) std::memset(info, 0, sizeof *info);
    if (data == nullptr || length <= 5) return 0;
    return ParseH264SpsPayload(data + 5, length - 5, info);
}

// Reads profile_idc at offset 4, one byte earlier than ParseH264Sps. The size is the coded one
// without cropping, so a 1080-line picture coded in 1088 lines reports 1088.
int ParseH264SpsBasic(const uint8_t* data, size_t length, H264PictureSize* size) {
    if (size == nullptr) return 0;
    std::memset(size, 0, sizeof *size);
    if (data == nullptr || length <= 4) return 0;
    BitReader r(data + 4, length - 4);
    SpsFront front;
    if (!ReadSpsFront(r, SpsReading::kBasic, &front)) return 0;
    *size = front.size;
    return 1;
}

uint32_t ParseH264SliceType(const uint8_t* data, size_t length) {
    if (data == nullptr || length <= 4) return H264_SLICE_OTHER;
    BitReader r(data + 4, length - 4);
    r.ReadUe();  // first_mb_in_slice
    uint32_t sliceType = r.ReadUe();
    // The range test also keeps the table index valid. Without the overrun test a truncated header
    // would read as 0 and pass for a P slice.
    if (r.overrun() || sliceType > 7) return H264_SLICE_OTHER;
    return kSliceKinds[sliceType];
}

int32_t H264ReorderDepthOf(const uint8_t* frame, size_t length) {
    for (ptrdiff_t at = FindStartCode3(frame, length); at >= 0;) {
        const size_t nal = static_cast<size_t>(at) + 3;
        const ptrdiff_t next = FindStartCode3From(frame, length, nal);
        const size_t end = next < 0 ? length : static_cast<size_t>(next);
        const uint32_t type = frame[nal] & 0x1Fu;
        if (type == H264_NAL_SLICE || type == H264_NAL_IDR) return -1;
        if (type == H264_NAL_SPS && end > nal + 1) {
            H264SpsInfo sps;
            return ParseH264SpsPayload(frame + nal + 1, end - nal - 1, &sps) ? sps.maxNumReorderFrames : -1;
        }
        at = next;
    }
    return -1;
}

}  // namespace muxora
