// Packs frames into an MP4 file with the QuickTime brand: ftyp, one mdat
// box per sample as the frames come, and at the end a moov built from the
// sample tables. In a target file the first mdat's size is rewritten at
// the end so that it spans every sample box.
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"
#include "codec/audio_headers.h"
#include "core/packer_base.h"
#include "formats/mp4/mp4_structures.h"
#include "formats/mp4/mp4_tables.h"

namespace muxora {

class Mp4Packer : public PackerBase {
public:
    // A parameter-set store: (16-bit length, NAL unit) entries.
    static constexpr uint32_t kStoreSize = 1024;
    // NAL units of one H.264 access unit that we write.
    static constexpr uint32_t kMaxUnits = 1024;
    // A key frame that finds the file beyond this size starts a new file,
    // so that 32-bit offsets and sizes stay valid.
    static constexpr uint32_t kFileCutSize = 0xF0000000u;

    // fileCutSize other than the default serves tests.
    // The pieces go out as they are made: no output buffer.
    explicit Mp4Packer(uint32_t fileCutSize = kFileCutSize)
        : PackerBase(0), fileCutSize_(fileCutSize) {}
    ~Mp4Packer() override;

    uint32_t Init() override;
    uint32_t Release() override;
    uint32_t SetMediaInfo(const void* header, uint32_t packSize) override;
    uint32_t OpenTargetFile(const char* path) override;
    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override;
    uint32_t InputFrameWithCodes(const uint8_t* data, uint32_t length, FrameInfo* info,
                                 const StartCodeRecord* codes) override;
    uint32_t Stop() override;

    // The name of the next automatic switch from a base path ("_AutoSwitch_N"
    // in front of the extension); false when it does not fit `out`.
    // Whether audio of that coding goes into the file (AAC, MPEG audio,
    // AMR-NB, G.711).
    static bool CarriesAudio(uint32_t audioCodec);
    static bool AutoSwitchName(const char* basePath, uint32_t number, char* out, size_t outSize);

private:
    struct Part {
        const uint8_t* data;
        uint32_t length;
    };
    struct ParameterStore {
        uint8_t* bytes = nullptr;
        uint32_t length = 0;
        uint32_t count = 0;
        // Adds a NAL unit unless it is stored already or would not fit.
        void Add(const uint8_t* nal, uint32_t n);
    };

    uint32_t SwitchChecks(const FrameInfo& info);
    // Finishes the current file and continues in a new one. A switch to a
    // file that cannot be created keeps the current one (TakeSwitchFailure).
    uint32_t OpenTarget(const char* path, bool switching);
    uint32_t InputVideo(const uint8_t* data, uint32_t length, const FrameInfo& info,
                        const StartCodeRecord* codes);
    uint32_t InputH264(const uint8_t* data, uint32_t length, const FrameInfo& info,
                       const StartCodeRecord* codes);
    uint32_t InputMpeg4(const uint8_t* data, uint32_t length, const FrameInfo& info);
    uint32_t InputAudio(const uint8_t* data, uint32_t length, const FrameInfo& info);
    void TakeMpegAudioFrame(const uint8_t* data, uint32_t length);
    uint32_t RecordVideoSample(const Part* parts, uint32_t partCount, uint32_t length,
                               const FrameInfo& info);
    bool RoomFor(uint32_t length) const;
    uint32_t EmitSample(const Part* parts, uint32_t partCount, uint32_t length);
    uint32_t Emit(const uint8_t* data, uint32_t length);
    // The video stts, ctts and edit list from the stamps; false when memory
    // runs short.
    bool BuildVideoTimes();
    uint32_t FinishOutput();
    uint32_t EmitMoov();
    // Ends the stts runs (and builds the ctts) of the tracks that have samples.
    bool TakeGroupRate(const FrameInfo& info);
    void CountInterval(const FrameInfo& info);
    void SetStartDelays(Mp4VideoTrackInfo* video, Mp4AudioTrackInfo* audio) const;
    bool CloseTimeTables(bool video, bool aacAudio);
    void DescribeVideoTrak(Mp4VideoTrackInfo* video) const;
    // Returns the track's duration in ms; `run` holds the one stts entry of
    // audio with a constant sample duration.
    uint64_t DescribeAudioTrak(bool hasVideo, uint64_t videoMs, Mp4AudioTrackInfo* audio,
                               DurationPair* run) const;
    // Writes the moov box into a buffer that grows until the tree fits.
    uint32_t EmitMoovBox(const Mp4MovieInfo& movie);
    void ResetOutput();

    const uint32_t fileCutSize_;
    char basePath_[kMaxSwitchPath] = {};
    uint32_t bytesOut_ = 0;
    uint32_t autoSwitchCount_ = 0;
    uint32_t keySeen_ = 0;
    uint32_t lastWidth_ = 0;
    uint32_t lastHeight_ = 0;
    // The frame interval the file was cut for (mean of a group of pictures,
    // 0 until one is known) and the group under way.
    double rateMs_ = 0.0;
    double groupIntervalSum_ = 0.0;
    double groupShortest_ = 0.0;
    double groupLongest_ = 0.0;
    uint32_t groupFrames_ = 0;
    uint32_t mdatTotal_ = 0;
    uint32_t mdatSizeAt_ = 0;
    uint32_t started_ = 0;
    uint32_t writeError_ = MUXORA_OK;

    ParameterStore sps_;
    ParameterStore pps_;
    uint8_t* mpeg4Config_ = nullptr;
    uint32_t mpeg4ConfigLength_ = 0;

    GrowableTable<uint32_t> videoOffsets_;
    GrowableTable<uint32_t> videoSizes_;
    GrowableTable<uint32_t> syncSamples_;
    // Presentation stamps (ms) of the video samples in decode order, and
    // what the moov makes of them in 90 kHz ticks: the stts runs of the
    // decode-order durations, the ctts runs (presentation − decode time)
    // when frames come out of presentation order, and the edit list's
    // media time of the first picture shown.
    GrowableTable<uint32_t> videoStamps_;
    GrowableTable<DurationPair> videoDurations_;
    GrowableTable<DurationPair> compositionRuns_;
    uint64_t videoTicks_ = 0;
    uint32_t firstShownAt_ = 0;
    // When the first picture and the first audio frame show, in 90 kHz
    // ticks of the video stamps' time line: the later track starts behind
    // an empty edit.
    int64_t videoStartTicks_ = 0;
    uint32_t firstAudioStamp_ = 0;
    float videoIntervalMs_ = 0.0f;
    GrowableTable<uint32_t> audioOffsets_;
    // AAC and AMR: one size per frame; G.711: one length per buffer.
    GrowableTable<uint32_t> audioSizes_;
    DurationRuns audioRuns_;
    uint32_t lastAudioLength_ = 0;
    uint64_t audioCount_ = 0;
    bool audioSizesVary_ = false;
    MpegAudioHeader mpegAudio_;  // the first MPEG audio frame's
    bool mpegFramesMerged_ = false;

    // The units of the access unit being written: a 4-byte length each.
    uint8_t unitPrefix_[kMaxUnits][4] = {};
    Part parts_[2 * kMaxUnits] = {};
};

}  // namespace muxora
