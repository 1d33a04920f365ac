// H.264 frames handed in one by one, each announced by a 48-byte frame
// record with its time stamp, rate and absolute time; audio frames each
// announced by a 32-byte audio record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZTLMuxora.h"
#include "core/parser_base.h"
#include "formats/es/es_buffer.h"

namespace muxora {

class FrameRecordSource : public StreamParserBase {
public:
    static constexpr size_t kBufferSize = 0x200000;
    static constexpr uint32_t kFrameRecordSize = MUXORA_FRAME_RECORD_SIZE;
    static constexpr uint32_t kAudioRecordSize = MUXORA_AUDIO_RECORD_SIZE;

    ~FrameRecordSource() override;

    uint32_t Init() override;
    uint32_t Release() override;
    uint32_t Stop() override;
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) override;

private:
    uint32_t TakeFrameRecord(const uint8_t* record, uint32_t length);
    uint32_t TakePayload(const uint8_t* data, uint32_t length);
    uint32_t TakeAudioRecord(const uint8_t* record, uint32_t length);
    uint32_t TakeAudioFrame(const uint8_t* data, uint32_t length);
    // Reads the SPS and the first slice of the buffered payload; false
    // when it holds no slice yet.
    bool ExamineUnits(uint32_t* frameType);

    EsBuffer frame_;
    FrameInfo info_{};
    bool frameRecordPending_ = false;
    bool audioRecordPending_ = false;
    uint32_t audioTimeStamp_ = 0;
    bool iFrameSeen_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t interlaced_ = 0;
    uint32_t audioFrameCounter_ = 0;
};

}  // namespace muxora
