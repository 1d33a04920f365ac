// Packs frames into ASF: a header block (Header Object and the Data Object
// header), fixed-size data packets whose payloads carry the frames as media
// objects in pieces, and a Simple Index Object behind the data of a file
// with video. Data packets go to the callback and to the target file; at
// the stop the file's header block is written again with the final sizes,
// counts and durations.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/audio_headers.h"
#include "core/decode_clock.h"
#include "core/packer_base.h"
#include "formats/asf/asf_structures.h"

namespace muxora {

class AsfPacker final : public PackerBase {
public:
    static constexpr uint32_t kPrerollMs = 3000;
    static constexpr uint32_t kIndexIntervalMs = 1000;
    static constexpr uint32_t kDefaultPacketSize = 4096;
    // A packet with fewer bytes left than this takes no further payload.
    static constexpr uint32_t kMinPayloadRoom = 64;
    static constexpr int64_t kDefaultIntervalMs = 40;
    // A picture shown up to this many intervals ahead within the first
    // frames tells of B frames to come.
    static constexpr int64_t kMaxLeadFrames = 4;
    static constexpr uint32_t kReorderStartFrames = 30;

    AsfPacker();
    ~AsfPacker() override;
    // Whether audio of that coding gets a stream; other audio is left out.
    static bool CarriesAudio(uint32_t audioCodec);
    AsfPacker(const AsfPacker&) = delete;
    AsfPacker& operator=(const AsfPacker&) = delete;

    uint32_t Release() override;
    uint32_t SetMediaInfo(const void* header, uint32_t packSize) override;
    uint32_t OpenTargetFile(const char* path) override;
    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override;
    uint32_t Stop() override;

    uint32_t packetSize() const { return packetSize_; }

private:
    // One stream's times in ms relative to the first frame of the file.
    struct StreamClock {
        bool started = false;
        uint32_t lastStamp = 0;
        int64_t frameMs = 0;  // the current frame
        double endMs = 0;     // latest end of a frame
    };
    // Where one media object went.
    struct ObjectSpan {
        uint64_t firstPacket = 0;
        uint64_t lastPacket = 0;
    };

    // Continues in the pending switch path; a path that cannot be created
    // is reported and the current file goes on.
    uint32_t SwitchFileIfPending();
    uint32_t PackVideo(const uint8_t* data, uint32_t length, const FrameInfo& f);
    uint32_t PackAudio(const uint8_t* data, uint32_t length, const FrameInfo& f);
    WaveFormat AudioFormat() const;
    double AudioDurationMs(uint32_t length, float frameInterval) const;
    void AdvanceClock(StreamClock* clock, uint32_t stamp);
    uint32_t PresentationMs(double frameMs) const;
    int64_t VideoPayloadMs(int64_t shownMs, double intervalMs);
    uint32_t BeginHeaderBlockIfDue(uint32_t stamp);
    asf::HeaderBlock HeaderBlockFields(bool final) const;
    void WriteMediaObject(const uint8_t* data, uint32_t length, uint32_t unit,
                          asf::PayloadHeader payload, ObjectSpan* span);
    void OpenPacket();
    void ClosePacket(uint32_t sendTimeMs, uint32_t durationMs);
    uint32_t AddKeyFrame(uint32_t presentationMs, const ObjectSpan& span);
    uint32_t AddIndexEntriesBelow(uint64_t limitMs);
    uint32_t DurationMs() const;
    uint32_t FinishOutput();
    uint32_t FinishFile(uint32_t durationMs);
    uint32_t WriteSimpleIndex();
    void ResetStreamState();
    void NoteWrite(uint32_t rc);

    uint32_t videoStream_ = 0;
    uint32_t audioStream_ = 0;
    uint32_t packetSize_ = 8000;
    // The first write failure since the last stop; every later frame gets it.
    uint32_t writeError_ = MUXORA_OK;

    bool sizeTaken_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool haveBase_ = false;
    uint32_t baseStamp_ = 0;
    StreamClock video_;
    StreamClock audio_;
    // Video payload times in decode order, and the packets' send times.
    DecodeClock decode_;
    bool haveVideoTime_ = false;
    bool reordered_ = false;
    bool statedReorder_ = false;  // an SPS states B frames
    int64_t highestShownMs_ = 0;
    uint32_t videoFrames_ = 0;
    int64_t lastVideoMs_ = 0;
    uint32_t lastSendMs_ = 0;
    uint32_t bitRateWord_ = 0;

    uint8_t headerBlock_[asf::kMaxHeaderBlockSize] = {};
    // AAC: the AudioSpecificConfig behind WAVEFORMATEX.
    uint8_t audioConfig_[2] = {};
    // MPEG audio: the first frame's header.
    MpegAudioHeader mpegAudio_;
    bool audioSeen_ = false;
    uint32_t headerLength_ = 0;
    bool headerBuilt_ = false;
    uint32_t dataOffset_ = 0;

    // The open packet is filled in place.
    std::unique_ptr<uint8_t[]> packetBuffer_;
    uint8_t* packet_ = nullptr;
    uint32_t used_ = 0;
    uint32_t free_ = 0;
    uint32_t payloadCount_ = 0;
    uint32_t sendTimeMs_ = 0;
    uint32_t sendDurationMs_ = 0;
    uint64_t dataPackets_ = 0;
    uint32_t videoObject_ = 0;
    uint32_t audioObject_ = 0;

    std::vector<asf::IndexEntry> index_;
    uint32_t maxPacketCount_ = 0;
    uint64_t nextIndexMs_ = 0;
    bool haveKey_ = false;
    asf::IndexEntry lastKey_;
};

}  // namespace muxora
