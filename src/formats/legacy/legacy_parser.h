// Splits a legacy device stream into frames: finds group headers by
// checking every candidate position, waits until a group with all its
// blocks is there, and hands each block on as one frame with a FrameInfo
// from the group and block headers. Under a "4QZQ" header each video block
// is told apart as H.264 or the device's own coding. Stream mode or a
// reader thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/platform/platform.h"
#include "core/stage.h"
#include "formats/legacy/legacy_structures.h"

namespace muxora {

class LegacyParser final : public SourceParser {
public:
    static constexpr uint32_t kInputCapacity = 0x200000;

    LegacyParser();
    ~LegacyParser() override;

    uint32_t Init() override;
    uint32_t Release() override;
    uint32_t SetTargetPacker(TargetPacker* packer) override;
    uint32_t SetMediaInfo(const void* header, uint32_t targetType) override;
    uint32_t OpenSourceFile(const char* path) override;
    uint32_t Stop() override;
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) override;
    uint32_t Start(uint32_t state) override;
    uint32_t GetPercent(uint32_t* percent) override;

private:
    enum class Check { kWhole, kNeedMore, kNotAGroup };
    // A group header that passed the check, with its picture size and the
    // bytes of the whole group.
    struct Group {
        legacy::GroupHeader header;
        uint32_t width = 0, height = 0;
        uint32_t length = 0;
    };

    bool CheckGroupHeader(const uint8_t* p, Group* g) const;
    Check CheckGroup(const uint8_t* p, uint32_t avail, Group* g) const;
    uint32_t ParsePass();
    // Moves to the next position where a group header passes the check.
    void Resync();
    void HandOnGroup(const uint8_t* p, const Group& g);
    void HandOnBlock(const Group& g, uint32_t index, const uint8_t* block);
    void ResetParse();
    static void ReaderThread(void* self);
    void ReadFile();

    TargetPacker* packer_ = nullptr;
    StageState state_{STAGE_STOPPED};
    FrameInfo info_{};
    LegacyHeader header_{};
    uint32_t targetType_ = 0;
    bool deviceMagic_ = false;  // "4QZQ": H.264 or device coding per block

    uint8_t* input_ = nullptr;
    uint32_t inputFill_ = 0;
    uint32_t readPos_ = 0;
    uint32_t width_ = 0, height_ = 0;  // of the last video group
    bool iFrameSeen_ = false;
    uint32_t detectedCodec_ = VC_NONE;

    FileHandle file_ = nullptr;
    ThreadHandle thread_ = nullptr;
    uint64_t fileSize_ = 0;
    uint64_t bytesRead_ = 0;
    std::atomic<uint32_t> percent_{0};
    std::atomic<bool> fileMode_{false};
    // The first failure to report (MUXORA_E_FILE): a write the packer could
    // not make, or a source file that ends before its size.
    std::atomic<uint32_t> failure_{MUXORA_OK};
};

}  // namespace muxora
