/*
 * Gathers packet bytes in one buffer and sends them out as records, to the emitter first and then
 * to the file. Begin sets the data type, Reserve and Append add bytes and call Emit when room runs
 * out, and Finish sends the rest. A write failure in an early record stays in writeError_ until
 * Finish returns it.
 */
#include "core/packer_output.h"

#include <cstring>

namespace muxora {

bool PackerOutput::Allocate(uint32_t capacity) {
    fill_ = 0;
    return buffer_.Allocate(capacity);
}

void PackerOutput::Free() {
    buffer_.Free();
    fill_ = 0;
}

void PackerOutput::Begin(uint32_t dataType) {
    fill_ = 0;
    dataType_ = dataType;
}

void PackerOutput::Emit() {
    if (fill_ == 0) return;
    emitter_.Emit(buffer_.data(), fill_, dataType_);
    uint32_t rc = file_.Write(buffer_.data(), fill_);
    if (writeError_ == MUXORA_OK) writeError_ = rc;
    fill_ = 0;
}

uint8_t* PackerOutput::Reserve(uint32_t n) {
    if (!buffer_.allocated() || n > capacity()) return nullptr;
    // Subtracting keeps fill_ + n from wrapping: with capacity 100 and fill_ 90, n = 20 exceeds
    // 10, so the 90 bytes leave first.
    if (n > capacity() - fill_) Emit();
    if (!buffer_.Reserve(fill_ + n, fill_)) {
        Emit();  // memory refused: what is held leaves now
        if (!buffer_.Reserve(n, 0)) return nullptr;
    }
    uint8_t* p = buffer_.data() + fill_;
    fill_ += n;
    return p;
}

void PackerOutput::Append(const uint8_t* data, uint32_t n) {
    if (!buffer_.allocated()) return;
    while (n > 0) {
        if (fill_ == capacity()) Emit();
        uint32_t part = capacity() - fill_ < n ? capacity() - fill_ : n;
        if (!buffer_.Reserve(fill_ + part, fill_)) {
            if (fill_ == buffer_.held()) Emit();  // memory refused: what is held leaves now
            if (part > buffer_.held() - fill_) part = buffer_.held() - fill_;
        }
        std::memcpy(buffer_.data() + fill_, data, part);
        fill_ += part;
        data += part;
        n -= part;
    }
}

uint32_t PackerOutput::Finish() {
    Emit();
    uint32_t rc = writeError_;
    writeError_ = MUXORA_OK;
    return rc;
}

}  // namespace muxora
