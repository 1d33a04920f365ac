// The stream formats AVI ('strf') and ASF (a stream's type-specific data)
// carry: WAVEFORMATEX, with the MPEG1WAVEFORMAT fields for WAVE_FORMAT_MPEG,
// and BITMAPINFOHEADER; each written and read field by field, little-endian.
#pragma once

#include <cstdint>

#include "codec/codec_tags.h"
#include "core/byte_io.h"
#include "core/read_result.h"

namespace muxora {

constexpr uint32_t kWaveFormatSize = 16;       // WAVEFORMAT + wBitsPerSample, no cbSize
constexpr uint32_t kMpeg1WaveFormatSize = 40;  // WAVEFORMATEX (18) + 22
constexpr uint32_t kBitmapInfoHeaderSize = 40;

struct WaveFormat {
    uint32_t formatTag = 0;
    uint32_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint32_t blockAlign = 0;
    uint32_t bitsPerSample = 0;
    bool mpeg = false;  // cbSize 22 and the fields below follow
    uint32_t headLayer = 0;
    uint32_t headBitrate = 0;
    uint32_t headMode = 0;
    uint32_t headModeExt = 0;
    uint32_t headEmphasis = 0;
    uint32_t headFlags = 0;
    // WAVEFORMATEX (cbSize written) with these codec-specific bytes behind
    // it, when not `mpeg`: an AAC AudioSpecificConfig, MPEGLAYER3WAVEFORMAT's
    // fields. Read: points into the bytes read.
    bool extended = false;
    const uint8_t* extra = nullptr;
    uint32_t extraLength = 0;
};

struct BitmapInfoHeader {
    uint32_t size = kBitmapInfoHeaderSize;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t planes = 1;
    uint32_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};

// The 16 bytes up to wBitsPerSample; for `w.mpeg`, cbSize and the
// MPEG1WAVEFORMAT fields behind them (kMpeg1WaveFormatSize in all); for
// `w.extended`, cbSize and the extra bytes.
uint32_t WaveFormatSize(const WaveFormat& w);
void WriteWaveFormat(ByteWriter& out, const WaveFormat& w);
void WriteBitmapInfoHeader(ByteWriter& out, const BitmapInfoHeader& b);

// kResync when `data` is shorter than the structure.
ReadResult ReadWaveFormat(ByteReader data, WaveFormat* w);
ReadResult ReadBitmapInfoHeader(ByteReader data, BitmapInfoHeader* b);

}  // namespace muxora
