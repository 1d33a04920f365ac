#include "core/packer_output.h"

#include <cstring>

#include "core/platform/platform.h"

namespace muxora {

bool PackerOutput::Allocate(uint32_t capacity) {
    Free();
    buffer_ = static_cast<uint8_t*>(AlignedAlloc(capacity, 64));
    if (buffer_ == nullptr) return false;
    capacity_ = capacity;
    return true;
}

void PackerOutput::Free() {
    AlignedFree(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
    fill_ = 0;
}

void PackerOutput::Begin(uint32_t dataType) {
    fill_ = 0;
    dataType_ = dataType;
}

void PackerOutput::Emit() {
    if (fill_ == 0) return;
    emitter_.Emit(buffer_, fill_, dataType_);
    uint32_t rc = file_.Write(buffer_, fill_);
    if (writeError_ == MUXORA_OK) writeError_ = rc;
    fill_ = 0;
}

uint8_t* PackerOutput::Reserve(uint32_t n) {
    if (buffer_ == nullptr || n > capacity_) return nullptr;
    if (n > capacity_ - fill_) Emit();
    uint8_t* p = buffer_ + fill_;
    fill_ += n;
    return p;
}

void PackerOutput::Append(const uint8_t* data, uint32_t n) {
    if (buffer_ == nullptr) return;
    while (n > 0) {
        if (fill_ == capacity_) Emit();
        uint32_t part = capacity_ - fill_ < n ? capacity_ - fill_ : n;
        std::memcpy(buffer_ + fill_, data, part);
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
