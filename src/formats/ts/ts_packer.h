// TsPacker: packs frames into a transport stream on fixed PIDs. Every frame
// becomes one or more PES packets cut into 188-byte transport packets; an I
// frame is preceded by a PAT and a PMT that carries the device descriptors.
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"
#include "codec/audio_headers.h"
#include "core/packer_base.h"
#include "core/decode_clock.h"
#include "formats/ts/ts_structures.h"

namespace muxora {

constexpr uint32_t kTsOutputBufferSize = 0x80000;  // 512 KiB
// Without video no I frame comes: the PAT and PMT repeat every this many frames.
constexpr uint32_t kTsAudioOnlyPsiPeriod = 25;
// Where the first frame sits on the 45 kHz clock: one second in, room for
// frames handed on after it that show before it.
constexpr uint32_t kTsClockLead45k = 45000;

// One elementary stream of the program.
struct TsStreamState {
    uint32_t pid = 0;
    uint8_t streamId = 0;
    uint32_t continuity = 0;  // 4 bits, rises per packet
};

// The stream-present flags and descriptor contents.
struct TsMuxParams {
    enum : uint32_t { kVideo = 1, kAudio = 2, kPrivate = 4 };
    uint32_t streams = kVideo | kAudio | kPrivate;
    uint32_t packSize = 5120;
    TsProgramMap map;
};

// Program layout and counters.
struct TsMuxer {
    uint32_t psiCounter = 0;  // continuity counter and version of every PAT and PMT
    TsStreamState video{kTsVideoPid, kTsVideoStreamId, 0};
    TsStreamState audio{kTsAudioPid, kTsAudioStreamId, 0};
    TsStreamState privateData{kTsPrivatePid, kTsPrivateStreamId, 0};
};

class TsPacker : public PackerBase {
public:
    TsPacker();
    ~TsPacker() override;

    uint32_t Init() override;
    uint32_t Release() override;
    uint32_t SetMediaInfo(const void* header, uint32_t packSize) override;
    uint32_t OpenTargetFile(const char* path) override;
    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override;
    uint32_t Stop() override;
    // MUXORA_E_PARA for a null callback.
    uint32_t SetOutputCallback(OutputDataCallback callback, MUXORA_USER user) override;
    uint32_t RegisterOutputCallback(OutputDataCallback callback, MUXORA_USER user) override;

private:
    // Where a frame goes and how its packets are marked.
    struct FrameTarget {
        TsStreamState* stream;
        uint32_t pts45;
        uint32_t dts45;  // equal to pts45 where the frame shows as it decodes
        uint32_t pcr45;
        bool iFrame;
        bool bFrame;
        bool pcrDue;
        uint32_t frameNumber;
    };

    bool HasVideo() const { return (params_.streams & TsMuxParams::kVideo) != 0; }
    uint32_t SwitchIfDue(uint32_t frameType);
    void CheckCodecOnce(const uint8_t* data, uint32_t length);
    // The PTS, DTS and PCR of the frame.
    void TimeFrame(const FrameInfo& info, bool video, FrameTarget* target);
    void TakeVideoDescriptor(const FrameInfo& info);
    void WriteProgramTables();
    void PackFrame(const uint8_t* data, uint32_t length, const FrameTarget& target);
    void WritePesPackets(const uint8_t* pesHeader, uint32_t headerSize, const uint8_t* payload,
                         uint32_t payloadSize, const FrameTarget& target, bool firstPes,
                         bool lastPes);
    uint32_t WriteFirstPacketField(uint8_t* p, uint32_t remaining, const FrameTarget& target,
                                   bool singlePes);

    TsMuxParams params_;
    TsMuxer muxer_;
    AdtsFramer adts_;
    // Times count from the first frame's time stamp: its PTS is
    // kTsClockLead45k.
    PesTimeline times_;
    uint32_t firstTimeStamp_ = 0;
    uint32_t framesSinceStart_ = 0;
    bool firstFrame_ = true;
    bool fileHeaderDue_ = false;
    bool codecChecked_ = false;
};

}  // namespace muxora
