/*
 * Turns the two format structures into little-endian bytes and back. Writer and reader walk the
 * fields in the same order, so a change to one needs the same change in the other, and in
 * WaveFormatSize. The writers return nothing: an overrun shows only in the ByteWriter's ok(). The
 * readers take their ByteReader by value, so the caller's position stays where it was.
 */
#include "codec/stream_formats.h"

namespace muxora {

constexpr uint32_t kWaveFormatExSize = kWaveFormatSize + 2;  // cbSize

// Must equal what WriteWaveFormat puts out: 16 bytes plain, 18 + 2 = 20 for two extra bytes, 40
// for `mpeg`, which wins over `extended`.
uint32_t WaveFormatSize(const WaveFormat& w) {
    if (w.mpeg) return kMpeg1WaveFormatSize;
    return w.extended ? kWaveFormatExSize + w.extraLength : kWaveFormatSize;
}

void WriteWaveFormat(ByteWriter& out, const WaveFormat& w) {
    out.U16LE(w.formatTag);
    out.U16LE(w.channels);
    out.U32LE(w.samplesPerSec);
    out.U32LE(w.avgBytesPerSec);
    out.U16LE(w.blockAlign);
    out.U16LE(w.bitsPerSample);
    if (!w.mpeg) {
        if (!w.extended) return;
        out.U16LE(w.extraLength);  // cbSize
        out.Bytes(w.extra, w.extraLength);
        return;
    }
    // 40 - 18 = 22, the bytes from headLayer through the two PTS words.
    out.U16LE(kMpeg1WaveFormatSize - 18);  // cbSize
    out.U16LE(w.headLayer);
    out.U32LE(w.headBitrate);
    out.U16LE(w.headMode);
    out.U16LE(w.headModeExt);
    out.U16LE(w.headEmphasis);
    out.U16LE(w.headFlags);
    out.U32LE(0);  // dwPTSLow
    out.U32LE(0);  // dwPTSHigh
}

void WriteBitmapInfoHeader(ByteWriter& out, const BitmapInfoHeader& b) {
    out.U32LE(b.size);
    out.U32LE(static_cast<uint32_t>(b.width));
    // The cast keeps the sign bits: -480 goes out as 0xFFFFFE20 and reads back as -480.
    out.U32LE(static_cast<uint32_t>(b.height));
    out.U16LE(b.planes);
    out.U16LE(b.bitCount);
    out.U32LE(b.compression);
    out.U32LE(b.sizeImage);
    out.U32LE(static_cast<uint32_t>(b.xPelsPerMeter));
    out.U32LE(static_cast<uint32_t>(b.yPelsPerMeter));
    out.U32LE(b.clrUsed);
    out.U32LE(b.clrImportant);
}

// Fields the data lacks keep their old values, so `w` should come in freshly constructed.
ReadResult ReadWaveFormat(ByteReader data, WaveFormat* w) {
    if (data.remaining() < kWaveFormatSize) return ReadResult::kResync;
    w->formatTag = data.U16LE();
    w->channels = data.U16LE();
    w->samplesPerSec = data.U32LE();
    w->avgBytesPerSec = data.U32LE();
    w->blockAlign = data.U16LE();
    w->bitsPerSample = data.U16LE();
    // Needs 24 more bytes, cbSize and its 22; a shorter MPEG format is read as a plain or extended
    // one.
    w->mpeg = w->formatTag == WAVE_FORMAT_MPEG && data.remaining() >= kMpeg1WaveFormatSize - kWaveFormatSize;
    if (w->mpeg) {
        data.Skip(2);  // cbSize
        w->headLayer = data.U16LE();
        w->headBitrate = data.U32LE();
        w->headMode = data.U16LE();
        w->headModeExt = data.U16LE();
        w->headEmphasis = data.U16LE();
        w->headFlags = data.U16LE();
    } else if (data.remaining() >= 2) {
        w->extended = true;
        uint32_t size = data.U16LE();
        // A cbSize past the structure's end keeps what is there.
        w->extraLength = static_cast<uint32_t>(size < data.remaining() ? size : data.remaining());
        w->extra = data.Take(w->extraLength);
    }
    return ReadResult::Check(data.ok());
}

ReadResult ReadBitmapInfoHeader(ByteReader data, BitmapInfoHeader* b) {
    if (data.remaining() < kBitmapInfoHeaderSize) return ReadResult::kResync;
    // Kept as stored; bytes past the first 40 are left unread.
    b->size = data.U32LE();
    b->width = static_cast<int32_t>(data.U32LE());
    b->height = static_cast<int32_t>(data.U32LE());
    b->planes = data.U16LE();
    b->bitCount = data.U16LE();
    b->compression = data.U32LE();
    b->sizeImage = data.U32LE();
    b->xPelsPerMeter = static_cast<int32_t>(data.U32LE());
    b->yPelsPerMeter = static_cast<int32_t>(data.U32LE());
    b->clrUsed = data.U32LE();
    b->clrImportant = data.U32LE();
    return ReadResult::Check(data.ok());
}

}  // namespace muxora
