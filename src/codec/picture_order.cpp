#include "codec/picture_order.h"

#include <cstring>

#include "codec/bit_reader.h"
#include "codec/h264_analysis.h"
#include "codec/mpeg4_analysis.h"
#include "codec/start_code.h"

namespace muxora {
namespace {

// Bytes of a NAL unit that the fields read here can need.
constexpr size_t kHeaderCopy = 1024;

bool IsSliceNal(uint8_t header) {
    uint32_t type = header & 0x1Fu;
    return type == H264_NAL_SLICE || type == H264_NAL_IDR;
}

// Of a slice, only the header is read: its end is looked for this far (the
// header copy behind the NAL header, and a start code with its code byte),
// not through the slice data. A slice that ends later reads the same.
constexpr size_t kSliceReach = 1 + kHeaderCopy + 4;

// Calls visit(nal, length) for each NAL unit of an Annex B unit up to its
// first slice, or until it answers false. A slice longer than kSliceReach
// is handed on as its first kSliceReach bytes and ends the walk.
template <typename Visit>
void ForEachNalToSlice(const uint8_t* data, size_t length, Visit visit) {
    // A match has at least one byte behind its 00 00 01, so the NAL header can be read. In front
    // of a four-byte start code, the extra zero stays at the end of the previous unit.
    ptrdiff_t at = FindStartCode3(data, length);
    while (at >= 0) {
        size_t begin = static_cast<size_t>(at) + 3;
        size_t reach = length;
        if (begin < length && IsSliceNal(data[begin]) && length - begin > kSliceReach) {
            reach = begin + kSliceReach;
        }
        // For a slice of 50000 bytes, only the first 1029 are searched.
        ptrdiff_t next = begin < reach ? FindStartCode3(data + begin, reach - begin) : -1;
        size_t end = next < 0 ? reach : begin + static_cast<size_t>(next);
        if (end > begin && !visit(data + begin, end - begin)) return;
        // No start code within the reach means the rest is slice data, and searching on would cost
        // time for nothing.
        if (reach < length && next < 0) return;
        at = next < 0 ? -1 : static_cast<ptrdiff_t>(end);
    }
}

}  // namespace

// Clearing the valid flags is enough to forget the parameter sets: slices are refused until an SPS
// and a PPS have come in again.
void H264PictureOrder::Reset() {
    for (Sps& s : sps_) s.valid = false;
    for (Pps& p : pps_) p.valid = false;
    prevPocMsb_ = prevPocLsb_ = 0;
    prevFrameNum_ = 0;
    prevFrameNumOffset_ = 0;
}

// An SPS refused by the analysis is ignored here too; the last valid one
// of its number stays in force.
void H264PictureOrder::ReadSps(const uint8_t* payload, size_t length) {
    H264SpsInfo info;
    if (!ParseH264SpsPayload(payload, length, &info)) return;
    const H264PictureOrderFields& f = info.order;
    // The set is built aside and stored whole, replacing an earlier one of the same id.
    Sps s;
    s.separateColourPlane = f.separateColourPlane != 0;
    s.frameMbsOnly = info.interlaced == 0;
    s.log2MaxFrameNum = info.log2MaxFrameNumMinus4 + 4;
    s.pocType = f.picOrderCntType;
    s.log2MaxPocLsb = f.log2MaxPicOrderCntLsbMinus4 + 4;
    s.deltaPicOrderAlwaysZero = f.deltaPicOrderAlwaysZero != 0;
    s.offsetForNonRefPic = f.offsetForNonRefPic;
    s.offsetForTopToBottomField = f.offsetForTopToBottomField;
    s.cycleLength = f.refFramesInPicOrderCntCycle;
    for (uint32_t i = 0; i < s.cycleLength; ++i) s.offsetForRefFrame[i] = f.offsetForRefFrame[i];
    s.valid = true;
    sps_[f.seqParameterSetId] = s;
}

void H264PictureOrder::ReadPps(const uint8_t* payload, size_t length) {
    uint8_t rbsp[kHeaderCopy];
    // CopyRbsp fills rbsp while the arguments are evaluated, before the reader is constructed on
    // it.
    BitReader r(rbsp, CopyRbsp(payload, length, rbsp));
    uint32_t id = r.ReadUe();
    Pps p;
    p.spsId = r.ReadUe();
    r.SkipBits(1);  // entropy_coding_mode_flag
    p.bottomFieldPicOrderInFramePresent = r.ReadBits(1) != 0;
    // ReadSlice indexes sps_ with spsId unchecked, so the range must be enforced here. Whether
    // that SPS has arrived is left to the slice, which lets a PPS come before its SPS.
    if (r.overrun() || id >= kMaxPps || p.spsId >= kMaxSps) return;
    p.valid = true;
    pps_[id] = p;
}

// Reads the header in full before touching the counting state, then computes the count by the
// SPS's order type. Type 0 extends the coded low bits, type 1 adds up offsets from the SPS, and
// type 2 follows frame_num alone.
bool H264PictureOrder::ReadSlice(const uint8_t* nal, size_t length, Picture* picture) {
    uint32_t nalType = nal[0] & 0x1Fu;
    bool idr = nalType == H264_NAL_IDR;
    bool reference = (nal[0] & 0x60u) != 0;
    uint8_t rbsp[kHeaderCopy];
    BitReader r(rbsp, CopyRbsp(nal + 1, length - 1, rbsp));
    r.ReadUe();  // first_mb_in_slice
    r.ReadUe();  // slice_type
    uint32_t ppsId = r.ReadUe();
    if (r.overrun() || ppsId >= kMaxPps || !pps_[ppsId].valid) return false;
    const Pps& pps = pps_[ppsId];
    const Sps& sps = sps_[pps.spsId];
    if (!sps.valid) return false;
    if (sps.separateColourPlane) r.SkipBits(2);  // colour_plane_id
    uint32_t frameNum = r.ReadBits(sps.log2MaxFrameNum);
    bool field = false, bottom = false;
    if (!sps.frameMbsOnly) {
        field = r.ReadBits(1) != 0;
        if (field) bottom = r.ReadBits(1) != 0;
    }
    if (idr) r.ReadUe();  // idr_pic_id
    uint32_t pocLsb = 0;
    int32_t deltaBottom = 0, delta0 = 0, delta1 = 0;
    if (sps.pocType == 0) {
        pocLsb = r.ReadBits(sps.log2MaxPocLsb);
        if (pps.bottomFieldPicOrderInFramePresent && !field) deltaBottom = r.ReadSe();
    } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
        delta0 = r.ReadSe();
        if (pps.bottomFieldPicOrderInFramePresent && !field) delta1 = r.ReadSe();
    }
    // The state moves from here on; returning earlier keeps a truncated header from disturbing the
    // pictures after it.
    if (r.overrun()) return false;

