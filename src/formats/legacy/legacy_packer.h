// Packs frames into the legacy device stream: an I frame or an audio frame
// is a group of its own; a P frame opens a group that takes up to two
// following B frames and leaves when the next I or P frame comes (or at
// Stop). Target files begin with the 40-byte header.
#pragma once

#include <cstdint>

#include "core/packer_base.h"
#include "formats/legacy/legacy_structures.h"

namespace muxora {

class LegacyPacker final : public PackerBase {
public:
    static constexpr uint32_t kOutputCapacity = 1048576;
    // The longest audio frame a reader takes in one block.
    static constexpr uint32_t kMaxAudioFrame = 1024;

    LegacyPacker();
    ~LegacyPacker() override;

    // Video codings whose frames the format takes in a block (VC_NONE for
    // audio alone).
    static bool CarriesVideo(uint32_t videoCodec);

    uint32_t Init() override;
    uint32_t Release() override;
    uint32_t SetMediaInfo(const void* header, uint32_t packSize) override;
    uint32_t OpenTargetFile(const char* path) override;
    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override;
    uint32_t Stop() override;

private:
    static constexpr int32_t kNoPGroup = -1;
    static constexpr uint32_t kAudioGroupCapacity =
        legacy::kGroupHeaderSize + legacy::kBlockHeaderSize + kMaxAudioFrame;
    // Audio groups held back while a P group waits for its B frames.
    static constexpr uint32_t kHeldAudioCapacity = 64 * kAudioGroupCapacity;

    uint32_t PackGroup(const uint8_t* data, uint32_t length, const FrameInfo& f);
    uint32_t PackB(const uint8_t* data, uint32_t length, const FrameInfo& f);
    uint32_t PackAudio(const uint8_t* data, uint32_t length, const FrameInfo& f);
    // Bytes the frame takes as a block (its own block header or ours first);
    // 0 when that is more than the output buffer holds.
    static uint32_t BlockBytes(const uint8_t* data, uint32_t length);
    // Writes the frame as a block at `out` (BlockBytes long).
    void WriteBlock(uint8_t* out, const uint8_t* data, uint32_t length, const FrameInfo& f) const;
    legacy::GroupHeader GroupFor(const FrameInfo& f, uint32_t kind, uint32_t groupCode) const;
    // Sends the open P group with its B frames, then the audio held back.
    uint32_t ClosePGroup();
    uint32_t EmitHeldAudio();

    int32_t bFrames_ = kNoPGroup;  // B frames in the open P group
    uint32_t firstBTime_ = 0;      // and the time stamp of the first
    uint8_t* heldAudio_ = nullptr;  // whole audio groups, in their order
    uint32_t heldFill_ = 0;
};

}  // namespace muxora
