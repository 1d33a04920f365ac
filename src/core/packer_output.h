// The output side shared by the packers: a fixed output buffer whose records
// leave through the callback registration and the target file. A packer
// reserves room for each packet; when the buffer cannot take the next packet,
// what it holds leaves first as a record of the same data type, so a frame
// larger than the buffer leaves in several records whose bytes are those one
// large buffer would have given. The buffer's memory grows with use up to the
// capacity; records are cut by the capacity alone.
#pragma once

#include <cstdint>

#include "core/lazy_buffer.h"
#include "core/output_emitter.h"
#include "core/target_file.h"

namespace muxora {

class PackerOutput {
public:
    PackerOutput() = default;
    ~PackerOutput() { Free(); }
    PackerOutput(const PackerOutput&) = delete;
    PackerOutput& operator=(const PackerOutput&) = delete;

    // Frees an earlier buffer, then allocates the first part of `capacity`.
    bool Allocate(uint32_t capacity);
    void Free();
    bool allocated() const { return buffer_.allocated(); }
    uint32_t capacity() const { return buffer_.capacity(); }

    // Starts a record of `dataType` in the empty buffer.
    void Begin(uint32_t dataType);
    // Room for n contiguous bytes at the end of the record; what the buffer
    // holds leaves first when they do not fit. Null when n exceeds the
    // capacity. The room is valid until the next Reserve or Append. Up to
    // LazyBuffer::kFirstStep bytes (every packet the packers build) never
    // fail for want of memory: what is held leaves first.
    uint8_t* Reserve(uint32_t n);
    // Appends bytes, leaving the buffer as often as it fills.
    void Append(const uint8_t* data, uint32_t n);
    // The bytes of the record not yet emitted.
    uint8_t* data() { return buffer_.data(); }
    uint32_t size() const { return fill_; }
    // Gives back the last n reserved bytes that were not used.
    void Unreserve(uint32_t n) { fill_ = n > fill_ ? 0 : fill_ - n; }

    // Sends what the buffer holds (callback first, then file) and empties it.
    // Returns the first write failure of the record (MUXORA_E_FILE) and
    // clears it.
    uint32_t Finish();

    OutputEmitter& emitter() { return emitter_; }
    TargetFile& file() { return file_; }
    const TargetFile& file() const { return file_; }

private:
    void Emit();

    LazyBuffer buffer_;
    uint32_t fill_ = 0;
    uint32_t dataType_ = 0;
    uint32_t writeError_ = MUXORA_OK;
    OutputEmitter emitter_;
    TargetFile file_;
};

}  // namespace muxora
