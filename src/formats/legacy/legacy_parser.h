// Splits a legacy device stream into frames: finds group headers by
// checking every candidate position, waits until a group with all its
// blocks is there, and hands each block on as one frame with a FrameInfo
// from the group and block headers. Under a "4QZQ" header each video block
// is told apart as H.264 or the device's own coding. Stream mode or a
// reader thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/file_mode_reader.h"
#include "core/parser_base.h"
#include "core/read_result.h"
#include "formats/legacy/legacy_structures.h"

namespace muxora {

class LegacyParser final : public ParserBase, private FileModeReader::Client {
public:
    static constexpr uint32_t kInputCapacity = 0x200000;

    LegacyParser();
    ~LegacyParser() override;

    uint32_t Init() override;
    uint32_t Release() override;
    // header: a LegacyHeader, whose magic, variant, video standard and
    // fixed size code steer the reading.
    uint32_t SetMediaInfo(const void* header, uint32_t targetType) override;
    uint32_t OpenSourceFile(const char* path) override;
    uint32_t Stop() override;
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) override;
    uint32_t GetPercent(uint32_t* percent) override;

private:
    // A group header that passed the check, with its picture size and the
    // bytes of the whole group.
    struct Group {
        legacy::GroupHeader header;
        uint32_t width = 0, height = 0;
        uint32_t length = 0;
    };

    bool CheckGroupHeader(const uint8_t* p, Group* g) const;
    // kOk for a whole group, kNeedMore while its bytes are not all there,
    // kResync where no group can begin.
    ReadResult CheckGroup(const uint8_t* p, uint32_t avail, Group* g) const;
    uint32_t ParsePass();
    // Moves to the next position where a group header passes the check.
    void Resync();
    void HandOnGroup(const uint8_t* p, const Group& g);
    void HandOnBlock(const Group& g, uint32_t index, const uint8_t* block);
    void ResetParse();
    uint32_t ReadStep(FileModeReader::Next* next) override;

    FrameInfo info_{};
    LegacyHeader legacy_{};
    bool deviceMagic_ = false;  // "4QZQ": H.264 or device coding per block

    uint8_t* input_ = nullptr;
    uint32_t inputFill_ = 0;
    uint32_t readPos_ = 0;
    uint32_t width_ = 0, height_ = 0;  // of the last video group
    bool iFrameSeen_ = false;
    uint32_t detectedCodec_ = VC_NONE;

    FileModeReader reader_;
    uint64_t bytesRead_ = 0;
    // First write failure the packer reported (MUXORA_E_FILE), else 0.
    std::atomic<uint32_t> packerFailure_{MUXORA_OK};
};

}  // namespace muxora
