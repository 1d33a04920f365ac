/*
 * Delivers records to the selected one of two callbacks, with the header record ahead of the data.
 * Each send copies the registration under lock_ and calls it after the lock is released, so a
 * callback may register another without deadlock.
 */
#include "core/output_emitter.h"

namespace muxora {

void OutputEmitter::Register(OutputDataCallback callback, MUXORA_USER user) {
    LockGuard guard(lock_);
    first_ = {callback, user};
    second_ = {};
    firstSelected_ = true;
}

void OutputEmitter::SetSecond(OutputDataCallback callback, MUXORA_USER user) {
    LockGuard guard(lock_);
    second_ = {callback, user};
    first_ = {};
    firstSelected_ = false;
}

void OutputEmitter::SetHeaderRecord(const uint8_t* header, uint32_t length) {
    header_ = header;
    headerLength_ = header ? length : 0;
}

OutputEmitter::Registration OutputEmitter::Selected() {
    LockGuard guard(lock_);
    return firstSelected_ ? first_ : second_;
}

bool OutputEmitter::HasCallback() { return Selected().callback != nullptr; }

void OutputEmitter::Call(const Registration& r, const uint8_t* data, uint32_t length,
                         uint32_t dataType) {
    OutputData record{data, length, dataType};
    r.callback(&record, r.user);
}

void OutputEmitter::EmitHeaderIfDue() {
    Registration r = Selected();
    if (r.callback == nullptr || headerSent_) return;
    // Marked before the call, so a callback that emits again does not repeat the header. It is
    // marked even when no header is set; one set later then waits for ResetHeader.
    headerSent_ = true;
    if (header_ != nullptr) Call(r, header_, headerLength_, OUTPUT_HEADER);
}

void OutputEmitter::Emit(const uint8_t* data, uint32_t length, uint32_t dataType) {
    Registration r = Selected();
    // Without a callback the record is dropped and the header stays due.
    if (r.callback == nullptr) return;
    if (!headerSent_) {
        headerSent_ = true;
        if (header_ != nullptr) Call(r, header_, headerLength_, OUTPUT_HEADER);
    }
    Call(r, data, length, dataType);
}

}  // namespace muxora
