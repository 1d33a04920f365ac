/*
 * Collects a video frame from packet payloads in one allocation: room in front for a configuration
 * record, the frame itself, and space for a closing marker. Init must succeed before anything is
 * appended.
 */
#include "formats/rtp/rtp_video_frame.h"

#include <cstring>

#include "ZTLMuxora.h"
#include "core/byte_io.h"
#include "core/platform/platform.h"

namespace muxora {

namespace {
// Lies beyond kCapacity, so a marker still fits behind a full frame and AppendMarker needs no
// bounds check.
constexpr uint32_t kMarkerRoom = 2;
}  // namespace

RtpVideoFrame::~RtpVideoFrame() { Release(); }

uint32_t RtpVideoFrame::Init() {
    Release();
    allocation_ = static_cast<uint8_t*>(AlignedAlloc(kFrontRoom + kCapacity + kMarkerRoom, 64));
    if (allocation_ == nullptr) return MUXORA_E_RESOURCE;
    frame_ = allocation_ + kFrontRoom;
    return MUXORA_OK;
}

void RtpVideoFrame::Release() {
    AlignedFree(allocation_);
    allocation_ = frame_ = nullptr;
    size_ = 0;
}

uint32_t RtpVideoFrame::Append(const uint8_t* bytes, uint32_t n) {
    if (frame_ == nullptr) return MUXORA_E_PRECONDITION;
    // Compared by subtraction so that a huge n can't wrap the sum.
    if (n > kCapacity - size_) {
        Clear();
        discarding = true;
        return MUXORA_E_OVERFLOW;
    }
    std::memcpy(frame_ + size_, bytes, n);
    size_ += n;
    return MUXORA_OK;
}

uint32_t RtpVideoFrame::AppendPacket(const uint8_t* bytes, uint32_t n, bool wholeUnits) {
    if (!wholeUnits) {
        wholeSize_ = 0;
        wholeKind_ = KIND_NONE;
        Break();
    }
    uint32_t rc = Append(bytes, n);
    // Marked only once the bytes are in, so a refused packet isn't counted.
    if (rc == MUXORA_OK) MarkWhole();
    return rc;
}

void RtpVideoFrame::AppendMarker(uint32_t marker) {
    PutU16BE(frame_ + size_, marker);
    size_ += kMarkerRoom;
}

}  // namespace muxora
