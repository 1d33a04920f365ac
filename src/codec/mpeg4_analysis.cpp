#include "codec/mpeg4_analysis.h"

#include <cstring>

#include "codec/bit_reader.h"

namespace muxora {

namespace {

constexpr uint32_t kShapeRectangular = 0;
constexpr uint32_t kShapeGrayscale = 3;
constexpr uint32_t kExtendedPar = 15;
constexpr uint32_t kVbvParameterBits = 79;
constexpr float kDefaultIntervalMs = 40.0f;
// A guess from the clock alone shorter than this (over 200 fps) is none.
constexpr double kShortestGuessMs = 5.0;

// Interval from vop_time_increment_resolution and, with a fixed VOP rate,
// fixed_vop_time_increment. Without a fixed rate the layer names none; a
// clock of a frame rate's size (25, 30) is taken as one tick a frame, a
// finer one (30000 for 29.97 fps) tells nothing. No usable rate gives 40.
float VopIntervalMs(uint32_t resolution, bool fixedRate, uint32_t increment) {
    double interval = 0.0;
    if (resolution != 0) {
        interval = fixedRate ? increment * 1000.0 / resolution : 1000.0 / resolution;
    }
    return interval >= kShortestGuessMs || (fixedRate && interval > 0.0) ? static_cast<float>(interval)
                                                                          : kDefaultIntervalMs;
}

}  // namespace

int ParseMpeg4Vol(const uint8_t* data, size_t length, Mpeg4VolInfo* info) {
    if (info == nullptr) return 0;
    std::memset(info, 0, sizeof *info);
    if (data == nullptr || length <= 4) return 0;
    BitReader r(data + 4, length - 4);
    r.SkipBits(1);  // random_accessible_vol
    r.SkipBits(8);  // video_object_type_indication
    uint32_t verid = 1;
    if (r.ReadBits(1)) {  // is_object_layer_identifier
        verid = r.ReadBits(4);
        r.SkipBits(3);  // video_object_layer_priority
    }
    if (r.ReadBits(4) == kExtendedPar) r.SkipBits(16);  // par_width, par_height
    info->lowDelay = 1;
    if (r.ReadBits(1)) {  // vol_control_parameters
        r.SkipBits(2);    // chroma_format
        info->lowDelay = r.ReadBits(1);
        if (r.ReadBits(1)) r.SkipBits(kVbvParameterBits);
    }
    uint32_t shape = r.ReadBits(2);
    if (shape == kShapeGrayscale && verid != 1) r.SkipBits(4);  // video_object_layer_shape_extension
    r.SkipBits(1);  // marker
    uint32_t resolution = r.ReadBits(16);
    info->timeIncrementResolution = resolution;
    // The increment runs from 0 to resolution - 1, which sets its width: a resolution of 25 needs
    // 5 bits for 24. Even a resolution of 1 takes one bit.
    uint32_t incrementBits = resolution > 0 ? BitLength(resolution - 1) : 0;
    if (incrementBits <= 1) incrementBits = 1;
    r.SkipBits(1);  // marker
    bool fixedRate = r.ReadBits(1) != 0;
    uint32_t increment = fixedRate ? r.ReadBits(incrementBits) : 0;
    info->frameIntervalMs = VopIntervalMs(resolution, fixedRate, increment);
    info->fixedVopTimeIncrement = increment;
    // Other shapes carry no size here; width and height stay 0 and the size test at the end
    // refuses the layer.
    if (shape == kShapeRectangular) {
        r.SkipBits(1);
        info->width = r.ReadBits(13);
        r.SkipBits(1);
        info->height = r.ReadBits(13);
        r.SkipBits(1);
    }
    info->interlaced = r.ReadBits(1);
    if (r.overrun()) return 0;
    return (info->width >= 32 && info->height >= 32) ? 1 : 0;
}

// Four start code bytes and one more are needed: 00 00 01 B6 56 gives 1, a P VOP.
int Mpeg4VopCodingType(const uint8_t* data, size_t length) {
    if (data == nullptr || length < 5) return -1;
    return data[4] >> 6;
}

}  // namespace muxora
