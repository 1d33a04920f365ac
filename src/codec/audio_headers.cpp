/*
 * Translates audio frame headers to and from plain numbers and cuts a byte stream into timed
 * frames. AdtsFramer puts the bytes from WriteAdtsHeader in front of raw AAC; in the other
 * direction ReadAudioFrameHeader picks the ADTS or MPEG parser by codec, for TakeAudioFrameHeader
 * and for the splitter. The header readers fill a local struct and copy it out only on success, so
 * a false return leaves the caller's struct as it was. The splitter is driven by Push, then Next
 * until it returns false, then Push with whatever was not taken.
 */
#include "codec/audio_headers.h"

#include <cstring>
#include <new>

#include "ZTLMuxora.h"
#include "codec/bit_reader.h"
#include "core/byte_io.h"

namespace muxora {

namespace {

constexpr uint32_t kSamplingFrequencies[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000,  7350};
constexpr uint32_t kSamplingFrequencyCount =
    sizeof kSamplingFrequencies / sizeof kSamplingFrequencies[0];
constexpr uint32_t kDefaultFrequencyIndex = 8;  // 16000 Hz
// An explicit samplingFrequency outside these is no rate a target can take.
constexpr uint32_t kLowestExplicitRate = 1000;
constexpr uint32_t kHighestExplicitRate = 384000;

uint32_t SamplingFrequencyIndex(uint32_t rate) {
    for (uint32_t i = 0; i < kSamplingFrequencyCount; ++i) {
        if (kSamplingFrequencies[i] == rate) return i;
    }
    return kDefaultFrequencyIndex;
}

// bitrate_index to kbit/s: MPEG-1 layers I, II, III, then MPEG-2 layer I
// and layers II and III (ISO/IEC 11172-3 and 13818-3 tables).
constexpr uint16_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};
constexpr uint32_t kMpeg1Rates[3] = {44100, 48000, 32000};

}  // namespace

void WriteAdtsHeader(uint8_t* out, uint32_t payloadLength, uint32_t sampleRate,
                     uint32_t channels) {
    uint32_t total = payloadLength + kAdtsHeaderSize;
    uint32_t index = SamplingFrequencyIndex(sampleRate);
    PutU8(out + 0, 0xFF);
    PutU8(out + 1, 0xF9);  // MPEG-2, layer 0, no CRC
    // The profile bits 01 sit above the four index bits: 44100 Hz has index 4 and gives 0x50.
    PutU8(out + 2, (0x10 | index) << 2);  // AAC LC
    // The 13-bit frame length is split into 2, 8 and 3 bits over bytes 3 to 5. A 200-byte payload
    // makes a total of 207, split into 0, 25 and 7, and byte 5 becomes 0xFF.
    PutU8(out + 3, (channels << 6) | (total >> 11));
    PutU8(out + 4, total >> 3);
    PutU8(out + 5, (total << 5) | 0x1F);  // buffer fullness 0x7FF
    PutU8(out + 6, 0xFC);                 // one raw data block
}

uint32_t AdtsFramer::Frame(const uint8_t* raw, uint32_t length, uint32_t sampleRate,
                           uint32_t channels) {
    if (length > kMaxAdtsPayload) return MUXORA_E_PARA;  // frame_length has 13 bits
    if (buffer_.size() < length + kAdtsHeaderSize) {
        try {
            // The headroom covers the header and spares a reallocation when later frames are
            // slightly longer. If the resize throws, the previous frame and size_ are still
            // intact.
            buffer_.resize(length + 1024);
        } catch (const std::bad_alloc&) {
            return MUXORA_E_RESOURCE;
        }
    }
    WriteAdtsHeader(buffer_.data(), length, sampleRate, channels);
    // An empty frame may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (length != 0) std::memcpy(buffer_.data() + kAdtsHeaderSize, raw, length);
    size_ = length + kAdtsHeaderSize;
    return MUXORA_OK;
}

uint32_t AacAudioSpecificConfig(uint32_t sampleRate, uint32_t channels) {
    uint32_t index = 11;  // 8000 Hz
    for (uint32_t i = 0; i < 12; ++i) {
        // The table runs downwards, so the first entry not above the rate is the nearest one:
        // 40000 Hz takes 32000, index 5.
        if (kSamplingFrequencies[i] <= sampleRate) {
            index = i;
            break;
        }
    }
    uint32_t channelConfig = (channels >= 1 && channels <= 7) ? channels : 1;
    // Five bits of object type, four of index, four of channels, then three zero bits: 44100 Hz
    // stereo gives 0x1000 | 0x200 | 0x10 = 0x1210.
    return 2u << 11 | index << 7 | channelConfig << 3;  // AAC LC
}

