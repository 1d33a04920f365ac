/*
 * Finds the coding type of one coded frame, and its size, rate and interlacing where the stream
 * headers in front of the picture give them. AnalyzeVideoFrame checks the arguments and picks an
 * analyzer by codec. The H.264, MPEG-4 and MPEG-2 analyzers hop from one 00 00 01 prefix to the
 * next, store what a header says and stop at the first slice or picture. Fields are written as
 * they are met, so a call that ends in an error may already have updated the size or rate.
 */
#include "codec/video_analysis.h"

#include "ZTLMuxora.h"
#include "codec/h264_analysis.h"
#include "codec/mpeg4_analysis.h"
#include "codec/start_code.h"
#include "core/byte_io.h"
#include "core/device_descriptors.h"

namespace muxora {

namespace {

// DeviceFrameKind to coding type.
constexpr uint16_t kDeviceFrameTypes[] = {0, ANALYSIS_FRAME_I, ANALYSIS_FRAME_P, ANALYSIS_FRAME_B};
constexpr size_t kDeviceFrameMinimum = 20;

// vop_coding_type I, P, B; a sprite VOP (S) has no type here.
constexpr uint16_t kVopFrameTypes[4] = {ANALYSIS_FRAME_I, ANALYSIS_FRAME_P, ANALYSIS_FRAME_B, 0};

// NalClass to coding type; 0 for the classes that are no slice.
constexpr uint16_t kSliceFrameTypes[] = {0, ANALYSIS_FRAME_B, ANALYSIS_FRAME_P, ANALYSIS_FRAME_I, 0, 0, 0};

// The table is indexed by the numeric value of NalClass, so its order must follow the enum. A
// class beyond its end yields 0, the same as a class that is no slice.
uint16_t SliceFrameType(NalClass nalClass) {
    return nalClass < sizeof kSliceFrameTypes / sizeof kSliceFrameTypes[0] ? kSliceFrameTypes[nalClass] : 0;
}

// Offset of the next 00 00 01 after the one at pos, or -1. Units are found
// by their three-byte prefix, which four-byte start codes contain too.
ptrdiff_t NextPrefix(const uint8_t* data, size_t length, size_t pos, size_t skip) {
    // Must come before the subtraction below, which is unsigned and would wrap. The search result
    // counts from pos + skip and is rebased to data: pos 10, skip 4 and a hit at 6 give 20.
    if (pos + skip >= length) return -1;
    ptrdiff_t next = FindStartCode3(data + pos + skip, length - pos - skip);
    return next < 0 ? -1 : static_cast<ptrdiff_t>(pos + skip) + next;
}

uint32_t AnalyzeH264Frame(const uint8_t* data, size_t length, VideoFrameAnalysis* out) {
    uint32_t lead = H264StartCodeLength(data, length);
    if (length < 5 || lead == 0) return MUXORA_E_PARA;
    // A four-byte start code gives 1 and a three-byte one 0, so prefix points at 00 00 01 in both
    // cases, as it does for later hits from NextPrefix.
    size_t prefix = lead - 3;  // the 00 00 01 of the leading start code
    for (;;) {
        const uint8_t* nal = data + prefix + 3;
        // At least 1: the length check covers the first unit, and FindStartCode3 reports only
        // prefixes with a byte behind them. That keeps nalLength - 1 below from wrapping.
        size_t nalLength = length - prefix - 3;
        NalClass nalClass = ClassifyH264NalHeader(nal, nalLength);
        if (nalClass == NAL_CLASS_SPS) {
            H264SpsInfo sps;
            // The payload handed over runs to the end of the frame, not to the next start code. A
            // parameter set that does not parse is passed over, and the walk goes on to look for a
            // slice.
            if (ParseH264SpsPayload(nal + 1, nalLength - 1, &sps)) {
                out->width = static_cast<uint16_t>(sps.width);
                out->height = static_cast<uint16_t>(sps.height);
                out->interlaced = static_cast<uint16_t>(sps.interlaced);
                out->frameRate = sps.frameRate;
            }
        }
        // The first slice settles the type and ends the walk, so only parameter sets in front of
        // it are read.
        if (uint16_t type = SliceFrameType(nalClass)) {
            out->frameType = type;
            return MUXORA_OK;
        }
        ptrdiff_t next = NextPrefix(data, length, prefix, 3);
        if (next < 0) return MUXORA_E_SUPPORT;
        prefix = static_cast<size_t>(next);
    }
}

uint32_t AnalyzeMpeg4Frame(const uint8_t* data, size_t length, VideoFrameAnalysis* out) {
    // The frame has to open with a three-byte prefix at offset 0. Four bytes also make sure that
    // the code value at data[3] exists.
    if (length < 4 || data[0] != 0 || data[1] != 0 || data[2] != 1) return MUXORA_E_PARA;
    size_t pos = 0;
    for (;;) {
        uint32_t code = data[pos + 3];
        if (code == MPEG4_VOL_FIRST) {
            Mpeg4VolInfo vol;
            // Unlike an H.264 parameter set, a layer header that does not parse ends the analysis.
            if (!ParseMpeg4Vol(data + pos, length - pos, &vol)) return MUXORA_E_PARA;
            out->width = static_cast<uint16_t>(vol.width);
            out->height = static_cast<uint16_t>(vol.height);
            out->interlaced = static_cast<uint16_t>(vol.interlaced);
            // Milliseconds a frame to frames a second, 40 ms giving 25. An interval of 0 leaves
            // the rate from earlier frames in place.
            if (vol.frameIntervalMs != 0.0f) out->frameRate = 1000.0f / vol.frameIntervalMs;
        } else if (code == MPEG4_VOP) {
            int vopType = Mpeg4VopCodingType(data + pos, length - pos);
            // The sign is tested first because the value then indexes the table.
            if (vopType < 0 || kVopFrameTypes[vopType] == 0) return MUXORA_E_SUPPORT;
            out->frameType = kVopFrameTypes[vopType];
            return MUXORA_OK;
        }
        // Skips the code value along with the prefix. In 00 00 01 00 00 01 the fourth byte would
        // otherwise be taken for the first zero of another prefix.
        ptrdiff_t next = NextPrefix(data, length, pos, 4);
        if (next < 0) return MUXORA_E_SUPPORT;
        pos = static_cast<size_t>(next);
    }
}

// picture_coding_type 1 I, 2 P, 3 B (ISO/IEC 13818-2, 6.3.9); D pictures
// and the reserved values have no type here.
constexpr uint16_t kPictureFrameTypes[8] = {0, ANALYSIS_FRAME_I, ANALYSIS_FRAME_P, ANALYSIS_FRAME_B,
                                            0, 0, 0, 0};

// frame_rate_code to frames a second (ISO/IEC 13818-2, table 6-4).
constexpr float kMpeg2FrameRates[16] = {0, 24000.0f / 1001, 24, 25, 30000.0f / 1001, 30, 50,
                                        60000.0f / 1001, 60, 0, 0, 0, 0, 0, 0, 0};

// Size and rate from a sequence header, the type from the first picture
// header (ISO/IEC 13818-2 and 11172-2 share both).
uint32_t AnalyzeMpeg2Frame(const uint8_t* data, size_t length, VideoFrameAnalysis* out) {
    // Searches for the first prefix instead of requiring it at offset 0, so bytes in front of it
    // are tolerated.
    ptrdiff_t found = FindStartCode3(data, length);
    while (found >= 0) {
        const size_t pos = static_cast<size_t>(found);
        const uint8_t* unit = data + pos;
        const size_t left = length - pos;
        if (unit[3] == 0xB3 && left >= 8) {
            // Width and height are 12 bits each and share the middle byte. 2D 02 40 gives 0x2D0 =
            // 720 and 0x240 = 576.
            out->width = static_cast<uint16_t>(uint32_t{unit[4]} << 4 | unit[5] >> 4);
            out->height = static_cast<uint16_t>((uint32_t{unit[5]} & 0x0F) << 8 | unit[6]);
            out->frameRate = kMpeg2FrameRates[unit[7] & 0x0F];
        } else if (unit[3] == 0x00) {
            if (left < 6) return MUXORA_E_SUPPORT;
            // Ten bits of temporal_reference fill unit[4] and the top two bits of unit[5]; the
            // type is the next three. 0x10 gives 2, a P picture.
            const uint16_t type = kPictureFrameTypes[(unit[5] >> 3) & 7];
            if (type == 0) return MUXORA_E_SUPPORT;
            out->frameType = type;
            return MUXORA_OK;
        }
        found = NextPrefix(data, length, pos, 4);
    }
    return MUXORA_E_SUPPORT;
}

uint32_t AnalyzeDeviceFrame(const uint8_t* data, size_t length, VideoFrameAnalysis* out) {
    if (length < kDeviceFrameMinimum) return MUXORA_E_PARA;
    DeviceFrameKind kind = DeviceFrameKindOf(data, length);
    if (kind == DeviceFrameKind::kNone) return MUXORA_E_SUPPORT;
    out->frameType = kDeviceFrameTypes[static_cast<size_t>(kind)];
    return MUXORA_OK;
}

}  // namespace

// Fields that the frame does not supply keep the caller's values. For Motion JPEG the data is not
// looked at, since each picture is coded on its own and counts as I.
uint32_t AnalyzeVideoFrame(uint32_t videoCodec, const uint8_t* data, size_t length,
                           VideoFrameAnalysis* result) {
    if (data == nullptr || length == 0 || result == nullptr) return MUXORA_E_PARA;
    switch (videoCodec) {
        case VC_H264: return AnalyzeH264Frame(data, length, result);
        case VC_MPEG4: return AnalyzeMpeg4Frame(data, length, result);
        case VC_MPEG2: return AnalyzeMpeg2Frame(data, length, result);
        case VC_DEVICE: return AnalyzeDeviceFrame(data, length, result);
        case VC_MJPEG:
            result->frameType = ANALYSIS_FRAME_I;
            return MUXORA_OK;
        default: return MUXORA_E_SUPPORT;
    }
}

}  // namespace muxora
