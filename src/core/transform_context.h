// The object behind one handle: recognises the source header, builds and
// connects one parser and one packer, and drives them through a small state
// machine. Every operation runs under the handle's lock, except the switch
// timer's tick, which runs on the timer's own thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZTLMuxora.h"
#include "core/platform/platform.h"
#include "core/stage.h"
#include "core/stage_table.h"

namespace muxora {

class TransformContext {
public:
    explicit TransformContext(const StageTable& stages = DefaultStageTable());
    virtual ~TransformContext();
    TransformContext(const TransformContext&) = delete;
    TransformContext& operator=(const TransformContext&) = delete;

    uint32_t Create(const TransformParams* params);
    // A start that fails leaves the transform as it was before the call.
    uint32_t Start(const char* sourcePath, const char* targetPath);
    uint32_t Stop();
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length);
    uint32_t ManualSwitch(const char* path);
    uint32_t AutoSwitch(const SwitchParams* params);
    uint32_t RegisterCallback(OutputDataCallback callback, MUXORA_USER user);
    uint32_t GetPercent(uint32_t* percent);

    // True on a thread that is inside this transform's output callback.
    bool InOwnCallback() const { return CallbackOwner() == this; }
    // The transform whose output callback the current thread runs, or null.
    // Compared with a slot's context before its lock is taken: a reader
    // thread's callback must not wait for the lock that Stop holds while it
    // joins that very thread.
    static const TransformContext* CallbackOwner();

    // One tick of the switch timer; the timer calls it every kSwitchTickMs
    // on its own thread. Tests call it directly to count ticks.
    void SwitchTick();
    uint32_t tickCount() const { return tickCount_.load(); }
    // The period of the switch timer of the next Start (kSwitchTickMs
    // unless a test drives it faster; the cut still comes after
    // 120 ticks a minute).
    void SetSwitchTimerPeriod(uint32_t periodMs) { switchTimerPeriodMs_ = periodMs; }

    // The system's reason (an errno value) for the failed write of the
    // target file that a MUXORA_E_FILE answer tells; 0 when none is known.
    int WriteFailureCause() const { return packer_ != nullptr ? packer_->WriteFailureCause() : 0; }

    SourceParser* parser() const { return parser_; }
    TargetPacker* packer() const { return packer_; }
    uint32_t state() const { return state_.load(); }

    static constexpr uint32_t kSwitchTickMs = 500;

private:
    enum ModeFlag : uint32_t { MODE_TARGET_FILE = 1u, MODE_SOURCE_FILE = 2u };

    uint32_t StoppedAnswer() const;
    uint32_t BuildStages(const void* header, const TransformParams& params);
    uint32_t BuildParser(const void* header, uint32_t targetType);
    uint32_t BuildPacker(const void* header, uint32_t targetType, uint32_t packSize);
    uint32_t StartStages(const char* sourcePath, const char* targetPath);
    void AbandonStart();
    void TearDown();
    void ForgetFaults();
    uint32_t TakeSwitchFailure();
    uint32_t TellFaults(uint32_t rc);
    static void OnSwitchTick(void* self);
    static void OnOutput(OutputData* output, MUXORA_USER self);

    const StageTable& stages_;
    uint32_t sourceFormat_ = 0;
    uint32_t sourceVideoCodec_ = 0;
    SourceParser* parser_ = nullptr;
    TargetPacker* packer_ = nullptr;
    std::atomic<uint32_t> state_{STAGE_STOPPED};
    SwitchParams switchParams_{};
    uint32_t headerKind_ = 0;
    uint32_t autoSwitch_ = 0;
    PeriodicTimer* switchTimer_ = nullptr;
    std::atomic<uint32_t> tickCount_{0};
    uint32_t switchTimerPeriodMs_ = kSwitchTickMs;
    uint32_t modeFlags_ = 0;
    uint32_t startedOnce_ = 0;
    // Faults of the current run: a failed write (answered until Stop), a
    // switch that failed (answered again by Stop), and the failure of a
    // switch the timer asked for, not yet told.
    uint32_t writeFailure_ = MUXORA_OK;
    uint32_t switchFailedInRun_ = MUXORA_OK;
    std::atomic<uint32_t> timerSwitchFailure_{MUXORA_OK};

    // The caller's callback, reached through OnOutput so that the context
    // knows when a thread is inside it.
    Lock callbackLock_;
    OutputDataCallback userCallback_ = nullptr;
    MUXORA_USER userValue_ = 0;
};

}  // namespace muxora
