// Reads an AVI file on its own thread: the RIFF "AVI " form, its header
// list, and the chunks of the movi lists, those of the OpenDML "AVIX" forms
// that follow included. Each chunk of the first video stream is one frame,
// each chunk of the first audio stream one audio frame. AVI stores frames
// in decode order without times: presentation times come from the stream
// rate and, for H.264 and MPEG-4 video, from the picture order in the
// bitstream.
#pragma once

#include <cstdint>
#include <vector>

#include "ZTLMuxora.h"
#include "codec/avc_config.h"
#include "codec/picture_order.h"
#include "codec/video_analysis.h"
#include "core/calendar_time.h"
#include "core/file_mode_reader.h"
#include "core/parser_base.h"
#include "formats/avi/avi_structures.h"

namespace muxora {

class AviParser : public ParserBase, private FileModeReader::Client {
public:
    static constexpr uint32_t kBufferSize = 0x300000;
    // Chunks looked at in one read step, so that Stop is never kept waiting.
    static constexpr uint32_t kChunksPerStep = 64;

    AviParser() = default;
    ~AviParser() override;
    AviParser(const AviParser&) = delete;
    AviParser& operator=(const AviParser&) = delete;

    uint32_t Init() override;
    uint32_t Release() override;
    uint32_t OpenSourceFile(const char* path) override;
    uint32_t Stop() override;
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) override;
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

    uint32_t ReadStep(FileModeReader::Next* next) override;
    // Walks on over up to `chunks` chunks; *done at the end of the file
    // (or, with headerOnly, once the header list is read).
    uint32_t Walk(bool headerOnly, uint32_t chunks, bool* done);
    uint32_t FindForm();
    uint32_t Window(uint64_t at, uint32_t n, const uint8_t** p);
    uint32_t TakeHeaderList(uint64_t at, uint32_t size);
    void TakeAvcConfig(ByteReader extra);
    ChunkKind KindOf(uint32_t code) const;
    uint64_t NextChunk(uint64_t at, uint32_t size);
    uint32_t TakeVideo(const uint8_t* data, uint32_t length);
    uint32_t TakeAudio(const uint8_t* data, uint32_t length);
    uint32_t PresentationMs(double decodeMs, const uint8_t* frame, uint32_t length);
    void AdvanceClock(double decodeMs);
    uint32_t HandOn(const uint8_t* data, uint32_t length);
    void ResetParse();

    FileModeReader reader_;
    FrameInfo info_{};

    uint8_t* buffer_ = nullptr;  // the read window
    uint8_t* frame_ = nullptr;   // a normalised H.264 frame
    uint64_t windowStart_ = 0;
    uint32_t windowFill_ = 0;
    uint64_t fileSize_ = 0;
    uint64_t at_ = 0;  // the walk's position in the file
    bool formFound_ = false;
    uint32_t readError_ = MUXORA_OK;
    uint32_t laterError_ = MUXORA_OK;  // a chunk left out; told at the end

    bool haveHeaderList_ = false;
    AviHeaderList list_;
    uint32_t videoCodec_ = VC_NONE;
    // The avcC of length-prefixed H.264, and what was read of it.
    std::vector<uint8_t> avcRecord_;
    AvcConfig avc_;
    bool avcTaken_ = false;
    double videoIntervalMs_ = 40.0;
    uint64_t videoSlots_ = 0;  // video chunks so far, empty ones included
    double audioMs_ = 0.0;
    VideoFrameAnalysis analysis_{};
    PresentationClock presentation_;
    bool haveCalendar_ = false;
    CalendarTime calendarStart_{};
};

}  // namespace muxora
