// Reads an MP4 file on its own thread and hands the samples of its video
// track, and those of its audio track (AAC, G.711, AMR-NB) in decode time
// order between them, on as frames: H.264 samples as Annex B with the parameter sets in
// front of every key frame, MPEG-4 key frames behind their configuration,
// and a sample of zero duration merged with the one that follows when that
// one goes on with the same picture.
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"
#include "core/file_mode_reader.h"
#include "core/parser_base.h"
#include "formats/mp4/mp4_sample_cursor.h"
#include "formats/mp4/mp4_structures.h"

namespace muxora {

class Mp4Parser : public ParserBase, private FileModeReader::Client {
public:
    static constexpr uint32_t kFrameBufferSize = 0x200000;
    // The file type box must start within this many bytes.
    static constexpr uint32_t kHeadSearchSize = 0x200000;
    // A moov is read whole; ours take 8 to 16 bytes a sample, so a long
    // recording needs far more than the frame buffer's 2 MiB.
    static constexpr uint32_t kMaxMoovSize = 0x10000000;
    static constexpr uint32_t kMaxTracks = 4;
    // Audio samples are read into a buffer of their own; G.711 samples (a
    // byte each) go on in runs of up to kG711FrameBytes.
    static constexpr uint32_t kAudioBufferSize = 0x10000;
    static constexpr uint32_t kG711FrameBytes = 320;

    Mp4Parser() = default;
    ~Mp4Parser() override;

    uint32_t Init() override;
    uint32_t Release() override;
    // MUXORA_E_PARA for a null packer.
    uint32_t SetTargetPacker(TargetPacker* packer) override;
    uint32_t OpenSourceFile(const char* path) override;
    uint32_t Stop() override;
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) override;
    uint32_t GetPercent(uint32_t* percent) override;

    // What a look at an MP4 file's boxes found beside the stream header:
    // why it cannot be read, and the sample entries of tracks whose coding
    // no packer takes (0: none).
    struct Examination {
        const char* problem = nullptr;  // null: none found
        uint32_t unknownVideoEntry = 0;
        uint32_t unknownAudioEntry = 0;
        uint64_t samplesPastEnd = 0;    // video and audio samples the file cannot hold
        uint64_t samples = 0;
    };
    // The stream header of an MP4 file: its video and audio codecs, the
    // audio channels and rate, read from moov without reading samples.
    // MUXORA_E_SUPPORT for a video coding no packer takes.
    static uint32_t DescribeFile(const char* path, MediaInfoHeader* header,
                                 Examination* examination = nullptr);

private:
    enum TrackKind : uint32_t { TRACK_VIDEO = 0, TRACK_AUDIO = 1, TRACK_HINT = 2 };
    struct TrackRecord {
        uint32_t kind = 0;
        uint32_t timeScale = 0;
        uint64_t duration = 0;
        // Track ticks from media time to movie time: the empty edits in
        // front less the media time the first edit starts at.
        int64_t editShift = 0;
        Mp4SampleTables tables;
    };

    uint32_t Open(const char* path);
    uint32_t Load(const char* path);
    uint32_t FindFileHead(uint64_t* position);
    uint32_t FindMoov(uint64_t position);
    uint32_t LoadMoov(uint64_t payloadAt, uint64_t payloadSize);
    uint32_t ParseMoov();
    uint32_t ParseTrak(ByteReader trak);
    uint32_t ParseMdia(ByteReader mdia, TrackRecord* track);
    uint32_t CheckTracks();
    // The file's problem `what` with the code `rc`, for DescribeFile.
    uint32_t Problem(uint32_t rc, const char* what) {
        if (problem_ == nullptr) problem_ = what;
        return rc;
    }
    void CountSamplesPastEnd(Examination* examination) const;

    uint32_t ReadStep(FileModeReader::Next* next) override;
    uint32_t ReadSample(const Mp4Sample& sample);
    void StartAudio();
    void ShowProgress();
    bool AudioComesFirst() const;
    uint32_t ReadAudio();
    uint32_t HandOn();
    uint32_t DropOversized(uint32_t held, const FrameInfo& heldInfo);
    bool PastTheEnd(uint64_t offset, uint32_t size);
    bool BeginsPicture(uint32_t from) const;
    uint32_t HandOnHeld(uint32_t held, const FrameInfo& heldInfo);
    void SetTiming(const Mp4Sample& sample, const TrackRecord& track);
    // Milliseconds of movie time for a media time of the track, moved by
    // leadMs_; never below 0.
    uint32_t MovieMs(int64_t mediaTicks, const TrackRecord& track) const;
    void FindLead();
    bool UseSampleEntry(uint32_t index);
    // False when the prefix does not fit the frame buffer.
    bool AppendParameterSets();
    void LengthsToStartCodes(uint32_t from);
    void ClassifyVisual(uint32_t from);

    FrameInfo frameInfo_{};
    FileModeReader reader_;
    uint64_t fileSize_ = 0;
    const char* problem_ = nullptr;
    uint32_t unknownAudioEntry_ = 0;
    uint8_t* moovPayload_ = nullptr;
    uint32_t moovSize_ = 0;
    TrackRecord tracks_[kMaxTracks];
    uint32_t trackCount_ = 0;
    uint32_t movieTimeScale_ = 0;
    // Added to every time so that what shows before movie time 0 (AAC
    // priming cut off by an edit) keeps its place: the earliest track
    // starts at 0.
    int64_t leadMs_ = 0;
    int32_t videoTrack_ = -1;
    int32_t audioTrack_ = -1;
    uint8_t* frameBuffer_ = nullptr;
    uint32_t frameFill_ = 0;
    uint32_t sampleEntryType_ = 0xFFFFFFFFu;
    uint32_t videoCodec_ = VC_NONE;  // of the sample entry in use
    uint32_t sampleEntryIndex_ = 0;
    AvcConfig avc_;
    bool avcTaken_ = false;
    const uint8_t* mpeg4Config_ = nullptr;
    uint32_t mpeg4ConfigLength_ = 0;
    bool mergeNext_ = false;
    Mp4SampleCursor cursor_;
    // The video sample read next, and the audio track's cursor and next
    // sample, interleaved by decode time.
    Mp4Sample videoNext_;
    bool videoHave_ = false;
    Mp4SampleCursor audioCursor_;
    Mp4Sample audioNext_;
    bool audioHave_ = false;
    uint32_t audioCodec_ = 0;
    uint8_t* audioBuffer_ = nullptr;
    FrameInfo audioInfo_{};
};

}  // namespace muxora
