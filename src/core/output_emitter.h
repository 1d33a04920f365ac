// The callback registrations every packer keeps, and the emit rule: output
// goes to the selected registration only, and before the first data record
// that reaches a callback (after construction and after each ResetHeader)
// the packer's header record goes out once.
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"
#include "core/platform/platform.h"

namespace muxora {

class OutputEmitter {
public:
    // The first registration: stored, selected, and the second cleared.
    void Register(OutputDataCallback callback, MUXORA_USER user);
    // The second registration: stored, and the first cleared.
    void SetSecond(OutputDataCallback callback, MUXORA_USER user);

    // The record sent before the first data record; null sends none.
    // The bytes must outlive the emitter's use of them (the packer's copy).
    void SetHeaderRecord(const uint8_t* header, uint32_t length);
    // The header record goes out again before the next data record.
    void ResetHeader() { headerSent_ = false; }
    bool headerSent() const { return headerSent_; }

    bool HasCallback();
    // Sends one data record (preceded by the header record when due).
    void Emit(const uint8_t* data, uint32_t length, uint32_t dataType);
    // Sends the header record now if it is still due (and a callback exists).
    void EmitHeaderIfDue();

private:
    struct Registration {
        OutputDataCallback callback = nullptr;
        MUXORA_USER user = 0;
    };
    Registration Selected();
    static void Call(const Registration& r, const uint8_t* data, uint32_t length,
                     uint32_t dataType);

    Lock lock_;  // hands a registration over whole to the emitting thread
    Registration first_;
    Registration second_;
    bool firstSelected_ = true;
    const uint8_t* header_ = nullptr;
    uint32_t headerLength_ = 0;
    bool headerSent_ = false;
};

}  // namespace muxora
