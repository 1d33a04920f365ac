#include "formats/es/frame_record_source.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "codec/h264_analysis.h"
#include "codec/start_code.h"
#include "core/byte_io.h"
#include "core/media_header.h"

namespace muxora {

namespace {

constexpr float kDefaultIntervalMs = 40.0f;
constexpr uint32_t kAudioTimeStampOffset = offsetof(AudioRecord, timeStamp);
// ReadFrameRecord reads by position, not by field name, so a field moved in FrameRecord must break
// the build here rather than shift the values read.
static_assert(offsetof(FrameRecord, frameRate) == 8 && offsetof(FrameRecord, millisecond) == 40,
              "the frame record is read in the order the header declares its fields");

// The 48-byte frame record, little-endian: frame number, time stamp in ms,
// frame rate (f32), a word not read, year, month, day, hour, minute, second,
// millisecond, a word not read.
void ReadFrameRecord(const uint8_t* record, FrameInfo* info) {
    ByteReader r(record, FrameRecordSource::kFrameRecordSize);
    info->frameNumber = r.U32LE();
    info->timeStamp = r.U32LE();
    uint32_t rateBits = r.U32LE();
    float rate;
    // The rate arrives as the bits of a float: 0x41C80000 is 25.0, which gives an interval of 40
    // ms below.
    std::memcpy(&rate, &rateBits, sizeof rate);
    r.Skip(4);
    info->year = r.U32LE();
    info->month = r.U32LE();
    info->day = r.U32LE();
    info->hour = r.U32LE();
    info->minute = r.U32LE();
    info->second = r.U32LE();
    info->millisecond = r.U32LE();
    // The lower bound also keeps a rate of 0 from reaching the division; 100 itself is already out
    // of range and gets the default of 40 ms.
    bool usable = rate >= 0.001f && rate < 100.0f;  // NaN and negative rates too are none
    info->frameInterval = usable ? 1000.0f / rate : kDefaultIntervalMs;
}

}  // namespace

FrameRecordSource::~FrameRecordSource() { Release(); }

uint32_t FrameRecordSource::Init() {
    Release();
    if (!frame_.Allocate(kBufferSize)) return MUXORA_E_RESOURCE;
    return MUXORA_OK;
}

uint32_t FrameRecordSource::Release() {
    frame_.Free();
    return MUXORA_OK;
}

uint32_t FrameRecordSource::Stop() {
    state_ = STAGE_STOPPED;
    // Empties the buffer but keeps its memory; only Release frees it.
    frame_.Clear();
    iFrameSeen_ = false;
    width_ = height_ = interlaced_ = 0;
    frameRecordPending_ = false;
    info_ = FrameInfo{};
    return MUXORA_OK;
}

uint32_t FrameRecordSource::InputData(uint32_t dataType, const uint8_t* data, uint32_t length) {
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    if (data == nullptr && length > 0) return MUXORA_E_PARA;
    switch (dataType) {
        case INPUT_FRAME_RECORD: return TakeFrameRecord(data, length);
        case INPUT_FRAME_PAYLOAD: return TakePayload(data, length);
        case INPUT_AUDIO_RECORD: return TakeAudioRecord(data, length);
        case INPUT_AUDIO_FRAME: return TakeAudioFrame(data, length);
        default: return MUXORA_E_PARA;
    }
}

uint32_t FrameRecordSource::TakeFrameRecord(const uint8_t* record, uint32_t length) {
    if (length < kFrameRecordSize) return MUXORA_E_PARA;
    ReadFrameRecord(record, &info_);
    frameRecordPending_ = true;
    return MUXORA_OK;
}

uint32_t FrameRecordSource::TakePayload(const uint8_t* data, uint32_t length) {
    if (!frameRecordPending_) return MUXORA_E_PRECONDITION;
    // The record is spent even when the payload is refused or still lacks a slice, so a new record
    // must come before the next payload.
    frameRecordPending_ = false;
    if (!frame_.allocated()) return MUXORA_E_PRECONDITION;
    if (header_.videoCodec != VC_H264) return MUXORA_E_SUPPORT;
    if (!frame_.Append(data, length)) return MUXORA_E_OVERFLOW;
    uint32_t frameType = 0;
    // Without a slice yet, the bytes wait in front of the next payload.
    if (!ExamineUnits(&frameType)) return MUXORA_E_PRECONDITION;
    info_.frameType = frameType;
    info_.videoCodec = VC_H264;
    info_.width = width_;
    info_.height = height_;
    info_.interlaced = interlaced_;
    if (frameType == FRAME_I) iFrameSeen_ = true;
    uint32_t rc = MUXORA_OK;
    if (iFrameSeen_) {
        rc = HandOnFrame(frame_.data(), static_cast<uint32_t>(frame_.size()), &info_);
    } else {
        DropBeforeKey(frameType);
    }
    // Reached whether or not the frame was handed on or the write succeeded; width_, height_ and
    // interlaced_ stay, for later frames that carry no SPS.
    info_ = FrameInfo{};
    frame_.Clear();
    return RunFailureOf(rc);
}

// Walks the start codes of all buffered bytes, including those kept from earlier payloads, up to
// the first slice. Writes frameType only when it returns true.
bool FrameRecordSource::ExamineUnits(uint32_t* frameType) {
    const uint8_t* data = frame_.data();
    size_t fill = frame_.size();
    ptrdiff_t found = FindStartCode3(data, fill);
    while (found >= 0) {
        size_t at = static_cast<size_t>(found);
        uint32_t nalType = data[at + 3] & 0x1Fu;
        if (nalType == H264_NAL_SPS) {
            H264PictureSize size;
            // An SPS that does not parse or gives a zero dimension leaves the last known size in
            // place.
            if (ParseH264SpsBasic(data + at, fill - at, &size) && size.width != 0 && size.height != 0) {
                width_ = size.width;
                height_ = size.height;
                interlaced_ = size.interlaced;
            }
        } else if (nalType == H264_NAL_SLICE || nalType == H264_NAL_IDR) {
            *frameType = ParseH264SliceType(data + at, fill - at);
            return true;
        }
        // Resumes behind the three prefix bytes, so the same code is not found twice; with at =
        // 10, a hit at 5 in the rest means offset 18.
        ptrdiff_t next = FindStartCode3(data + at + 3, fill - at - 3);
        found = next < 0 ? -1 : static_cast<ptrdiff_t>(at + 3) + next;
    }
    return false;
}

uint32_t FrameRecordSource::TakeAudioRecord(const uint8_t* record, uint32_t length) {
    if (length < kAudioRecordSize) return MUXORA_E_PARA;
    audioTimeStamp_ = GetU32LE(record + kAudioTimeStampOffset);
    audioRecordPending_ = true;
    return MUXORA_OK;
}

// The audio frame travels with its own FrameInfo, so that it neither takes
// the fields of a frame record waiting for its payload nor clears them.
uint32_t FrameRecordSource::TakeAudioFrame(const uint8_t* data, uint32_t length) {
    if (!audioRecordPending_) return MUXORA_E_PRECONDITION;
    FrameInfo audio{};
    audio.frameType = FRAME_AUDIO;
    audio.timeStamp = audioTimeStamp_;
    // Counts audio frames apart from video, whose numbers come from the frame record.
    audio.frameNumber = audioFrameCounter_++;
    return RunFailureOf(HandOnFrame(data, length, &audio));
}

}  // namespace muxora
