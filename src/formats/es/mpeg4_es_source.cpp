#include "formats/es/mpeg4_es_source.h"

#include "codec/mpeg4_analysis.h"

namespace muxora {

namespace {

bool AnyCode(uint8_t /*code*/) { return true; }

bool IsLayerHeader(uint32_t code) {
    return code == MPEG4_VOS || (code >= MPEG4_VOL_FIRST && code <= MPEG4_VOL_LAST);
}

// vop_coding_type to frame type; a sprite VOP ends no frame.
constexpr uint32_t kVopFrameTypes[4] = {FRAME_I, FRAME_P, FRAME_B, 0};

}  // namespace

ptrdiff_t Mpeg4EsSource::FindBoundary(const uint8_t* data, size_t length, size_t from) const {
    return FindCuttingPrefix(data, length, from, AnyCode);
}

void Mpeg4EsSource::HandleUnit(const uint8_t* unit, size_t length) {
    if (length < 4) return;
    uint32_t code = unit[3];
    uint32_t frameType = 0;
    if (code == MPEG4_VOP) {
        int vopType = Mpeg4VopCodingType(unit, length);
        if (vopType >= 0) frameType = kVopFrameTypes[vopType];
    } else if (IsLayerHeader(code)) {
        Mpeg4VolInfo vol;
        if (ParseMpeg4Vol(unit, length, &vol)) {
            info_.width = vol.width;
            info_.height = vol.height;
            info_.interlaced = 0;
            interval_ = vol.frameIntervalMs;
            info_.frameInterval = vol.frameIntervalMs;
        }
    }
    AppendToFrame(unit, length);
    if (frameType != 0) DeliverFrame(frameType);
}

// Every coded VOP is delivered as soon as it is cut off; what is left (end
// codes, headers without a VOP) makes no picture.
void Mpeg4EsSource::FlushPicture() { ClearFrame(); }

}  // namespace muxora
