// TsParser: reads a transport stream pushed in pieces, finds the program
// through the PAT and PMT, and gathers the PES payload of the video and the
// audio PID into whole frames, each handed to the packer with its FrameInfo.
// A frame runs from one PES with a PTS to the next on its PID; it goes on
// as soon as it is known whole: its last PES (marked so in our own
// streams, or ending the video sequence) has reached its declared length.
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"
#include "codec/audio_headers.h"
#include "core/decode_clock.h"
#include "core/lazy_buffer.h"
#include "core/parser_base.h"
#include "formats/ts/ts_structures.h"

namespace muxora {

constexpr uint32_t kTsInputBufferSize = 0x300000;  // 3 MiB
constexpr uint32_t kTsFrameLimit = 2048000;
constexpr uint32_t kTsFrameGrowStep = 0x10000;
// Most H.264 start codes given a fourth byte in one frame.
constexpr uint32_t kTsMaxWidenedCodes = 64;

class TsParser : public StreamParserBase {
public:
    TsParser();
    ~TsParser() override;

    uint32_t Init() override;
    uint32_t Release() override;
    uint32_t Stop() override;
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) override;
    // MUXORA_E_SUPPORT in every case.
    uint32_t GetPercent(uint32_t* percent) override;

private:
    // The descriptor values a frame is delivered with.
    struct StreamValues {
        TsDeviceTime time;
        TsVideoDescriptor video;
    };

    // One PID's frame being gathered.
    struct FrameAssembly {
        uint8_t* data = nullptr;
        uint32_t capacity = 0;
        uint32_t length = 0;
        bool pending = false;     // a PES with a PTS began it
        bool overflowed = false;  // payload was lost: never delivered
        bool cut = false;         // a packet or a PES tail is missing: never delivered
        int32_t continuity = -1;  // of the PID's last packet with payload
        uint32_t pesLeft = 0;     // bytes the PES under way still declares
        uint32_t pts45 = 0;       // as the PES gives it
        int64_t time45 = 0;       // on the output clock
        bool suspect = false;     // a counter broke inside it; its PES declare no length
        // Whether the PES under way declares its length, whether the frame
        // ends with it, and whether the frame is whole.
        bool pesDeclared = false;
        bool lastPes = false;
        bool complete = false;
        bool randomAccess = false;  // its first packet said so: a key frame
        uint32_t frameNumber = 0;
        uint64_t order = 0;       // when it began
        StreamValues values;      // in force when it began
        // H.264 start codes up to the first slice are widened as the payload
        // is copied in: while `widening`, the copy looks for them; the zero
        // bytes put in are taken out again if no slice follows.
        bool widening = false;
        bool sliceSeen = false;
        uint32_t widenedCount = 0;
        uint32_t widenedAt[kTsMaxWidenedCodes];  // where each zero went in
    };

    enum class PacketResult { kDone, kResync, kResyncPid };

    PacketResult ParsePacket(const uint8_t* p);
    PacketResult ReadPsi(const TsPacketHeader& h, const uint8_t* payload, uint32_t length);
    PacketResult ReadPes(FrameAssembly& frame, bool video, const TsPacketHeader& h,
                         const TsAdaptationInfo& adaptation, const uint8_t* payload,
                         uint32_t length);
    void FollowContinuity(FrameAssembly& frame, const TsPacketHeader& h,
                          const TsAdaptationInfo& adaptation);
    void Append(FrameAssembly& frame, const uint8_t* bytes, uint32_t length);
    void CopyWidening(FrameAssembly& frame, const uint8_t* bytes, uint32_t length);
    bool WidenAt(FrameAssembly& frame, uint32_t at, uint32_t nalType, bool fourBytes);
    bool IsLastPesOfFrame(bool video, const uint8_t* pes, uint32_t headerLength) const;
    void FinishAudioInOrder(FrameAssembly& audio, bool ending);
    void FinishVideoInOrder();
    void Keep(uint32_t rc) {
        if (callResult_ == MUXORA_OK) callResult_ = rc;
    }
    void FinishPending(FrameAssembly& frame, bool video);
    bool FinishVideoFrame(FrameAssembly& frame);
    void FinishAudioFrame(FrameAssembly& frame);
    void SetForeignTime(uint32_t timeStamp);
    void Deliver(FrameAssembly& frame);
    void DeliverAudio(FrameAssembly& frame, bool handOn);
    // Frames cut from the audio PES so far are not followed by the next.
    void BreakAudioFrames() { splitterCodec_ = AC_NONE; }
    void Drop(FrameAssembly& frame);
    void FreeFrame(FrameAssembly& frame);
    void Resync(uint32_t* position);

    FrameInfo frameInfo_;

    LazyBuffer input_;  // grows with the pieces handed in, up to kTsInputBufferSize
    uint32_t held_ = 0;

    TsPatInfo pat_;
    TsPmtInfo program_;  // PIDs, stream types, own-stream flag
    StreamValues current_;

    FrameAssembly video_;
    FrameAssembly audio_;
    // AAC and MPEG audio go on a frame at a time, cut from the PES payload.
    AudioFrameSplitter splitter_;
    uint32_t splitterCodec_ = AC_NONE;
    ProgramClock clock_;  // time bases of the PIDs
    uint64_t nextOrder_ = 0;
    uint32_t foreignFrameCount_ = 0;
    bool iFrameSeen_ = false;
    bool timeBaseArmed_ = true;
    uint32_t firstFrameNumber_ = 0;
    uint32_t previousTimeStamp_ = 0;  // milliseconds
    // The first failure of the call: a write that failed, a frame that did
    // not fit.
    uint32_t callResult_ = MUXORA_OK;
};

}  // namespace muxora
