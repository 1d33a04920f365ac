#include "core/transform_context.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/media_header.h"
#include "core/target_file.h"

namespace muxora {
namespace {

constexpr uint32_t kHeaderMediaInfo = 1;
constexpr uint32_t kHeaderLegacy = 0;
constexpr uint32_t kMaxIntervalMinutes = 35791;

// The transform whose output callback the current thread is running.
thread_local const TransformContext* tls_callbackOwner = nullptr;

}  // namespace

TransformContext::TransformContext(const StageTable& stages) : stages_(stages) {}

TransformContext::~TransformContext() {
    (void)Stop();
    TearDown();
}

uint32_t TransformContext::StoppedAnswer() const {
    return startedOnce_ ? MUXORA_E_STOP : MUXORA_E_PRECONDITION;
}

void TransformContext::TearDown() {
    if (parser_ != nullptr) parser_->SetTargetPacker(nullptr);
    delete parser_;
    parser_ = nullptr;
    delete packer_;
    packer_ = nullptr;
}

uint32_t TransformContext::BuildParser(const void* header, uint32_t targetType) {
    delete parser_;
    parser_ = nullptr;
    parser_ = stages_.makeParser(sourceFormat_, sourceVideoCodec_);
    if (parser_ == nullptr) return MUXORA_E_SUPPORT;
    uint32_t rc = parser_->Init();
    if (rc != MUXORA_OK) return rc;
    if (sourceFormat_ == SF_LEGACY && headerKind_ == kHeaderMediaInfo) {
        LegacyHeader legacy = LegacyFromMediaInfo(ReadMediaInfoHeader(header));
        return parser_->SetMediaInfo(&legacy, targetType);
    }
    return parser_->SetMediaInfo(header, targetType);
}

uint32_t TransformContext::BuildPacker(const void* header, uint32_t targetType,
                                       uint32_t packSize) {
    delete packer_;
    packer_ = nullptr;
    packer_ = stages_.makePacker(targetType);
    if (packer_ == nullptr) return MUXORA_E_SUPPORT;
    uint32_t rc = packer_->Init();
    if (rc != MUXORA_OK) return rc;
    if (headerKind_ == kHeaderLegacy) {
        MediaInfoHeader info = MediaInfoFromLegacy(ReadLegacyHeader(header), sourceFormat_);
        return packer_->SetMediaInfo(&info, packSize);
    }
    return packer_->SetMediaInfo(header, packSize);
}

uint32_t TransformContext::Create(const TransformParams* params) {
    if (params == nullptr) return MUXORA_E_PARA;
    TearDown();
    uint32_t rc = MUXORA_OK;
    const void* header = params->header;
    if (header == nullptr || params->headerLength != MUXORA_HEADER_SIZE) {
        rc = MUXORA_E_PARA;
    } else if (HasMagic(header, kMagicLegacyDevice)) {
        sourceFormat_ = SF_LEGACY;
        sourceVideoCodec_ = VC_H264;
        headerKind_ = kHeaderLegacy;
    } else if (HasMagic(header, kMagicLegacyMpeg4G711)) {
        sourceFormat_ = SF_LEGACY;
        sourceVideoCodec_ = VC_MPEG4;
        headerKind_ = kHeaderLegacy;
    } else if (HasMagic(header, kMagicMediaInfo)) {
        MediaInfoHeader info = ReadMediaInfoHeader(header);
        sourceFormat_ = info.systemFormat;
        sourceVideoCodec_ = info.videoCodec;
        headerKind_ = kHeaderMediaInfo;
    } else {
        rc = MUXORA_E_SUPPORT;
    }
    if (rc == MUXORA_OK) rc = BuildStages(header, *params);
    if (rc != MUXORA_OK) TearDown();
    return rc;
}

// A stage that lets std::bad_alloc or a raised result code out while it is
// built or initialised fails the create with that code.
uint32_t TransformContext::BuildStages(const void* header, const TransformParams& params) {
    try {
        uint32_t rc = BuildParser(header, params.targetType);
        if (rc == MUXORA_OK) rc = BuildPacker(header, params.targetType, params.packSize);
        if (rc != MUXORA_OK) return rc;
        return parser_ != nullptr ? parser_->SetTargetPacker(packer_) : MUXORA_E_PRECONDITION;
    } catch (const std::bad_alloc&) {
        return MUXORA_E_RESOURCE;
    } catch (uint32_t code) {
        return code != MUXORA_OK ? code : MUXORA_E_RESOURCE;
    }
}

uint32_t TransformContext::Start(const char* sourcePath, const char* targetPath) {
    if (parser_ == nullptr || packer_ == nullptr || state_ == STAGE_RUNNING) {
        return MUXORA_E_PRECONDITION;
    }
    state_ = STAGE_RUNNING;
    ForgetFaults();
    uint32_t rc = StartStages(sourcePath, targetPath);
    if (rc != MUXORA_OK) {
        AbandonStart();
        return rc;
    }
    startedOnce_ = 1;
    return MUXORA_OK;
}

uint32_t TransformContext::StartStages(const char* sourcePath, const char* targetPath) {
    if (targetPath != nullptr) {
        uint32_t rc = packer_->OpenTargetFile(targetPath);
        if (rc != MUXORA_OK) return rc;
        modeFlags_ |= MODE_TARGET_FILE;
    }
    packer_->Start(STAGE_RUNNING);
    if (sourcePath != nullptr) {
        uint32_t rc = parser_->OpenSourceFile(sourcePath);
        if (rc != MUXORA_OK) return rc;
        modeFlags_ |= MODE_SOURCE_FILE;
    }
    parser_->Start(STAGE_RUNNING);
    if (autoSwitch_ && (modeFlags_ & MODE_TARGET_FILE) && switchTimer_ == nullptr) {
        switchTimer_ = PeriodicTimerCreate(switchTimerPeriodMs_, OnSwitchTick, this);
        if (switchTimer_ == nullptr) return MUXORA_E_RESOURCE;
    }
    return MUXORA_OK;
}

// Undoes a start that failed half way: the stages are stopped (a reader
// thread ended, a target file closed), the transform is stopped as before
// the call, and the auto-switch setting stays for the next start.
void TransformContext::AbandonStart() {
    state_ = STAGE_STOPPED;
    (void)parser_->Stop();
    (void)packer_->Stop();
    modeFlags_ = 0;
}

uint32_t TransformContext::Stop() {
    if (packer_ == nullptr || parser_ == nullptr || state_ != STAGE_RUNNING) {
        return MUXORA_E_PRECONDITION;
    }
    // From inside our own callback the stages are in use (and in file mode
    // the reader thread would wait for itself).
    if (InOwnCallback()) return MUXORA_E_PRECONDITION;
    state_ = STAGE_STOPPED;
    if (switchTimer_ != nullptr) {
        PeriodicTimerDestroy(switchTimer_);
        switchTimer_ = nullptr;
        tickCount_ = 0;
    }
    // Every step is taken; the answer is the run's first failure.
    const uint32_t parserRc = parser_->Stop();
    const uint32_t packerRc = packer_->Stop();
    TakeSwitchFailure();
    uint32_t rc = writeFailure_;
    if (rc == MUXORA_OK) rc = parserRc;
    if (rc == MUXORA_OK) rc = packerRc;
    if (rc == MUXORA_OK) rc = switchFailedInRun_;
    ForgetFaults();
    autoSwitch_ = 0;
    modeFlags_ = 0;
    std::memset(&switchParams_, 0, sizeof switchParams_);
    return rc;
}

void TransformContext::ForgetFaults() {
    writeFailure_ = MUXORA_OK;
    switchFailedInRun_ = MUXORA_OK;
    timerSwitchFailure_ = MUXORA_OK;
}

// A switch the packer could not make, or one the timer asked for and was
// refused: told once by the next call, and again by Stop.
uint32_t TransformContext::TakeSwitchFailure() {
    uint32_t rc = packer_->TakeSwitchFailure();
    const uint32_t timer = timerSwitchFailure_.exchange(MUXORA_OK);
    if (rc == MUXORA_OK) rc = timer;
    if (rc != MUXORA_OK) switchFailedInRun_ = rc;
    return rc;
}

// A failed write sticks: every later call of the run answers it.
uint32_t TransformContext::TellFaults(uint32_t rc) {
    if (rc == MUXORA_E_FILE) writeFailure_ = rc;
    const uint32_t switchRc = TakeSwitchFailure();
    if (rc == MUXORA_OK) rc = writeFailure_;
    if (rc == MUXORA_OK) rc = switchRc;
    return rc;
}

uint32_t TransformContext::InputData(uint32_t dataType, const uint8_t* data, uint32_t length) {
    if (data == nullptr) return MUXORA_E_PARA;
    if (parser_ == nullptr) return MUXORA_E_PRECONDITION;
    if (state_ == STAGE_STOPPED) return StoppedAnswer();
    if (modeFlags_ & MODE_SOURCE_FILE) return MUXORA_E_PRECONDITION;
    // The callback runs inside the parser's InputData: feeding it again from
    // there would re-enter a parse that is half done.
    if (InOwnCallback()) return MUXORA_E_PRECONDITION;
    return TellFaults(parser_->InputData(dataType, data, length));
}

uint32_t TransformContext::ManualSwitch(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    if (packer_ == nullptr) return MUXORA_E_PRECONDITION;
    if (state_ == STAGE_STOPPED) return StoppedAnswer();
    if (!(modeFlags_ & MODE_TARGET_FILE)) return MUXORA_E_PRECONDITION;
    return packer_->SwitchTargetFile(path);
}

uint32_t TransformContext::AutoSwitch(const SwitchParams* params) {
    if (params == nullptr) return MUXORA_E_PARA;
    if (state_ == STAGE_RUNNING || autoSwitch_) return MUXORA_E_PRECONDITION;
    if (params->switchMode != MUXORA_SWITCH_MODE || params->nameMode != MUXORA_NAME_MODE) return MUXORA_E_PARA;
    if (params->intervalMinutes == 0 || params->intervalMinutes > kMaxIntervalMinutes) {
        return MUXORA_E_PARA;
    }
    // The prefix ends inside its field.
    if (strnlen(params->filePrefix, sizeof params->filePrefix) == sizeof params->filePrefix) {
        return MUXORA_E_PARA;
    }
    switchParams_ = *params;
    autoSwitch_ = 1;
    return MUXORA_OK;
}

uint32_t TransformContext::RegisterCallback(OutputDataCallback callback, MUXORA_USER user) {
    if (packer_ == nullptr) return MUXORA_E_PRECONDITION;
    // A registration the packer refuses changes nothing: the caller's
    // callback is taken over only once the packer has taken ours.
    OutputDataCallback previous;
    MUXORA_USER previousUser;
    {
        LockGuard guard(callbackLock_);
        previous = userCallback_;
        previousUser = userValue_;
        if (callback != nullptr) {
            userCallback_ = callback;
            userValue_ = user;
        }
    }
    const uint32_t rc = packer_->RegisterOutputCallback(callback ? OnOutput : nullptr,
                                                        reinterpret_cast<MUXORA_USER>(this));
    LockGuard guard(callbackLock_);
    if (rc != MUXORA_OK) {
        userCallback_ = previous;
        userValue_ = previousUser;
    } else if (callback == nullptr) {
        userCallback_ = nullptr;
        userValue_ = user;
    }
    return rc;
}

uint32_t TransformContext::GetPercent(uint32_t* percent) {
    if (percent == nullptr) return MUXORA_E_PARA;
    if (state_ == STAGE_STOPPED) return StoppedAnswer();
    if (modeFlags_ & MODE_SOURCE_FILE) return TellFaults(parser_->GetPercent(percent));
    *percent = 0xFFFFFFFFu;
    return MUXORA_E_PRECONDITION;
}

const TransformContext* TransformContext::CallbackOwner() { return tls_callbackOwner; }

void TransformContext::OnOutput(OutputData* output, MUXORA_USER self) {
    auto* context = reinterpret_cast<TransformContext*>(self);
    OutputDataCallback callback;
    MUXORA_USER user;
    {
        LockGuard guard(context->callbackLock_);
        callback = context->userCallback_;
        user = context->userValue_;
    }
    if (callback == nullptr) return;
    const TransformContext* outer = tls_callbackOwner;
    tls_callbackOwner = context;
    callback(output, user);
    tls_callbackOwner = outer;
}

void TransformContext::OnSwitchTick(void* self) {
    static_cast<TransformContext*>(self)->SwitchTick();
}

// Runs on the timer's thread, without the handle's lock.
void TransformContext::SwitchTick() {
    if (state_ == STAGE_STOPPED) return;
    const uint32_t ticks = ++tickCount_;
    if (ticks * kSwitchTickMs / 60000u < switchParams_.intervalMinutes) return;
    LocalTime now{};
    const bool haveTime = LocalTimeNow(&now);
    tickCount_ = 0;
    char path[kMaxSwitchPath];
    if (!TimedSwitchPath(switchParams_.filePrefix, haveTime ? &now : nullptr, path, sizeof path)) {
        return;
    }
    // Nobody waits for the tick's answer: a path that cannot be created is
    // told by the next call and by Stop.
    if (ManualSwitch(path) == MUXORA_E_FILE) timerSwitchFailure_ = MUXORA_E_FILE;
}

}  // namespace muxora
