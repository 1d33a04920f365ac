// Splits an MPEG-2 program stream into frames: walks pack headers, stream
// maps (with the device descriptors) and PES packets, gathers the payloads
// of one frame by the marks in the PES stuffing, and hands each frame with
// its FrameInfo to the connected packer. Stream mode or a reader thread.
// Program streams of other writers (no map, or a map without the device
// descriptors; MPEG-1 packs too) are cut at access units instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/audio_headers.h"
#include "core/decode_clock.h"
#include "core/file_mode_reader.h"
#include "core/lazy_buffer.h"
#include "core/parser_base.h"
#include "formats/ps/ps_structures.h"

namespace muxora {

class PsParser final : public ParserBase, private FileModeReader::Client {
public:
    static constexpr uint32_t kInputCapacity = 0x200000;
    static constexpr uint32_t kFrameCapacity = 0x200000;

    PsParser();
    ~PsParser() override;

    uint32_t Init() override;
    uint32_t Release() override;
    uint32_t OpenSourceFile(const char* path) override;
    uint32_t Stop() override;
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) override;
    uint32_t GetPercent(uint32_t* percent) override;

private:
    // What the parser knows about the packet being read.
    struct ParseRecord {
        uint32_t kind = 0;  // 3 I, 1 P, 0 B, 4 audio, 5 private
        uint32_t scrambling = 0;
        uint32_t pts = 0;  // 45 kHz
        bool psmSeen = false;
        uint32_t frameNumber = 0;
        ps::StreamMapInfo map;
    };
    enum : uint32_t { kKindB = 0, kKindP = 1, kKindI = 3, kKindAudio = 4, kKindPrivate = 5 };

    uint32_t ParseLoop();
    // Each reads the unit at p, `avail` bytes there; *length is its size on kOk.
    ReadResult ReadUnit(const uint8_t* p, size_t avail, uint32_t* length);
    ReadResult ReadPack(const uint8_t* p, size_t avail, uint32_t* length);
    ReadResult ReadMap(const uint8_t* p, size_t avail, uint32_t* length);
    ReadResult ReadPes(const uint8_t* p, size_t avail, uint32_t* length);
    ReadResult SkipUnit(const uint8_t* p, size_t avail, uint32_t* length);
    // Program streams of other writers: no map of ours, no frame marks.
    bool IsForeign(const uint8_t* p, size_t avail) const;
    bool LengthRunsOverPack(const uint8_t* p, size_t avail);
    ReadResult ReadForeignPes(const uint8_t* p, size_t avail, uint32_t* length);
    void StartForeignVideo(uint8_t id, const uint8_t* payload, uint32_t n);
    void ForeignAudio(const ps::PesHeader& pes, const uint8_t* payload, uint32_t n);
    void HandOnForeignAudio(const uint8_t* data, uint32_t length, uint32_t time45k,
                            float durationMs);
    void HandOnHeldAudio();
    void Resync();
    void AdvanceClock();
    void EmitFrame(ParseRecord& record);
    void FillFrameInfo(const ParseRecord& record);
    void HandOn(const uint8_t* data, uint32_t length, FrameInfo* info);
    void KeepFailure(uint32_t packerResult);
    // Hands on a finished picture still held back (one whose last piece
    // is still to come is dropped).
    void FlushPending();
    void DropFrame();
    void ResetParse();
    uint32_t ReadStep(FileModeReader::Next* next) override;

    FrameInfo info_{};

    LazyBuffer input_;  // memory grows with the fill, up to kInputCapacity
    uint32_t inputFill_ = 0;
    uint32_t readPos_ = 0;
    uint32_t packScan_ = 0;  // how far the unit at readPos_ was searched for a pack header
    LazyBuffer frame_;  // up to kFrameCapacity
    uint32_t frameFill_ = 0;
    bool frameOverflow_ = false;

    FileModeReader reader_;
    uint64_t bytesRead_ = 0;
    // First write failure the packer reported (MUXORA_E_FILE), else 0.
    std::atomic<uint32_t> packerFailure_{MUXORA_OK};
    // A frame dropped as too large in this call (stream mode).
    uint32_t overflow_ = MUXORA_OK;

    uint32_t codecHint_ = 0;
    uint32_t descriptorVersion_ = 0;
    ParseRecord current_;
    ParseRecord pending_;
    bool pendingFlag_ = false;
    // The stream marks the last data of each frame, and the pending pieces
    // end with that mark: only then are they a whole frame at Stop.
    bool frameEndMarks_ = false;
    bool pendingWhole_ = false;
    uint32_t bCounter_ = 0;
    ProgramClock clock_;  // time bases of video and audio
    uint32_t lastPts_ = 0;

    // Between the source and the packer: tells when the first picture goes.
    class PictureGate final : public FrameSink {
    public:
        explicit PictureGate(PsParser& owner) : owner_(owner) {}
        uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override;
        uint32_t InputFrameWithCodes(const uint8_t* data, uint32_t length, FrameInfo* info,
                                     const StartCodeRecord* codes) override;

    private:
        uint32_t Went(uint32_t rc);
        PsParser& owner_;
    };
    PictureGate gate_{*this};  // declared before foreign_: it outlives the source
    // A foreign stream's video goes through the elementary-stream source of
    // its codec, which cuts it at access units; its first video and audio
    // stream ids are the ones taken.
    std::unique_ptr<SourceParser> foreign_;
    uint8_t foreignVideoId_ = 0;
    uint8_t foreignAudioId_ = 0;
    // The elementary-stream source times the pictures from 0 at the first
    // one; audio keeps its PES times, counted from that picture's PTS.
    bool videoAnchored_ = false;
    uint32_t videoAnchor45k_ = 0;
    uint32_t lastAudio45k_ = 0;
    bool audioReachedVideo_ = false;
    AudioFrameSplitter foreignAudio_;
    // The source hands a picture on when it knows its end (the next one has
    // begun, or later): audio that comes before the first picture has gone
    // waits for it, so that the targets, which begin at an I frame, take
    // it. Bounded: what does not fit goes on at once.
    static constexpr uint32_t kHeldAudioBytes = 0x40000;
    static constexpr uint32_t kHeldAudioFrames = 256;
    struct HeldAudio {
        uint32_t offset, length;
        FrameInfo info;
    };
    bool pictureWent_ = false;  // the source has handed a picture on
    std::vector<uint8_t> heldAudio_;
    std::vector<HeldAudio> heldFrames_;
    uint32_t heldFill_ = 0;
    uint32_t heldCount_ = 0;
};

}  // namespace muxora