bool ReadAdtsHeader(const uint8_t* p, size_t avail, AdtsHeader* out) {
    // The mask leaves out the MPEG version bit and the CRC bit, so a second byte of F0, F1, F8 or
    // F9 passes; the layer bits must be zero.
    if (avail < kAdtsHeaderSize || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;
    const uint32_t index = (p[2] >> 2) & 0x0F;
    if (index >= kSamplingFrequencyCount) return false;
    AdtsHeader h;
    h.headerLength = (p[1] & 1) ? kAdtsHeaderSize : kAdtsHeaderSize + 2;  // protection_absent
    h.frameLength = (uint32_t{p[3]} & 3) << 11 | uint32_t{p[4]} << 3 | p[5] >> 5;
    h.sampleRate = kSamplingFrequencies[index];
    h.channels = (p[2] & 1) << 2 | p[3] >> 6;
    // The low bits of byte 6 hold the number of raw data blocks less one, and the fixed count of
    // 1024 samples holds for one block only. A header with CRC needs two bytes more than the first
    // check asked for. The frame's body need not be in yet; the caller compares frameLength
    // itself.
    if ((p[6] & 3) != 0 || h.frameLength < h.headerLength || avail < h.headerLength) return false;
    *out = h;
    return true;
}

bool ReadMpegAudioHeader(const uint8_t* p, size_t avail, MpegAudioHeader* out) {
    if (avail < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const uint32_t version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const uint32_t layer = (p[1] >> 1) & 3;    // 3 layer I, 2 layer II, 1 layer III
    const uint32_t rateIndex = p[2] >> 4;
    const uint32_t frequencyIndex = (p[2] >> 2) & 3;
    if (version == 1 || layer == 0 || frequencyIndex == 3 || rateIndex == 0 || rateIndex == 15) {
        return false;
    }
    const bool mpeg1 = version == 3;
    // The layer bits count downwards, so for MPEG-1 layer I (3) gives row 0 and layer III (1)
    // gives row 2.
    const uint32_t table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    MpegAudioHeader h;
    h.bitRate = kBitRates[table][rateIndex] * 1000u;
    // MPEG-2 halves the MPEG-1 rates and MPEG-2.5 quarters them: 44100 becomes 22050 or 11025.
    h.sampleRate = kMpeg1Rates[frequencyIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    const uint32_t padding = (p[2] >> 1) & 1;
    h.layer = 4 - layer;
    h.samplesPerFrame = layer == 3 ? 384 : (layer == 1 && !mpeg1) ? 576 : 1152;
    if (layer == 3) {
        h.frameLength = (12 * h.bitRate / h.sampleRate + padding) * 4;
    } else {
        const uint32_t perFrame = (layer == 1 && !mpeg1) ? 72 : 144;  // layer III of MPEG-2
        // For example, MPEG-1 layer III with 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with
        // padding.
        h.frameLength = perFrame * h.bitRate / h.sampleRate + padding;
    }
    *out = h;
    return true;
}

bool ReadAudioFrameHeader(uint32_t audioCodec, const uint8_t* p, size_t avail,
                          AudioFrameHeader* out) {
    AudioFrameHeader h;
    if (audioCodec == AC_AAC) {
        AdtsHeader adts;
        if (!ReadAdtsHeader(p, avail, &adts)) return false;
        h.headerLength = adts.headerLength;
        h.frameLength = adts.frameLength;
        h.samples = adts.samples;
        h.sampleRate = adts.sampleRate;
        h.channels = adts.channels;
    } else if (audioCodec == AC_MPEG) {
        MpegAudioHeader mpeg;
        if (!ReadMpegAudioHeader(p, avail, &mpeg) || mpeg.frameLength < 4) return false;
        h.frameLength = mpeg.frameLength;
        h.samples = mpeg.samplesPerFrame;
        h.sampleRate = mpeg.sampleRate;
        h.channels = mpeg.channels;
        h.bitRate = mpeg.bitRate;
    } else {
        return false;
    }
    *out = h;
    return true;
}

bool TakeAudioFrameHeader(const uint8_t* frame, size_t avail, MediaInfoHeader* header) {
    AudioFrameHeader h;
    if (!ReadAudioFrameHeader(header->audioCodec, frame, avail, &h)) return false;
    header->audioSampleRate = h.sampleRate;
    header->audioChannels = static_cast<uint8_t>(h.channels);
    // ADTS yields no bit rate, so for AAC the value already in the header stays.
    if (h.bitRate != 0) header->audioBitRate = h.bitRate;
    return true;
}

bool ReadAudioSpecificConfig(const uint8_t* p, size_t length, AudioSpecificConfig* out) {
    BitReader bits(p, length);
    AudioSpecificConfig c;
    c.objectType = bits.ReadBits(5);
    if (c.objectType == 31) c.objectType = 32 + bits.ReadBits(6);  // audioObjectTypeExt
    const uint32_t index = bits.ReadBits(4);
    if (index == 0x0F) {
        c.sampleRate = bits.ReadBits(24);
        if (c.sampleRate < kLowestExplicitRate || c.sampleRate > kHighestExplicitRate) {
            // Zero sends an unusable explicit rate to the same rejection below as the reserved
            // indexes 13 and 14, which leave the rate at its initial zero.
            c.sampleRate = 0;
        }
    } else if (index < kSamplingFrequencyCount) {
        c.sampleRate = kSamplingFrequencies[index];
    }
    c.channels = bits.ReadBits(4);
    if (bits.overrun() || c.objectType == 0 || c.sampleRate == 0) return false;
    *out = c;
    return true;
}

void AudioFrameSplitter::Reset(uint32_t audioCodec) {
    fill_ = read_ = 0;
    codec_ = audioCodec;
    timePending_ = false;
    timed_ = false;
    samplesSinceBase_ = 0;
    // Zero means that no frame has been handed out yet; Next then takes the rate from the first
    // one. timeAt_ and pendingTime45k_ need no reset, as timePending_ guards them.
    baseRate_ = 0;
}

void AudioFrameSplitter::Compact() {
    if (read_ == 0) return;
    // This moves the bytes that an earlier Frame points to, which is why a frame is lent only
    // until the next Push. timeAt_ is a buffer offset and has to move along.
    std::memmove(buffer_, buffer_ + read_, fill_ - read_);
    fill_ -= read_;
    timeAt_ = timeAt_ > read_ ? timeAt_ - read_ : 0;
    read_ = 0;
}

uint32_t AudioFrameSplitter::Push(const uint8_t* data, uint32_t length, bool hasTime,
                                  uint32_t time45k) {
    Compact();
    if (hasTime) {
        // A time whose piece began no frame goes with the next one.
        timePending_ = true;
        // Must follow Compact, since it marks where this piece's first byte will land. With 300
        // bytes of an unfinished frame held, timeAt_ is 300: that frame starts at 0 and keeps the
        // old clock, and the next one takes the new time.
        timeAt_ = fill_;
        pendingTime45k_ = time45k;
    }
    // Comparing with the room left avoids the sum fill_ + length, which could wrap.
    const uint32_t n = length < kCapacity - fill_ ? length : kCapacity - fill_;
    if (n != 0) std::memcpy(buffer_ + fill_, data, n);
    fill_ += n;
    return n;
}

bool AudioFrameSplitter::Next(Frame* out) {
    AudioFrameHeader h;
    for (;;) {
        const uint32_t avail = fill_ - read_;
        if (avail < 4) return false;
        if (ReadAudioFrameHeader(codec_, buffer_ + read_, avail, &h) &&
            h.frameLength >= h.headerLength) {
            break;
        }
        if (avail < kAdtsHeaderSize && buffer_[read_] == 0xFF) return false;  // a header cut short
        // No frame here: on to the next byte that may begin one.
        const void* sync = std::memchr(buffer_ + read_ + 1, 0xFF, avail - 1);
        // Searching from the byte after read_ guarantees progress. With no 0xFF left everything is
        // dropped, and the loop ends on its first check.
        read_ = sync != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(sync) - buffer_)
                                : fill_;
    }
    // This comes before the times are touched, so an incomplete frame is parsed again after the
    // next Push with its pending time still waiting.
    if (h.frameLength > fill_ - read_) return false;  // the buffer holds the longest frame
    if (timePending_ && read_ >= timeAt_) {
        timePending_ = false;
        timed_ = true;
        base45k_ = pendingTime45k_;
        samplesSinceBase_ = 0;
        baseRate_ = h.sampleRate;
    } else if (h.sampleRate != baseRate_ && baseRate_ != 0) {
        // A new rate counts on from the time reached.
        base45k_ += static_cast<uint32_t>(samplesSinceBase_ * 45000 / baseRate_);
        samplesSinceBase_ = 0;
        baseRate_ = h.sampleRate;
    } else if (baseRate_ == 0) {
        baseRate_ = h.sampleRate;
    }
    out->data = buffer_ + read_ + h.headerLength;
    out->length = h.frameLength - h.headerLength;
    // Counting from the base instead of adding rounded steps keeps the error below one tick: at
    // 44100 Hz, ten AAC frames make 10448 ticks, where ten steps of 1044 would make 10440.
    // baseRate_ is nonzero here, because one of the branches above has set it or it was set
    // before.
    out->time45k = base45k_ + static_cast<uint32_t>(samplesSinceBase_ * 45000 / baseRate_);
    out->timed = timed_;
    out->header = h;
    samplesSinceBase_ += h.samples;
    read_ += h.frameLength;
    return true;
}

}  // namespace muxora