    int64_t top = 0, bottomPoc = 0;
    if (sps.pocType == 0) {
        int32_t maxLsb = 1 << sps.log2MaxPocLsb;
        if (idr) prevPocMsb_ = prevPocLsb_ = 0;
        int32_t lsb = static_cast<int32_t>(pocLsb);
        int32_t msb = prevPocMsb_;
        // The high part is chosen so that the count lands nearest the last reference picture. With
        // maxLsb 256, lsb 4 after 250 gives 260; a following lsb 254 is 250 above 4, so msb falls
        // back to 0 and the count is 254.
        if (lsb < prevPocLsb_ && prevPocLsb_ - lsb >= maxLsb / 2) {
            msb += maxLsb;
        } else if (lsb > prevPocLsb_ && lsb - prevPocLsb_ > maxLsb / 2) {
            msb -= maxLsb;
        }
        top = int64_t{msb} + lsb;
        bottomPoc = field ? top : top + deltaBottom;
        if (reference) {
            prevPocMsb_ = msb;
            prevPocLsb_ = lsb;
        }
    } else {
        int64_t maxFrameNum = int64_t{1} << sps.log2MaxFrameNum;
        // The comparison is strict because pictures may share a frame_num, such as the two fields
        // of a frame. With maxFrameNum 16, going from 14 to 1 adds 16, and the picture counts as
        // 17.
        int64_t offset = idr ? 0 : prevFrameNumOffset_ + (prevFrameNum_ > frameNum ? maxFrameNum : 0);
        if (sps.pocType == 1) {
            // An empty cycle gives 0 here, which also keeps the divisions below from being
            // reached.
            int64_t absFrameNum = sps.cycleLength != 0 ? offset + frameNum : 0;
            if (!reference && absFrameNum > 0) --absFrameNum;
            int64_t expected = 0;
            if (absFrameNum > 0) {
                int64_t perCycle = 0;
                for (uint32_t i = 0; i < sps.cycleLength; ++i) perCycle += sps.offsetForRefFrame[i];
                // Offsets 2, 2 and 6 with absFrameNum 8 give two cycles of 10 and then the first
                // two offsets, 24 in all.
                int64_t cycles = (absFrameNum - 1) / sps.cycleLength;
                int64_t inCycle = (absFrameNum - 1) % sps.cycleLength;
                expected = cycles * perCycle;
                for (int64_t i = 0; i <= inCycle; ++i) expected += sps.offsetForRefFrame[i];
            }
            if (!reference) expected += sps.offsetForNonRefPic;
            top = expected + delta0;
            // In a field, delta0 belongs to that field, top or bottom. In a frame, the bottom
            // field builds on top, which already holds delta0, and adds delta1.
            bottomPoc = field ? expected + sps.offsetForTopToBottomField + delta0
                              : top + sps.offsetForTopToBottomField + delta1;
        } else {
            int64_t value = idr ? 0 : 2 * (offset + frameNum) - (reference ? 0 : 1);
            top = bottomPoc = value;
        }
        // Unlike the type 0 state, this is kept for non-reference pictures too, since a wrap is
        // judged against the picture just before.
        prevFrameNumOffset_ = offset;
        prevFrameNum_ = frameNum;
    }
    int64_t order = field ? (bottom ? bottomPoc : top) : (top < bottomPoc ? top : bottomPoc);
    picture->order = static_cast<int32_t>(order);
    picture->idr = idr;
    picture->reference = reference;
    return true;
}

