#include "formats/es/mpeg2_es_source.h"

#include <algorithm>

namespace muxora {

namespace {

// Start codes of ISO/IEC 13818-2, 6.2.
constexpr uint32_t kPictureStart = 0x00;
constexpr uint32_t kSequenceHeader = 0xB3;
constexpr uint32_t kExtensionStart = 0xB5;
constexpr uint32_t kGroupStart = 0xB8;
constexpr uint32_t kPictureCodingExtension = 8;
constexpr uint32_t kFramePicture = 3;
// temporal_reference counts modulo 1024 (ISO/IEC 13818-2, 6.3.9).
constexpr uint32_t kTemporalReferenceCycle = 1024;

// Pictures and the system-level codes cut; slices stay in their picture.
bool CutsBefore(uint8_t code) { return code == kPictureStart || code >= 0xB0; }

// frame_rate_code to frames a second as a fraction (ISO/IEC 13818-2,
// table 6-4); 0 for the forbidden and reserved codes.
struct FrameRate {
    uint32_t frames, seconds;
};
constexpr FrameRate kFrameRates[16] = {{0, 1},     {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1},
                                       {50, 1},    {60000, 1001}, {60, 1}, {0, 1},  {0, 1},        {0, 1},
                                       {0, 1},     {0, 1},        {0, 1},  {0, 1}};

// picture_coding_type 1 I, 2 P, 3 B; D pictures and the rest are unknown.
constexpr uint32_t kPictureFrameTypes[8] = {0, FRAME_I, FRAME_P, FRAME_B, 0, 0, 0, 0};

}  // namespace

ptrdiff_t Mpeg2EsSource::FindBoundary(const uint8_t* data, size_t length, size_t from) {
    return FindCuttingPrefix(data, length, from, CutsBefore);
}

void Mpeg2EsSource::HandleUnit(const uint8_t* unit, size_t length) {
    if (length < 4) return;
    uint32_t code = unit[3];
    if (code == kSequenceHeader) {
        TakeSequenceHeader(unit, length);
    } else if (!sequenceSeen_) {
        ClearFrame();
        return;
    } else if (code == kPictureStart) {
        StartPicture(unit, length);
    } else if (code == kExtensionStart) {
        TakeExtension(unit, length);
    } else if (code == kGroupStart) {
        CloseCompletePicture();
        groupOpen_ = true;
    }
    AppendToFrame(unit, length);
}

void Mpeg2EsSource::TakeSequenceHeader(const uint8_t* unit, size_t length) {
    // The sequence header opens the next frame, not the pending one.
    CloseCompletePicture();
    if (length < 8) return;
    info_.width = uint32_t{unit[4]} << 4 | unit[5] >> 4;
    info_.height = (uint32_t{unit[5]} & 0x0Fu) << 8 | unit[6];
    info_.interlaced = 0;
    const FrameRate rate = kFrameRates[unit[7] & 0x0Fu];
    SetFramePeriod(uint64_t{1000} * rate.seconds, rate.frames);  // 40 ms for no rate
    info_.frameInterval = interval_;
    sequenceSeen_ = true;
}

void Mpeg2EsSource::TakeExtension(const uint8_t* unit, size_t length) {
    if (length < 7 || (unit[4] >> 4) != kPictureCodingExtension) return;
    codingExtensionSeen_ = true;
    fieldCount_ += (unit[6] & 3u) == kFramePicture ? 2 : 1;
}

void Mpeg2EsSource::StartPicture(const uint8_t* unit, size_t length) {
    uint32_t codingType = length >= 6 ? (unit[5] >> 3) & 7u : 0;
    uint32_t reference = length >= 6 ? (uint32_t{unit[4]} << 2 | unit[5] >> 6) : 0;
    CloseCompletePicture();
    if (!pictureOpen_) {
        pictureType_ = kPictureFrameTypes[codingType];
        // A group starts its count again; without groups the count wraps.
        if (groupOpen_) {
            groupBase_ = highestIndex_ + 1;
            groupOpen_ = false;
        } else if (reference + kTemporalReferenceCycle / 2 < lastReference_) {
            groupBase_ += kTemporalReferenceCycle;
        }
        temporalReference_ = reference;
        lastReference_ = reference;
        highestIndex_ = std::max(highestIndex_, IndexOf(reference));
    }
    pictureOpen_ = true;
    codingExtensionSeen_ = false;
}

int64_t Mpeg2EsSource::IndexOf(uint32_t temporalReference) const { return groupBase_ + temporalReference; }

// A picture without a coding extension (ISO/IEC 11172-2 syntax) is a whole
// frame; otherwise two fields or one frame picture make one.
void Mpeg2EsSource::CloseCompletePicture() {
    if (pictureOpen_ && (fieldCount_ >= 2 || !codingExtensionSeen_)) DeliverPicture();
}

void Mpeg2EsSource::DeliverPicture() {
    if (pictureType_ != 0) {
        DeliverFrame(pictureType_, MsOfFrameIndex(IndexOf(temporalReference_)));
    } else {
        ClearFrame();
    }
    pictureOpen_ = false;
    codingExtensionSeen_ = false;
    fieldCount_ = 0;
    pictureType_ = 0;
}

void Mpeg2EsSource::FlushPicture() {
    if (pictureOpen_) DeliverPicture();
    ClearFrame();
}

void Mpeg2EsSource::ResetParse() {
    sequenceSeen_ = false;
    pictureOpen_ = false;
    codingExtensionSeen_ = false;
    fieldCount_ = 0;
    pictureType_ = 0;
    temporalReference_ = 0;
    groupBase_ = 0;
    highestIndex_ = -1;
    lastReference_ = 0;
    groupOpen_ = false;
}

}  // namespace muxora
