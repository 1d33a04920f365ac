// Packs frames into an MPEG-2 program stream: a pack header per frame (the
// frame number in its stuffing), system header and stream map in front of I
// frames, and PES packets no larger than the pack size whose last stuffing
// byte marks where pieces and frames begin and end.
#pragma once

#include <cstdint>
#include <vector>

#include "core/decode_clock.h"
#include "core/packer_base.h"
#include "formats/ps/ps_structures.h"

namespace muxora {

class PsPacker final : public PackerBase {
public:
    static constexpr uint32_t kOutputCapacity = 0x102800;  // 1 MiB + 10 KiB

    PsPacker();
    ~PsPacker() override;

    uint32_t SetMediaInfo(const void* header, uint32_t packSize) override;
    uint32_t OpenTargetFile(const char* path) override;
    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override;
    uint32_t InputFrameWithCodes(const uint8_t* data, uint32_t length, FrameInfo* info,
                                 const StartCodeRecord* codes) override;
    uint32_t Stop() override;
    uint32_t Start(uint32_t state) override;

private:
    uint32_t PackVideo(const uint8_t* data, uint32_t length, const FrameInfo& f,
                       const StartCodeRecord* codes);
    uint32_t PackAudio(const uint8_t* data, uint32_t length, const FrameInfo& f);
    uint32_t PackPrivate(const uint8_t* data, uint32_t length, const FrameInfo& f);
    uint32_t CheckVideo(uint32_t length) const;
    void WriteH264Pieces(const uint8_t* data, uint32_t length, const FrameInfo& f,
                         const StartCodeRecord* codes);
    void WritePiece(const uint8_t* data, uint32_t length, const FrameInfo& f, bool firstOfFrame);
    void WritePack(const FrameInfo& f);
    void WriteSystem();
    void WriteMap(uint32_t videoCodec, const FrameInfo& f);
    template <typename WriteFn>
    void WriteBounded(uint32_t maxSize, WriteFn&& write);

    uint32_t packSize_ = 5120;
    uint32_t lastBFrameCount_ = 0;
    uint32_t descriptorVersion_ = 0;
    uint32_t videoAttribute_ = 0;
    bool firstVideoFrame_ = true;
    bool iFrameSeen_ = false;
    bool endMarkPending_ = false;
    bool audioOnly_ = false;
    // Frames packed since Start or the last file change, for audio-only
    // pacing of system header and map.
    uint32_t framesSinceStart_ = 0;
    AdtsFramer adts_;

    PesTimeline times_;
    PesTimes frameTimes_;  // of the frame being packed
};

}  // namespace muxora