// Parameter sets ahead of the slice take effect for that same slice. The walk stops there, so a
// unit moves the count at most once, and picture is written only when the result is true.
bool H264PictureOrder::Next(const uint8_t* frame, size_t length, Picture* picture) {
    if (frame == nullptr) return false;
    bool found = false;
    ForEachNalToSlice(frame, length, [&](const uint8_t* nal, size_t n) {
        uint32_t type = nal[0] & 0x1Fu;
        if (type == H264_NAL_SPS && n > 1) ReadSps(nal + 1, n - 1);
        if (type == H264_NAL_PPS && n > 1) ReadPps(nal + 1, n - 1);
        if ((type == H264_NAL_SLICE || type == H264_NAL_IDR) && n > 1) {
            found = ReadSlice(nal, n, picture);
            return false;
        }
        return true;
    });
    return found;
}

void Mpeg4VopClock::Reset() {
    // With the resolution at 0, VOPs are passed over until a VOL brings a new one.
    resolution_ = incrementBits_ = 0;
    timeBase_ = lastTimeBase_ = 0;
}

bool Mpeg4VopClock::Next(const uint8_t* frame, size_t length, uint64_t* ticks) {
    if (frame == nullptr) return false;
    bool found = false;
    ptrdiff_t at = FindStartCode3(frame, length);
    while (at >= 0 && !found) {
        size_t pos = static_cast<size_t>(at);
        uint32_t code = frame[pos + 3];
        if (code >= MPEG4_VOL_FIRST && code <= MPEG4_VOL_LAST) {
            Mpeg4VolInfo vol;
            if (ParseMpeg4Vol(frame + pos, length - pos, &vol) && vol.timeIncrementResolution != 0) {
                resolution_ = vol.timeIncrementResolution;
                uint32_t bits = BitLength(resolution_ - 1);
                incrementBits_ = bits < 1 ? 1 : bits;
            }
        } else if (code == MPEG4_GOV) {
            // time_code: the seconds the next VOPs count from (6.3.3).
            BitReader r(frame + pos + 4, length - pos - 4);
            uint32_t hours = r.ReadBits(5);
            uint32_t minutes = r.ReadBits(6);
            r.SkipBits(1);  // marker_bit
            uint32_t seconds = r.ReadBits(6);
            if (!r.overrun()) timeBase_ = lastTimeBase_ = uint64_t{hours} * 3600 + uint64_t{minutes} * 60 + seconds;
        } else if (code == MPEG4_VOP && resolution_ != 0) {
            BitReader r(frame + pos + 4, length - pos - 4);
            uint32_t codingType = r.ReadBits(2);
            uint32_t seconds = 0;
            while (seconds < 3600 && !r.overrun() && r.ReadBits(1) == 1) ++seconds;  // modulo_time_base
            r.SkipBits(1);  // marker_bit
            uint32_t increment = r.ReadBits(incrementBits_);
            if (r.overrun()) return false;
            uint64_t base;
            if (codingType == MPEG4_VOP_B) {
                base = lastTimeBase_ + seconds;
            } else {
                lastTimeBase_ = timeBase_;
                timeBase_ += seconds;
                base = timeBase_;
            }
            *ticks = base * resolution_ + increment;
            found = true;
        }
        size_t next = pos + 3;
        ptrdiff_t more = next < length ? FindStartCode3(frame + next, length - next) : -1;
        at = more < 0 ? -1 : static_cast<ptrdiff_t>(next) + more;
    }
    return found;
}

double PresentationClock::Next(bool h264, bool mpeg4, double decodeMs, double intervalMs,
                               const uint8_t* frame, size_t length) {
    if (h264) {
        H264PictureOrder::Picture picture;
        if (!pictureOrder_.Next(frame, length, &picture)) {
            ++framesSinceAnchor_;
            return decodeMs;
        }
        if (picture.idr || !haveAnchor_) {
            haveAnchor_ = true;
            anchorOrder_ = picture.order;
            framesSinceAnchor_ = 0;
        }
        int64_t distance = int64_t{picture.order} - anchorOrder_;
        if (distance & 1) orderStep_ = 1;  // order counts that step by one a frame
        int64_t display = distance >= 0 ? distance / orderStep_ : -((-distance + orderStep_ - 1) / orderStep_);
        int64_t shift = display - static_cast<int64_t>(framesSinceAnchor_);
        ++framesSinceAnchor_;
        return decodeMs + static_cast<double>(shift) * intervalMs;
    }
    if (mpeg4) {
        uint64_t ticks = 0;
        if (!vopClock_.Next(frame, length, &ticks)) return decodeMs;
        if (!haveFirstVop_) {
            haveFirstVop_ = true;
            firstVopTicks_ = ticks;
            firstVopMs_ = decodeMs;
        }
        if (ticks < firstVopTicks_) return firstVopMs_;
        return firstVopMs_ + static_cast<double>(ticks - firstVopTicks_) * 1000.0 / vopClock_.resolution();
    }
    return decodeMs;
}

}  // namespace muxora
