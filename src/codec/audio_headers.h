// Audio frame headers: ADTS for AAC (ISO/IEC 13818-7, 6.2) and the MPEG
// audio frame header (ISO/IEC 11172-3, 2.4.1.3, with the lower rates of
// ISO/IEC 13818-3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace muxora
