// Reads an ASF file on its own thread: the Header Object and the Data
// Object header first, then the data packets, one cursor per stream, and
// hands the first video stream's and the first audio stream's media
// objects on as frames, the earlier presentation time first.
#pragma once

#include <cstdint>
#include <vector>

#include "ZTLMuxora.h"
#include "codec/avc_config.h"
#include "codec/picture_order.h"
#include "codec/video_analysis.h"
#include "core/file_mode_reader.h"
#include "core/parser_base.h"
#include "formats/asf/asf_stream_cursor.h"
#include "formats/asf/asf_structures.h"

namespace muxora {

class AsfParser final : public ParserBase, private FileModeReader::Client {
public:
    // A Header Object is read whole; ours take 463 bytes, other writers'
    // a few kilobytes with their metadata.
    static constexpr uint32_t kMaxHeaderObjectSize = 0x1000000;
    static constexpr uint32_t kMaxPacketSize = 0x100000;

    AsfParser() = default;
    ~AsfParser() override;
    AsfParser(const AsfParser&) = delete;
    AsfParser& operator=(const AsfParser&) = delete;

    uint32_t Init() override;
    uint32_t Release() override;
    uint32_t OpenSourceFile(const char* path) override;
    uint32_t Stop() override;
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) override;
    uint32_t GetPercent(uint32_t* percent) override;

    // The stream header of an ASF file: codecs, audio channels, sample size
    // and rate, read from its Header Object.
    static uint32_t DescribeFile(const char* path, MediaInfoHeader* header);

private:
    // One stream: its cursor, the object to hand on next and the one after
    // it (whose time gives the interval when nothing better is known).
    struct Stream {
        uint32_t number = 0;
        AsfStreamCursor cursor;
        AsfMediaObject current;
        AsfMediaObject next;
        bool haveCurrent = false;
        bool haveNext = false;
        bool cursorEnded = false;
        uint32_t frames = 0;
        // Smallest step between presentation times seen (ms), 0 for none.
        uint32_t step = 0;
        // A time below the one before it: the times are presentation times.
        bool timesGoBack = false;
    };

    uint32_t Load(const char* path);
    uint32_t ReadHeader();
    uint32_t ReadStep(FileModeReader::Next* next) override;
    uint32_t Fill(Stream* s);
    bool Ready(const Stream& s) const { return s.haveCurrent; }
    bool Ended(const Stream& s) const { return s.number == 0 || (!s.haveCurrent && s.cursorEnded); }
    uint32_t HandOn(Stream* s, bool video);
    void FillVideoInfo(Stream* s, const uint8_t* data, uint32_t length);
    void FillAudioInfo(Stream* s);
    uint32_t TimeStampOf(uint32_t presentationMs) const;
    float RestOfStreamMs(uint32_t timeStamp) const;
    void TakeCodecData();
    // The key frame with the stream's configuration in front when it does
    // not carry its own; null when it does.
    const std::vector<uint8_t>* WithConfiguration(const AsfMediaObject& o);
    // A length-prefixed H.264 frame behind start codes (its first
    // annexBLength_ bytes); null for other video or a frame whose lengths
    // do not cover it.
    const std::vector<uint8_t>* WithStartCodes(const AsfMediaObject& o);
    void UpdateProgress();

    FrameInfo frameInfo_{};
    FileModeReader reader_;
    uint64_t fileSize_ = 0;

    asf::HeaderBlock asfHeader_;
    AsfDataLayout layout_;
    uint64_t timeBaseMs_ = 0;
    uint64_t durationMs_ = 0;
    uint32_t videoCodec_ = VC_NONE;
    VideoFrameAnalysis analysis_{};
    PresentationClock presentation_;
    // Annex B parameter sets or an MPEG-4 configuration from the stream
    // properties, and the key frame built with them.
    std::vector<uint8_t> codecData_;
    std::vector<uint8_t> keyFrame_;
    // The avcC of length-prefixed H.264, and what was read of it.
    std::vector<uint8_t> avcRecord_;
    AvcConfig avc_;
    bool avcTaken_ = false;
    uint32_t annexBLength_ = 0;
    Stream video_;
    Stream audio_;
};

}  // namespace muxora
