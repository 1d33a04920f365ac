// Reads the video object layer header of MPEG-4 visual streams
// (ISO/IEC 14496-2, 6.2.3).
#pragma once

#include <cstddef>
#include <cstdint>

namespace muxora {

enum Mpeg4StartCode : uint32_t {
    MPEG4_VOL_FIRST = 0x20,  // video_object_layer_start_code 0x20..0x2F
    MPEG4_VOL_LAST = 0x2F,
    MPEG4_VOS = 0xB0,        // visual_object_sequence_start_code
    MPEG4_GOV = 0xB3,        // group_of_vop_start_code
    MPEG4_VOP = 0xB6,        // vop_start_code
};

// vop_coding_type, the top two bits of the byte after a VOP start code.
enum Mpeg4VopType : uint32_t {
    MPEG4_VOP_I = 0,
    MPEG4_VOP_P = 1,
    MPEG4_VOP_B = 2,
    MPEG4_VOP_S = 3,  // sprite
};

struct Mpeg4VolInfo {
    uint32_t width;
    uint32_t height;
    uint32_t lowDelay;
    uint32_t interlaced;
    float frameIntervalMs;  // milliseconds between frames
    uint32_t timeIncrementResolution;  // VOP time ticks a second
    uint32_t fixedVopTimeIncrement;    // 0 without a fixed VOP rate
};

// data begins with the VOL start code 00 00 01 2x. 1 on success (a
// rectangular layer of at least 32 x 32), 0 on failure; info is cleared first.
int ParseMpeg4Vol(const uint8_t* data, size_t length, Mpeg4VolInfo* info);

// vop_coding_type of the VOP whose start code begins data, or -1 when the
// unit is too short to hold it.
int Mpeg4VopCodingType(const uint8_t* data, size_t length);

}  // namespace muxora
