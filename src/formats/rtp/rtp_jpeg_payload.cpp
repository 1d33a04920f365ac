#include "formats/rtp/rtp_jpeg_payload.h"

#include <cstring>

#include "ZTLMuxora.h"
#include "core/byte_io.h"

namespace muxora {

namespace {
constexpr uint32_t kMainHeaderSize = 8;
constexpr uint32_t kEndOfImage = 0xFFD9;
}  // namespace

uint32_t RtpJpegPayload::Take(const uint8_t* payload, uint32_t n, bool marker,
                              RtpVideoFrame* frame, bool* complete) {
    *complete = false;
    // RFC 2435 main header: type-specific, fragment offset (24 bits), type,
    // Q, width / 8, height / 8.
    if (n < kMainHeaderSize || frame->data() == nullptr) return MUXORA_E_PRECONDITION;
    uint32_t offset = GetU24BE(payload + 1);
    uint32_t q = payload[5];
    uint32_t width = payload[6] * 8u, height = payload[7] * 8u;
    if (width != 0 && height != 0) {
        width_ = width;
        height_ = height;
    } else if (width_ == 0 || height_ == 0) {
        return MUXORA_E_PRECONDITION;
    }
    const uint8_t* data = payload + kMainHeaderSize;
    uint32_t left = n - kMainHeaderSize;
    if (offset == 0) {
        uint8_t luma[kJpegTableSize], chroma[kJpegTableSize];
        if (q >= 128) {
            uint32_t rc = ReadTables(data, left);
            if (rc != MUXORA_OK) {
                frame->Clear();
                return rc;
            }
            std::memcpy(luma, luma_, sizeof luma);
            std::memcpy(chroma, chroma_, sizeof chroma);
        } else {
            ScaleJpegQuantTables(q, luma, chroma);
        }
        WriteJpegHeader(frame->data(), width_, height_, luma, chroma);
        frame->Restart(kJpegHeaderSize);
    } else if (frame->size() == 0) {
        return MUXORA_OK;  // a fragment whose frame start is missing
    }
    uint32_t rc = frame->Append(data, left);
    if (rc != MUXORA_OK || !marker) return rc;

    const uint32_t size = frame->size();
    if (size < 2 || GetU16BE(frame->data() + size - 2) != kEndOfImage) {
        frame->AppendMarker(kEndOfImage);
    }
    *complete = true;
    return MUXORA_OK;
}

// RFC 2435, 3.1.8: quantization table header of Q 128 to 255 at offset 0;
// a table length of 0 reuses the tables of an earlier frame.
uint32_t RtpJpegPayload::ReadTables(const uint8_t*& data, uint32_t& n) {
    ByteReader r(data, n);
    r.Skip(1);  // MBZ
    uint32_t precision = r.U8();
    uint32_t length = r.U16BE();
    const uint8_t* tables = r.Take(length);
    if (!r.ok()) return MUXORA_E_PRECONDITION;
    if (length == 0) {
        if (!tablesHeld_) return MUXORA_E_PRECONDITION;
    } else {
        // 8-bit tables only: one for luminance, the next (or the same) for chrominance.
        if ((precision & 3) != 0 || length < kJpegTableSize) return MUXORA_E_PRECONDITION;
        std::memcpy(luma_, tables, kJpegTableSize);
        const uint8_t* second = length >= 2 * kJpegTableSize ? tables + kJpegTableSize : tables;
        std::memcpy(chroma_, second, kJpegTableSize);
        tablesHeld_ = true;
    }
    data = r.cursor();
    n = static_cast<uint32_t>(r.remaining());
    return MUXORA_OK;
}

}  // namespace muxora
