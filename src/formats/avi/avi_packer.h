// Packs frames into a RIFF AVI file: a fixed 8192-byte header area, a movi
// list with one chunk per frame ("00dc" video, "01wb" audio) and an idx1
// index kept in memory and appended when the file is finished, after which
// the header area is written again with the final counts. A file that
// nears the limits of 32-bit RIFF sizes or of the index is finished at a
// key frame and the recording goes on in a new file.
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"
#include "codec/audio_headers.h"
#include "core/packer_base.h"
#include "core/target_file.h"
#include "formats/avi/avi_structures.h"

namespace muxora {

// The output is the target file alone: the callback registrations of the
// base are kept and never called.
class AviPacker : public PackerBase {
public:
    static constexpr uint32_t kDefaultPackSize = 0x100000;
    static constexpr uint32_t kMinPackSize = 10240;
    static constexpr uint32_t kMaxPackSize = 0x300000;
    static constexpr uint32_t kIndexInitialBytes = 0x100000;
    static constexpr uint32_t kIndexStepBytes = 102400;
    static constexpr uint32_t kIndexMaxBytes = 0xA00000;
    // The movi list never grows beyond the hard limit; at the first key
    // frame past the soft limit the file is finished and a new one begun.
    static constexpr uint64_t kHardMoviLimit = 0x76C00000;  // 1900 MiB
    static constexpr uint64_t kSoftMoviLimit = 0x70800000;  // 1800 MiB

    // Entries of the largest index the steps reach within kIndexMaxBytes.
    static constexpr uint32_t kMaxIndexEntries =
        (kIndexInitialBytes + (kIndexMaxBytes - kIndexInitialBytes) / kIndexStepBytes * kIndexStepBytes -
         kChunkHeaderSize) / kIndexEntrySize;

    struct Limits {
        uint64_t softMovi = kSoftMoviLimit;
        uint64_t hardMovi = kHardMoviLimit;
        uint32_t maxIndexEntries = kMaxIndexEntries;
    };

    AviPacker() : PackerBase(0) {}
    // Other limits serve tests.
    explicit AviPacker(const Limits& limits) : PackerBase(0), limits_(limits) {}
    ~AviPacker() override;
    AviPacker(const AviPacker&) = delete;
    AviPacker& operator=(const AviPacker&) = delete;

    uint32_t Init() override;
    uint32_t Release() override;
    uint32_t SetMediaInfo(const void* header, uint32_t packSize) override;
    uint32_t OpenTargetFile(const char* path) override;
    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override;
    uint32_t Stop() override;

    // Whether audio of that coding gets a stream: those with a WAVE format
    // tag (MPEG audio, G.711, AAC).
    static bool CarriesAudio(uint32_t audioCodec);

    // The header area for the current counts (for tests and the rewrite).
    AviHeaderArea HeaderArea() const;
    // Of either file: the current one and the one a cut just finished.
    int WriteFailureCause() const override;

private:
    enum AudioKind : uint32_t { AUDIO_NONE, AUDIO_MPEG, AUDIO_G711, AUDIO_AAC };
    // The audio stream's strh and strf fields of each kind.
    void DescribeMpegAudio(AviStreamHeader* audio, WaveFormat* wave) const;
    void DescribeG711Audio(AviStreamHeader* audio, WaveFormat* wave) const;
    void DescribeAacAudio(AviStreamHeader* audio, WaveFormat* wave) const;
    void TakeMpegAudioHeader(const uint8_t* data, uint32_t length);

    bool WritesTo(const char* path) const override;
    uint32_t TakeKeyFrame(FrameInfo* info);
    uint32_t CutAt(const char* path, bool automatic);
    uint32_t AutoCut();
    uint32_t WriteHeaderAreaOnce();
    uint32_t WriteChunk(uint32_t code, const uint8_t* data, uint32_t length);
    bool AddIndexEntry(uint32_t code, uint32_t flags, uint32_t offset, uint32_t length);
    uint32_t FinishFile(TargetFile& file);
    uint32_t Write(const uint8_t* data, uint32_t length);
    void ResetRecording();
    TargetFile& file() { return files_[current_]; }
    uint32_t indexEntries() const { return (indexFill_ - kChunkHeaderSize) / kIndexEntrySize; }

    const Limits limits_{};
    AudioKind audio_ = AUDIO_NONE;
    uint32_t packSize_ = kDefaultPackSize;

    // The file being written and the next one, which a cut creates before
    // it finishes the current one.
    TargetFile files_[2];
    uint32_t current_ = 0;
    char basePath_[kMaxSwitchPath] = {};
    uint32_t autoCutCount_ = 0;
    uint32_t writeError_ = MUXORA_OK;

    uint8_t* buffer_ = nullptr;  // the header area and each chunk are assembled here
    uint32_t bufferCapacity_ = 0;
    uint8_t* index_ = nullptr;
    uint32_t indexCapacity_ = 0;
    uint32_t indexFill_ = kChunkHeaderSize;

    uint64_t moviSize_ = kListHeaderSize;
    uint32_t videoFrames_ = 0;
    uint32_t audioChunks_ = 0;
    uint64_t audioBytes_ = 0;
    // MPEG audio: the first frame's header, for the stream's timing and
    // format; AAC: the AudioSpecificConfig the strf carries.
    MpegAudioHeader mpegAudio_;
    uint8_t audioConfig_[2] = {};
    uint8_t mpegLayer3_[12] = {};
    bool keySeen_ = false;
    bool headerWritten_ = false;
    float frameRate_ = 0.0f;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

}  // namespace muxora
