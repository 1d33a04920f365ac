// Audio frame headers: ADTS for AAC (ISO/IEC 13818-7, 6.2) and the MPEG
// audio frame header (ISO/IEC 11172-3, 2.4.1.3, with the lower rates of
// ISO/IEC 13818-3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZTLMuxora.h"

namespace muxora {

constexpr uint32_t kAdtsHeaderSize = 7;
// Largest raw AAC frame whose ADTS frame_length fits 13 bits.
constexpr uint32_t kMaxAdtsPayload = 0x1FFF - kAdtsHeaderSize;

// The ADTS header of MPEG-2 AAC LC, no CRC, for a raw frame of
// `payloadLength` bytes. A rate without an index is written as 16000 Hz.
void WriteAdtsHeader(uint8_t* out, uint32_t payloadLength, uint32_t sampleRate,
                     uint32_t channels);

// Puts the ADTS header in front of raw AAC frames, in a buffer that grows
// to the largest frame and is kept.
class AdtsFramer {
public:
    // MUXORA_E_PARA for a frame too long for frame_length, MUXORA_E_RESOURCE
    // when the buffer cannot grow.
    uint32_t Frame(const uint8_t* raw, uint32_t length, uint32_t sampleRate, uint32_t channels);
    const uint8_t* data() const { return buffer_.data(); }
    uint32_t size() const { return size_; }

private:
    std::vector<uint8_t> buffer_;
    uint32_t size_ = 0;
};

// The two-byte AudioSpecificConfig of AAC LC (ISO/IEC 14496-3, 1.6.2.1)
// for a rate and channel count: the nearest sampling frequency index at or
// below the rate (8000 Hz below that), one channel where the count has no
// channel configuration.
uint32_t AacAudioSpecificConfig(uint32_t sampleRate, uint32_t channels);

struct AdtsHeader {
    uint32_t headerLength = 0;  // 7, or 9 with the CRC
    uint32_t frameLength = 0;   // header included
    uint32_t sampleRate = 0;
    uint32_t channels = 0;      // channel_configuration
    uint32_t samples = 1024;    // one raw data block
};
// False unless `avail` bytes hold a whole ADTS header of one raw data block
// whose frame_length covers it and a known sampling frequency index.
bool ReadAdtsHeader(const uint8_t* p, size_t avail, AdtsHeader* out);

struct MpegAudioHeader {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitRate = 0;      // bits a second
    uint32_t frameLength = 0;  // bytes, padding included
    uint32_t layer = 0;        // 1 to 3
    uint32_t samplesPerFrame = 0;  // 384, 1152, or 576 for layer III below 32 kHz
};
// Layers I to III of MPEG-1 and MPEG-2 audio; false for a free-format or
// reserved header, or fewer than 4 bytes.
bool ReadMpegAudioHeader(const uint8_t* p, size_t avail, MpegAudioHeader* out);

// The frame header of AAC in ADTS or of MPEG audio, whichever the codec
// (AC_AAC, AC_MPEG) uses. `headerLength` is what a raw frame leaves out:
// the ADTS header; 0 for MPEG audio, whose frames keep their header.
struct AudioFrameHeader {
    uint32_t headerLength = 0;
    uint32_t frameLength = 0;  // header included
    uint32_t samples = 0;      // per channel
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitRate = 0;  // MPEG audio only; 0 for AAC
};
// False for another codec, or where no such header starts at p.
bool ReadAudioFrameHeader(uint32_t audioCodec, const uint8_t* p, size_t avail,
                          AudioFrameHeader* out);
// The rate, channels and (MPEG audio) bit rate of the header's AAC or MPEG
// audio from the ADTS or frame header at `frame`; false, the header left
// alone, when none is there.
bool TakeAudioFrameHeader(const uint8_t* frame, size_t avail, MediaInfoHeader* header);

// The start of an AudioSpecificConfig (ISO/IEC 14496-3, 1.6.2.1): object
// type, sampling frequency and channel configuration (0: in a program
// config element; not read here).
struct AudioSpecificConfig {
    uint32_t objectType = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
};
bool ReadAudioSpecificConfig(const uint8_t* p, size_t length, AudioSpecificConfig* out);

// Cuts AAC in ADTS or MPEG audio, handed in pieces cut anywhere (PES
// payloads), into whole frames, each with its presentation time: the time
// a piece comes with belongs to the first frame that begins in it
// (ISO/IEC 13818-1, 2.4.3.7); the frames behind it follow by their sample
// counts. Bytes that are no frame are skipped to the next frame header. A
// frame is handed out once all its bytes are in; the buffer is fixed, so
// pieces go in as far as there is room (Push says how far).
class AudioFrameSplitter {
public:
    static constexpr uint32_t kCapacity = 0x4000;  // two of the longest ADTS frames

    struct Frame {
        const uint8_t* data = nullptr;  // the raw frame: ADTS header left out
        uint32_t length = 0;
        uint32_t time45k = 0;  // modulo 2^32, like the PES clock it comes from
        bool timed = false;    // false before the first piece with a time
        AudioFrameHeader header;
    };

    // Empties the buffer and forgets the times; AC_AAC or AC_MPEG.
    void Reset(uint32_t audioCodec);
    // Takes up to `length` bytes of a piece and returns how many it took;
    // the rest goes in after the frames out so far were taken by Next (a
    // later part of the same piece has `hasTime` false).
    uint32_t Push(const uint8_t* data, uint32_t length, bool hasTime, uint32_t time45k);
    // The next whole frame, lent until the next Push or Reset; false when
    // none is whole yet.
    bool Next(Frame* out);

private:
    void Compact();

    uint8_t buffer_[kCapacity];
    uint32_t fill_ = 0;
    uint32_t read_ = 0;
    uint32_t codec_ = 0;
    // A time waiting for the first frame that begins at or after timeAt_.
    bool timePending_ = false;
    uint32_t timeAt_ = 0;
    uint32_t pendingTime45k_ = 0;
    // The time the frames follow from, and the samples since it.
    bool timed_ = false;
    uint32_t base45k_ = 0;
    uint64_t samplesSinceBase_ = 0;
    uint32_t baseRate_ = 0;
};

}  // namespace muxora
