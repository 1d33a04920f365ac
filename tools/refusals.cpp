/*
 * Wraps a stage table so that refused frames are counted by frame type and result code and can be
 * described in words. CountingRefusals keeps the caller's table and tally in globals, because the
 * table's entries are plain functions that carry no context. The packers made through the new
 * table pass every call on unchanged and report the result of each input frame to the tally. The
 * inner table must stay alive while stages are being made, and the tally as long as the packers
 * are in use.
 */
#include "refusals.h"

#include "tool_common.h"

namespace muxora::tool {

namespace {

// Indexed by frame type, so the order matters. Slot 0 also takes frames that came without info and
// types out of range.
const char* const kTypeNames[] = {"other", "I", "P", "B", "audio", "private"};

const char* Reason(uint32_t rc) {
    switch (rc) {
        case MUXORA_E_SUPPORT: return "the target format cannot hold them";
        case MUXORA_E_OVERFLOW: return "larger than the target takes";
        case MUXORA_E_PRECONDITION: return "the target cannot place them";
        default: return "refused as malformed";
    }
}

// Hands every call on; counts the frames refused.
class CountingPacker final : public TargetPacker {
public:
    // Takes over the inner packer and deletes it in the destructor; the tally is only borrowed.
    CountingPacker(TargetPacker* inner, RefusalTally* tally) : inner_(inner), tally_(tally) {}
    ~CountingPacker() override { delete inner_; }

    uint32_t Init() override { return inner_->Init(); }
    uint32_t Release() override { return inner_->Release(); }
    uint32_t SetMediaInfo(const void* header, uint32_t packSize) override {
        return inner_->SetMediaInfo(header, packSize);
    }
    uint32_t OpenTargetFile(const char* path) override { return inner_->OpenTargetFile(path); }
    uint32_t SwitchTargetFile(const char* path) override { return inner_->SwitchTargetFile(path); }
    // Goes through the other input method with null codes, so there is one place that counts and
    // no frame is counted twice.
    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override {
        return InputFrameWithCodes(data, length, info, nullptr);
    }
    uint32_t InputFrameWithCodes(const uint8_t* data, uint32_t length, FrameInfo* info,
                                 const StartCodeRecord* codes) override {
        // Read before the call, because the inner packer gets a pointer through which it could
        // change the type.
        const uint32_t type = info != nullptr ? info->frameType : 0;
        const uint32_t rc = inner_->InputFrameWithCodes(data, length, info, codes);
        tally_->Add(type, rc);
        return rc;
    }
    uint32_t Stop() override { return inner_->Stop(); }
    uint32_t SetOutputCallback(OutputDataCallback callback, MUXORA_USER user) override {
        return inner_->SetOutputCallback(callback, user);
    }
    uint32_t RegisterOutputCallback(OutputDataCallback callback, MUXORA_USER user) override {
        return inner_->RegisterOutputCallback(callback, user);
    }
    uint32_t Start(uint32_t state) override { return inner_->Start(state); }
    uint32_t UpdateMediaInfo(const void* header) override { return inner_->UpdateMediaInfo(header); }

private:
    TargetPacker* inner_;
    RefusalTally* tally_;
};

const StageTable* g_inner = nullptr;
RefusalTally* g_tally = nullptr;
// Static, so the reference CountingRefusals returns stays valid. A second call overwrites it,
// while packers already made keep their tally.
StageTable g_counting{};

SourceParser* MakeParser(uint32_t sourceFormat, uint32_t videoCodec) {
    return g_inner->makeParser(sourceFormat, videoCodec);
}

TargetPacker* MakePacker(uint32_t targetType) {
    TargetPacker* inner = g_inner->makePacker(targetType);
    if (inner == nullptr) return nullptr;
    // If the wrapper cannot be allocated, nobody owns the inner packer yet, so it is deleted here
    // before the exception goes on.
    try {
        return new CountingPacker(inner, g_tally);
    } catch (...) {
        delete inner;
        throw;
    }
}

}  // namespace

// Before C++17 a static constexpr array that is indexed at run time needs this definition outside
// the class.
constexpr uint32_t RefusalTally::kCodes[];

// Gets every result and ignores codes that are not in kCodes. The counters are independent of each
// other, so relaxed order is enough.
void RefusalTally::Add(uint32_t frameType, uint32_t rc) {
    for (uint32_t c = 0; c < kCodeCount; ++c) {
        if (kCodes[c] != rc) continue;
        counts_[frameType < kTypes ? frameType : 0][c].fetch_add(1, std::memory_order_relaxed);
        return;
    }
}

bool RefusalTally::empty() const {
    for (const auto& type : counts_) {
        for (const auto& n : type) {
            if (n.load(std::memory_order_relaxed) != 0) return false;
        }
    }
    return true;
}

// Lists the counts above zero by type, then by code. Three B frames refused with MUXORA_E_OVERFLOW
// give "3 B frames (", the code's name and ": larger than the target takes)".
std::string RefusalTally::Describe() const {
    std::string text;
    for (uint32_t t = 0; t < kTypes; ++t) {
        for (uint32_t c = 0; c < kCodeCount; ++c) {
            const uint64_t n = counts_[t][c].load(std::memory_order_relaxed);
            if (n == 0) continue;
            text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + kTypeNames[t] +
                    (n == 1 ? " frame (" : " frames (") + ResultName(kCodes[c]) + ": " + Reason(kCodes[c]) +
                    ")";
        }
    }
    return text;
}

const StageTable& CountingRefusals(const StageTable& inner, RefusalTally* tally) {
    g_inner = &inner;
    g_tally = tally;
    g_counting = StageTable{MakeParser, MakePacker, inner.probes};
    return g_counting;
}

}  // namespace muxora::tool
