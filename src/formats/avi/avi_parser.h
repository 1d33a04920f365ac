// Reads an AVI file on its own thread: the RIFF "AVI " form, its header
// list, and the chunks of the movi lists, those of the OpenDML "AVIX" forms
// that follow included. Each chunk of the first video stream is one frame,
// each chunk of the first audio stream one audio frame. AVI stores frames
// in decode order without times: presentation times come from the stream
// rate and, for H.264 and MPEG-4 video, from the picture order in the
// bitstream.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZTLMuxora.h"
#include "codec/picture_order.h"
#include "codec/video_analysis.h"
#include "core/calendar_time.h"
#include "core/platform/platform.h"
#include "core/stage.h"
#include "formats/avi/avi_structures.h"

namespace muxora {

class AviParser : public SourceParser {
public:
    static constexpr uint32_t kBufferSize = 0x300000;

    AviParser() = default;
    ~AviParser() override;
    AviParser(const AviParser&) = delete;
    AviParser& operator=(const AviParser&) = delete;

    uint32_t Init() override;
    uint32_t Release() override;
    uint32_t SetTargetPacker(TargetPacker* packer) override;
    uint32_t SetMediaInfo(const void* header, uint32_t targetType) override;
    uint32_t OpenSourceFile(const char* path) override;
    uint32_t Stop() override;
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) override;
    uint32_t Start(uint32_t state) override;
    uint32_t GetPercent(uint32_t* percent) override;

    // The stream header of an AVI file (its codecs and audio format) from
    // its header list, without reading frames.
    static uint32_t DescribeFile(const char* path, MediaInfoHeader* header);

    // Annex B frame with its parameter sets, delimiters and first slice
    // behind four-byte start codes and nothing in front of them. False
    // (nothing written) when it holds no slice or does not fit `capacity`.
    static bool NormalizeH264Frame(const uint8_t* data, uint32_t length, uint8_t* out,
                                   uint32_t capacity, uint32_t* outLength);

private:
    enum ChunkKind : uint32_t { CHUNK_NONE, CHUNK_VIDEO, CHUNK_AUDIO, CHUNK_OTHER_STREAM };

    uint32_t OpenFile(const char* path);
    static void ReaderEntry(void* self);
    uint32_t Walk(bool headerOnly);
    uint32_t FindForm(uint64_t* at);
    uint32_t Window(uint64_t at, uint32_t n, const uint8_t** p);
    uint32_t TakeHeaderList(uint64_t at, uint32_t size);
    ChunkKind KindOf(uint32_t code) const;
    uint64_t NextChunk(uint64_t at, uint32_t size);
    uint32_t TakeVideo(const uint8_t* data, uint32_t length);
    uint32_t TakeAudio(const uint8_t* data, uint32_t length);
    uint32_t PresentationMs(uint64_t slot, double decodeMs, const uint8_t* frame, uint32_t length);
    void AdvanceClock(double decodeMs);
    uint32_t HandOn(const uint8_t* data, uint32_t length);
    void ResetParse();

    TargetPacker* packer_ = nullptr;
    StageState state_{STAGE_STOPPED};
    MediaInfoHeader header_{};
    uint32_t targetType_ = 0;
    FrameInfo info_{};

    uint8_t* buffer_ = nullptr;  // the read window
    uint8_t* frame_ = nullptr;   // a normalised H.264 frame
    uint64_t windowStart_ = 0;
    uint32_t windowFill_ = 0;
    FileHandle file_ = nullptr;
    uint64_t fileSize_ = 0;
    ThreadHandle thread_ = nullptr;
    std::atomic<uint32_t> percent_{0};
    std::atomic<uint32_t> fileRunning_{0};
    // MUXORA_OK while the reader runs or after it read the whole file.
    std::atomic<uint32_t> readResult_{MUXORA_OK};
    uint32_t readError_ = MUXORA_OK;
    uint32_t laterError_ = MUXORA_OK;  // a chunk left out; told at the end

    bool haveHeaderList_ = false;
    AviHeaderList list_;
    uint32_t videoCodec_ = VC_NONE;
    double videoIntervalMs_ = 40.0;
    uint64_t videoSlots_ = 0;  // video chunks so far, empty ones included
    double audioMs_ = 0.0;
    VideoFrameAnalysis analysis_{};
    H264PictureOrder pictureOrder_;
    Mpeg4VopClock vopClock_;
    bool haveAnchor_ = false;
    int64_t anchorOrder_ = 0;
    uint64_t anchorFrames_ = 0;
    uint64_t framesSinceAnchor_ = 0;
    uint32_t orderStep_ = 2;
    uint64_t firstVopTicks_ = 0;
    bool haveFirstVop_ = false;
    bool haveCalendar_ = false;
    CalendarTime calendarStart_{};
};

}  // namespace muxora
