/*
 * Reads the few PPS and slice header fields that a picture order count depends on, and turns them
 * into counts. Both readers unescape a short private copy and read it in syntax order, because
 * where a field lies depends on the fields before it. The bottom-field flag of the PPS goes into
 * the slice reader together with the SPS, and the slice reader's result goes to the counter. The
 * counter carries state from picture to picture, so it must see each picture once, in decode
 * order.
 */
#include "codec/h264_picture_order.h"

#include <algorithm>
#include <cstring>

#include "codec/bit_reader.h"
#include "codec/start_code.h"

namespace muxora {

namespace {

// Enough of a slice header for the fields up to the order count: ten
// Exp-Golomb codes of at most 33 bits and a few fixed fields.
constexpr size_t kSliceHeaderCopy = 64;
constexpr uint32_t kMaxPpsId = 255;

}  // namespace

bool ReadH264PpsOrderFields(const uint8_t* nal, size_t length, H264PpsOrderFields* out) {
    if (nal == nullptr || length < 2 || out == nullptr) return false;
    uint8_t rbsp[16];
    // Sixteen bytes are ample: the largest valid ids take 17 and 11 bits, and the two flags one
    // bit each.
    size_t copied = std::min(length - 1, sizeof rbsp);
    std::memcpy(rbsp, nal + 1, copied);
    copied -= StripEmulationPrevention(rbsp, copied);
    BitReader r(rbsp, copied);
    out->ppsId = r.ReadUe();
    r.ReadUe();     // seq_parameter_set_id
    r.SkipBits(1);  // entropy_coding_mode_flag
    out->bottomFieldPicOrderPresent = r.ReadBits(1) != 0;
    return !r.overrun() && out->ppsId <= kMaxPpsId;
}

bool ReadH264SliceOrderFields(const uint8_t* nal, size_t length, const H264SpsInfo& sps,
                              bool bottomFieldPicOrderPresent, H264SliceOrderFields* out) {
    if (nal == nullptr || length < 2 || out == nullptr) return false;
    *out = H264SliceOrderFields{};
    // A header byte of 0x65 gives nalRefIdc 3 and type 5, an IDR slice; 0x01 gives 0 and type 1.
    out->nalRefIdc = (nal[0] >> 5) & 3u;
    out->idr = (nal[0] & 0x1Fu) == H264_NAL_IDR;
    uint8_t rbsp[kSliceHeaderCopy];
    size_t copied = std::min(length - 1, sizeof rbsp);
    std::memcpy(rbsp, nal + 1, copied);
    copied -= StripEmulationPrevention(rbsp, copied);
    BitReader r(rbsp, copied);
    const H264PocParameters& poc = sps.poc;
    r.ReadUe();  // first_mb_in_slice
    r.ReadUe();  // slice_type
    out->ppsId = r.ReadUe();
    if (poc.separateColourPlane) r.SkipBits(2);  // colour_plane_id
    out->frameNum = r.ReadBits(sps.log2MaxFrameNumMinus4 + 4);
    if (!poc.frameMbsOnly) {
        out->fieldPic = r.ReadBits(1) != 0;
        if (out->fieldPic) out->bottomField = r.ReadBits(1) != 0;
    }
    if (out->idr) r.ReadUe();  // idr_pic_id
    // A lone field has no partner, so the bottom delta is coded for frames alone.
    const bool framePicOrder = bottomFieldPicOrderPresent && !out->fieldPic;
    if (poc.pocType == 0) {
        out->pocLsb = r.ReadBits(poc.log2MaxPocLsb);
        if (framePicOrder) out->deltaPocBottom = r.ReadSe();
    } else if (poc.pocType == 1 && !poc.deltaPicOrderAlwaysZero) {
        out->deltaPoc[0] = r.ReadSe();
        if (framePicOrder) out->deltaPoc[1] = r.ReadSe();
    }
    return !r.overrun();
}

int32_t H264PictureOrder::Next(const H264SpsInfo& sps, const H264SliceOrderFields& s) {
    const H264PocParameters& p = sps.poc;
    int64_t top = 0;
    int64_t bottom = 0;
    if (p.pocType == 0) {
        // 8.2.1.1
        if (s.idr) {
            prevPocMsb_ = 0;
            prevPocLsb_ = 0;
        }
        const int64_t maxLsb = int64_t{1} << p.log2MaxPocLsb;
        int64_t msb = prevPocMsb_;
        // A jump of half the range or more is taken as a wrap. With maxLsb 16, going from lsb 14
        // to 2 raises msb by 16 and gives 18; a later picture with lsb 14 drops back to msb 0 and
        // gives 14.
        if (s.pocLsb < prevPocLsb_ && int64_t{prevPocLsb_} - s.pocLsb >= maxLsb / 2) {
            msb += maxLsb;
        } else if (s.pocLsb > prevPocLsb_ && int64_t{s.pocLsb} - prevPocLsb_ > maxLsb / 2) {
            msb -= maxLsb;
        }
        top = msb + s.pocLsb;
        bottom = s.fieldPic ? top : top + s.deltaPocBottom;
        // A non-reference picture must not move the base, or the next picture would be measured
        // against the wrong one.
        if (s.nalRefIdc != 0) {
            prevPocMsb_ = static_cast<int32_t>(msb);
            prevPocLsb_ = s.pocLsb;
        }
    } else {
        // 8.2.1.2 and 8.2.1.3: frame_num counts on across its wraps.
        const int64_t maxFrameNum = int64_t{1} << (sps.log2MaxFrameNumMinus4 + 4);
        int64_t offset = 0;
        // A smaller frame_num means a wrap: with maxFrameNum 16, 15 followed by 0 makes the offset
        // 16.
        if (!s.idr) offset = prevFrameNum_ > s.frameNum ? prevFrameNumOffset_ + maxFrameNum : prevFrameNumOffset_;
        if (p.pocType == 2) {
            // Doubling leaves odd numbers for non-reference pictures: frame_num 4 gives 7 without
            // reference and 8 with it.
            int64_t order = s.idr ? 0 : 2 * (offset + s.frameNum) - (s.nalRefIdc == 0 ? 1 : 0);
            top = bottom = order;
        } else {
            int64_t absFrameNum = p.refFramesInPocCycle != 0 ? offset + s.frameNum : 0;
            if (s.nalRefIdc == 0 && absFrameNum > 0) --absFrameNum;
            int64_t expected = 0;
            if (absFrameNum > 0) {
                int64_t cycleDelta = 0;
                for (uint32_t i = 0; i < p.refFramesInPocCycle; ++i) cycleDelta += p.offsetForRefFrame[i];
                // absFrameNum is above 0 only with a non-empty cycle, so the division is defined.
                // With offsets 2 and 4, absFrameNum 5 gives two full cycles (12) plus the first
                // offset, 14.
                const int64_t cycles = (absFrameNum - 1) / p.refFramesInPocCycle;
                const int64_t inCycle = (absFrameNum - 1) % p.refFramesInPocCycle;
                expected = cycles * cycleDelta;
                for (int64_t i = 0; i <= inCycle; ++i) expected += p.offsetForRefFrame[i];
            }
            if (s.nalRefIdc == 0) expected += p.offsetForNonRefPic;
            if (!s.fieldPic) {
                top = expected + s.deltaPoc[0];
                bottom = top + p.offsetForTopToBottomField + s.deltaPoc[1];
            } else if (!s.bottomField) {
                top = bottom = expected + s.deltaPoc[0];
            } else {
                top = bottom = expected + p.offsetForTopToBottomField + s.deltaPoc[0];
            }
        }
        prevFrameNum_ = s.frameNum;
        prevFrameNumOffset_ = offset;
    }
    int64_t order = s.fieldPic ? (s.bottomField ? bottom : top) : std::min(top, bottom);
    return static_cast<int32_t>(std::clamp<int64_t>(order, INT32_MIN, INT32_MAX));
}

}  // namespace muxora
