// Picture order counts of H.264 pictures from their slice headers
// (ISO/IEC 14496-10, 7.3.3 and 8.2.1), in decode order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/h264_analysis.h"

namespace muxora {

// The slice header fields up to the picture order count.
struct H264SliceOrderFields {
    uint32_t nalRefIdc = 0;
    bool idr = false;
    uint32_t ppsId = 0;
    uint32_t frameNum = 0;
    bool fieldPic = false;
    bool bottomField = false;
    uint32_t pocLsb = 0;
    int32_t deltaPocBottom = 0;
    int32_t deltaPoc[2] = {0, 0};
};

// The PPS field the slice header depends on:
// bottom_field_pic_order_in_frame_present_flag, by pic_parameter_set_id.
struct H264PpsOrderFields {
    uint32_t ppsId = 0;
    bool bottomFieldPicOrderPresent = false;
};

// `nal` begins with the PPS NAL header. False when it is cut short.
bool ReadH264PpsOrderFields(const uint8_t* nal, size_t length, H264PpsOrderFields* out);

// `nal` begins with the slice NAL header (type 1 or 5). Emulation
// prevention is removed on a private copy of the header's first bytes.
// `bottomFieldPicOrderPresent` comes from the slice's PPS. False when the
// header is cut short.
bool ReadH264SliceOrderFields(const uint8_t* nal, size_t length, const H264SpsInfo& sps,
                              bool bottomFieldPicOrderPresent, H264SliceOrderFields* out);

// Follows the decoding process's state from picture to picture. A memory
// management operation 5 is not seen (it sits behind the reference list
// syntax): streams that use one count on from the picture before it.
class H264PictureOrder {
public:
    void Reset() { *this = H264PictureOrder{}; }
    // The picture order count of the picture (for a field, of that field;
    // for a frame, the smaller of its two), decoded in order.
    int32_t Next(const H264SpsInfo& sps, const H264SliceOrderFields& slice);

private:
    int32_t prevPocMsb_ = 0;
    uint32_t prevPocLsb_ = 0;
    uint32_t prevFrameNum_ = 0;
    int64_t prevFrameNumOffset_ = 0;
};

}  // namespace muxora
