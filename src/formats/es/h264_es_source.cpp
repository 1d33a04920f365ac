#include "formats/es/h264_es_source.h"

#include <cmath>

#include <algorithm>

#include "codec/bit_reader.h"
#include "codec/h264_analysis.h"

namespace muxora {

namespace {

// NAL unit types before which a start code cuts the stream into units;
// other units stay inside the unit before them.
constexpr uint32_t kCuttingNalTypes[] = {H264_NAL_SLICE, H264_NAL_IDR, H264_NAL_SEI,
                                         H264_NAL_SPS, H264_NAL_PPS, H264_NAL_AUD};

bool CutsBefore(uint8_t nalHeader) {
    uint32_t type = nalHeader & 0x1Fu;
    for (uint32_t t : kCuttingNalTypes) {
        if (t == type) return true;
    }
    return false;
}

// ParseH264SliceType numbers slice kinds as FrameInfo numbers frame types.
static_assert(H264_SLICE_I == FRAME_I && H264_SLICE_P == FRAME_P && H264_SLICE_B == FRAME_B,
              "slice kinds are frame types");

constexpr float kMinimumFrameRate = 0.00001f;
// Picture order counts per frame (ISO/IEC 14496-10, 8.2.1: two fields).
constexpr int32_t kCountsPerFrame = 2;

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

ptrdiff_t H264EsSource::FindBoundary(const uint8_t* data, size_t length, size_t from) {
    ptrdiff_t prefix = FindCuttingPrefix(data, length, from, CutsBefore);
    // A zero before 00 00 01 makes it a four-byte start code.
    if (prefix > 0 && data[prefix - 1] == 0) return prefix - 1;
    return prefix;
}

void H264EsSource::HandleUnit(const uint8_t* unit, size_t length) {
    size_t startCode = H264StartCodeLength(unit, length);
    if (startCode == 0 || length <= startCode) return;
    const uint8_t* nal = unit + startCode;
    size_t nalLength = length - startCode;
    NalClass nalClass = ClassifyH264NalHeader(nal, nalLength);
    switch (nalClass) {
        case NAL_CLASS_SPS:
            // The picture before goes on with the period it came at.
            DeliverPending();
            TakeSequenceParameterSet(nal, nalLength);
            KeepParameterSet(unit, length);
            AppendToFrame(unit, length);
            break;
        case NAL_CLASS_OTHER:
            if ((nal[0] & 0x1Fu) == H264_NAL_PPS) KeepParameterSet(unit, length);
            AppendToFrame(unit, length);
            break;
        case NAL_CLASS_B_SLICE:
        case NAL_CLASS_SLICE:
        case NAL_CLASS_IDR:
        case NAL_CLASS_AUD:
            HandlePictureUnit(unit, length, startCode, nalClass);
            break;
        default:
            AppendToFrame(unit, length);
            break;
    }
}

void H264EsSource::TakeSequenceParameterSet(const uint8_t* nal, size_t length) {
    H264SpsInfo sps;
    if (!ParseH264SpsPayload(nal + 1, length - 1, &sps)) return;
    info_.width = sps.width;
    info_.height = sps.height;
    info_.interlaced = sps.interlaced;
    // A new period takes over with the next picture.
    const int64_t next = highestIndex_ + 1;
    if (sps.numUnitsInTick != 0) {
        // Two ticks a frame (ISO/IEC 14496-10, E.2.1).
        SetFramePeriodFrom(next, uint64_t{2000} * sps.numUnitsInTick, sps.timeScale);
    } else if (std::fabs(sps.frameRate) >= kMinimumFrameRate && sps.frameRate > 0.0f) {
        SetFramePeriodFrom(next, static_cast<uint64_t>(std::llround(1.0e6 / sps.frameRate)), 1000);
    } else {
        SetFramePeriodFrom(next, 40, 1);
    }
    frameNumBits_ = sps.log2MaxFrameNumMinus4 + 4;
    fieldCoding_ = sps.interlaced != 0;
    spsSeen_ = true;
}

// The picture order reads parameter sets from the units it is shown.
void H264EsSource::KeepParameterSet(const uint8_t* unit, size_t length) {
    H264PictureOrder::Picture unused;
    order_.Next(unit, length, &unused);
}

int64_t H264EsSource::PresentationIndexOf(const uint8_t* unit, size_t length) {
    H264PictureOrder::Picture picture;
    // A slice whose parameter sets were not seen shows after all before it.
    if (!order_.Next(unit, length, &picture)) return highestIndex_ + 1;
    if (picture.idr || !orderStarted_) {
        periodBase_ = orderStarted_ ? highestIndex_ + 1 : 0;
        periodOrigin_ = picture.order;
        orderStarted_ = true;
    }
    return periodBase_ + FloorDiv(int64_t{picture.order} - periodOrigin_, kCountsPerFrame);
}

void H264EsSource::HandlePictureUnit(const uint8_t* unit, size_t length, size_t startCode, uint32_t nalClass) {
    if (!spsSeen_) {
        // Nothing before the first SPS can be decoded; a delimiter may still
        // open the first access unit that can.
        ClearFrame();
        if (nalClass == NAL_CLASS_AUD) AppendToFrame(unit, length);
        return;
    }
    if (nalClass == NAL_CLASS_AUD) {
        DeliverPending();
        AppendToFrame(unit, length);
        return;
    }
    // The slice header read expects a three-byte start code before it.
    size_t skip = startCode - 3;
    uint32_t sliceKind = ParseH264SliceType(unit + skip, length - skip);
    if (StartsNewPicture(unit + startCode, length - startCode)) {
        int64_t index = PresentationIndexOf(unit, length);
        DeliverPending();
        pendingIndex_ = index;
        highestIndex_ = std::max(highestIndex_, index);
    }
    AppendToFrame(unit, length);
    if (sliceKind != H264_SLICE_OTHER) {
        if (!pending_) pictureType_ = sliceKind;
        pending_ = true;
    }
}

// A slice with first_mb_in_slice 0 starts a picture, except the second
// field of a pair: the opposite parity with the same frame_num right after
// a first field.
bool H264EsSource::StartsNewPicture(const uint8_t* nal, size_t length) {
    if (length < 2 || (nal[1] & 0x80u) == 0) return false;
    if (!fieldCoding_) return true;
    BitReader r(nal + 1, length - 1);
    r.ReadUe();  // first_mb_in_slice
    r.ReadUe();  // slice_type
    r.ReadUe();  // pic_parameter_set_id
    uint32_t frameNum = r.ReadBits(frameNumBits_);
    uint32_t fieldPic = r.ReadBits(1);
    uint32_t bottom = fieldPic ? r.ReadBits(1) : 0;
    if (r.overrun()) return true;
    if (!fieldPic) {
        fieldOpen_ = false;
        return true;
    }
    if (fieldOpen_ && bottom != openFieldBottom_ && frameNum == openFieldFrameNum_) {
        fieldOpen_ = false;
        return false;
    }
    fieldOpen_ = true;
    openFieldBottom_ = bottom;
    openFieldFrameNum_ = frameNum;
    return true;
}

void H264EsSource::DeliverPending() {
    if (!pending_) return;
    DeliverFrame(pictureType_, MsOfFrameIndex(pendingIndex_));
    pending_ = false;
    pictureType_ = 0;
}

void H264EsSource::FlushPicture() { DeliverPending(); }

void H264EsSource::ResetParse() {
    spsSeen_ = false;
    pending_ = false;
    pictureType_ = 0;
    frameNumBits_ = 4;
    fieldCoding_ = false;
    fieldOpen_ = false;
    order_.Reset();
    orderStarted_ = false;
    periodBase_ = 0;
    periodOrigin_ = 0;
    pendingIndex_ = 0;
    highestIndex_ = -1;
}

}  // namespace muxora
