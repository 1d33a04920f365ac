// The exported C functions: check the handle, take the slot's lock and call
// one operation of the slot's transform.
#include <new>

#include "ZTLMuxora.h"
#include "api/handle_table.h"

using muxora::HandleSlot;
using muxora::LockGuard;
using muxora::TransformContext;

namespace {

void StoreContext(HandleSlot& slot, TransformContext* context) {
    __atomic_store_n(&slot.context, context, __ATOMIC_RELEASE);
}

// True when the current thread runs the output callback of the slot's
// transform. Looked at before the lock: in file mode that thread is the
// reader thread, which Stop joins while it holds the lock.
bool InOwnCallback(const HandleSlot& slot) {
    const TransformContext* owner = TransformContext::CallbackOwner();
    return owner != nullptr && owner == __atomic_load_n(&slot.context, __ATOMIC_ACQUIRE);
}

// Enters the slot's lock. A thread inside the transform's own callback does
// not wait for a holder that is stopping the transform, since in file mode
// that holder waits for this very thread; false then. (In stream mode the
// callback's thread holds the lock already and enters at once.)
bool EnterSlot(HandleSlot& slot) {
    if (!InOwnCallback(slot)) {
        slot.lock.Enter();
        return true;
    }
    const TransformContext* context = TransformContext::CallbackOwner();
    while (!slot.lock.TryEnter()) {
        if (context->state() == muxora::STAGE_STOPPED) return false;
        muxora::ThreadSleepMs(1);
    }
    return true;
}

// Runs op on the handle's transform under the slot's lock. A target file
// that could not be written leaves the system's reason in errno.
template <typename Op>
uint32_t Forward(MUXORA_HANDLE handle, Op op) {
    HandleSlot* slot = muxora::SlotFromHandle(handle);
    if (slot == nullptr) return MUXORA_E_HANDLE;
    if (!EnterSlot(*slot)) return MUXORA_E_STOP;
    uint32_t rc = MUXORA_E_HANDLE;
    int cause = 0;
    if (slot->context != nullptr) {
        rc = op(*slot->context);
        if (rc == MUXORA_E_FILE) cause = slot->context->WriteFailureCause();
    }
    slot->lock.Leave();
    if (cause != 0) muxora::SetCallerErrno(cause);
    return rc;
}

}  // namespace

extern "C" {

MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_Create(MUXORA_HANDLE* handle, const TransformParams* params) {
    if (handle == nullptr) return MUXORA_E_PARA;
    HandleSlot* slots = muxora::HandleSlots();
    // A slot freed behind the pass while others were taken ahead of it is
    // found by the next pass: the table is full only when a whole pass
    // saw no slot freed.
    for (uint32_t freed = muxora::SlotsFreed();;) {
        for (uint32_t i = 0; i < muxora::kHandleSlotCount; ++i) {
            HandleSlot& slot = slots[i];
            if (!muxora::SlotLooksFree(slot)) continue;
            LockGuard guard(slot.lock);
            if (slot.context != nullptr) continue;
            auto* context = new (std::nothrow) TransformContext(muxora::StageTableForCreate());
            if (context == nullptr) return MUXORA_E_RESOURCE;
            uint32_t rc = context->Create(params);
            if (rc != MUXORA_OK) {
                delete context;
                return rc;
            }
            StoreContext(slot, context);
            *handle = &slot;
            return MUXORA_OK;
        }
        const uint32_t now = muxora::SlotsFreed();
        if (now == freed) return MUXORA_E_RESOURCE;
        freed = now;
    }
}

MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_Release(MUXORA_HANDLE handle) {
    HandleSlot* slot = muxora::SlotFromHandle(handle);
    if (slot == nullptr) return MUXORA_E_HANDLE;
    // From inside its own output callback the transform is in use.
    if (InOwnCallback(*slot)) return MUXORA_E_PRECONDITION;
    LockGuard guard(slot->lock);
    TransformContext* context = slot->context;
    if (context == nullptr) return MUXORA_E_HANDLE;
    // Stopped exactly as Stop does while the slot still names the
    // transform: the reader thread's callback, and the output the stop
    // hands on (an MP4 index), still belong to this handle, and the slot
    // is not free for a Create made from them. No output after that.
    (void)context->Stop();
    (void)context->RegisterCallback(nullptr, 0);
    StoreContext(*slot, nullptr);
    muxora::NoteSlotFreed();
    delete context;
    return MUXORA_OK;
}

MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_Start(MUXORA_HANDLE handle, const char* sourcePath,
                                     const char* targetPath) {
    return Forward(handle, [&](TransformContext& c) { return c.Start(sourcePath, targetPath); });
}

MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_Stop(MUXORA_HANDLE handle) {
    HandleSlot* slot = muxora::SlotFromHandle(handle);
    if (slot != nullptr && InOwnCallback(*slot)) return MUXORA_E_PRECONDITION;
    return Forward(handle, [](TransformContext& c) { return c.Stop(); });
}

MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_InputData(MUXORA_HANDLE handle, uint32_t dataType,
                                         const uint8_t* data, uint32_t length) {
    return Forward(handle,
                   [&](TransformContext& c) { return c.InputData(dataType, data, length); });
}

MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_GetOututData(MUXORA_HANDLE handle, uint32_t, uint32_t, uint32_t) {
    // Output is pushed through the callback; there is no pull interface.
    return Forward(handle, [](TransformContext&) { return MUXORA_E_SUPPORT; });
}

MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_AutoSwitch(MUXORA_HANDLE handle, const SwitchParams* params) {
    return Forward(handle, [&](TransformContext& c) { return c.AutoSwitch(params); });
}

MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_ManualSwitch(MUXORA_HANDLE handle, const char* targetPath) {
    return Forward(handle, [&](TransformContext& c) { return c.ManualSwitch(targetPath); });
}

MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_RegisterOutputDataCallBack(MUXORA_HANDLE handle,
                                                          OutputDataCallback callback,
                                                          MUXORA_USER user) {
    return Forward(handle, [&](TransformContext& c) { return c.RegisterCallback(callback, user); });
}

MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_RegisterOutputDataCallBackEx(MUXORA_HANDLE handle,
                                                            OutputDataCallback callback,
                                                            MUXORA_USER user) {
    return ZTL_MUXORA_RegisterOutputDataCallBack(handle, callback, user);
}

MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_GetTransPercent(MUXORA_HANDLE handle, uint32_t* percent) {
    uint32_t local = 0;
    uint32_t rc = Forward(handle, [&](TransformContext& c) { return c.GetPercent(&local); });
    if (rc != MUXORA_E_HANDLE && percent != nullptr) *percent = local;
    return rc;
}

MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_GetVersion(void) { return MUXORA_VERSION; }

}  // extern "C"
