// What every parser shares, so that a family writes only its parsing:
//   - the connected packer (SetTargetPacker; null disconnects) and
//     HandOnFrame, which gives it one frame;
//   - the stage state (Start sets it; Stop is the family's, it sets
//     STAGE_STOPPED first);
//   - the 40-byte stream header and the target type from SetMediaInfo, kept
//     byte for byte in header_ and targetType_.
// A parser that takes pushed data only derives from StreamParserBase, which
// answers OpenSourceFile and GetPercent for it; a parser with a file mode
// keeps a FileModeReader (core/file_mode_reader.h) and answers them itself.
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"
#include "core/stage.h"

namespace muxora {

class ParserBase : public SourceParser {
public:
    uint32_t SetTargetPacker(TargetPacker* packer) override;
    // MUXORA_E_PARA for a null header.
    uint32_t SetMediaInfo(const void* header, uint32_t targetType) override;
    uint32_t Start(uint32_t state) override;
    FramesBeforeKey DroppedBeforeKey() const override { return droppedBeforeKey_; }

protected:
    ParserBase() = default;
    ~ParserBase() override = default;
    ParserBase(const ParserBase&) = delete;
    ParserBase& operator=(const ParserBase&) = delete;

    // The packer's answer; MUXORA_OK when none is connected.
    uint32_t HandOnFrame(const uint8_t* data, uint32_t length, FrameInfo* info) {
        return packer_ != nullptr ? packer_->InputFrame(data, length, info) : MUXORA_OK;
    }
    uint32_t HandOnFrame(const uint8_t* data, uint32_t length, FrameInfo* info,
                         const StartCodeRecord* codes) {
        return packer_ != nullptr ? packer_->InputFrameWithCodes(data, length, info, codes) : MUXORA_OK;
    }
    // What of a packer's answer the caller hears: a write that failed.
    // Other refusals drop the one frame the target cannot take.
    static uint32_t RunFailureOf(uint32_t packerResult) {
        return packerResult == MUXORA_E_FILE ? packerResult : MUXORA_OK;
    }

    // A frame of that type left out while no I frame came.
    void DropBeforeKey(uint32_t frameType, uint64_t frames = 1) {
        droppedBeforeKey_.byType[frameType <= FRAME_PRIVATE ? frameType : 0] += frames;
    }

    FramesBeforeKey droppedBeforeKey_;
    TargetPacker* packer_ = nullptr;
    StageState state_{STAGE_STOPPED};
    MediaInfoHeader header_{};
    uint32_t targetType_ = 0;
};

// A parser of pushed data: no source file and no percent.
class StreamParserBase : public ParserBase {
public:
    // MUXORA_E_PARA for a null path, else MUXORA_E_SUPPORT.
    uint32_t OpenSourceFile(const char* path) override;
    // MUXORA_E_PARA for a null pointer, MUXORA_E_STOP when stopped, else
    // 0xFFFFFFFF written and MUXORA_E_SUPPORT.
    uint32_t GetPercent(uint32_t* percent) override;
};

}  // namespace muxora
