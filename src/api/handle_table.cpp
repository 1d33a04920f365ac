/*
 * Keeps the static array of slots whose addresses serve as handles, plus two atomics that threads
 * use without a common lock: the stage table for new transforms and a running count of freed
 * slots. Create compares that count from before and after a pass over the array, so only a change
 * in it matters.
 */
#include "api/handle_table.h"

#include <atomic>

namespace muxora {
namespace {

HandleSlot g_slots[kHandleSlotCount];
std::atomic<const StageTable*> g_stageTable{nullptr};
std::atomic<uint32_t> g_slotsFreed{0};

}  // namespace

HandleSlot* HandleSlots() { return g_slots; }

HandleSlot* SlotFromHandle(const void* handle) {
    if (handle == nullptr) return nullptr;
    const auto h = reinterpret_cast<uintptr_t>(handle);
    const auto first = reinterpret_cast<uintptr_t>(&g_slots[0]);
    const auto last = reinterpret_cast<uintptr_t>(&g_slots[kHandleSlotCount - 1]);
    if (h < first || h > last) return nullptr;
    const uintptr_t index = (h - first) / sizeof(HandleSlot);
    // The division rounds down, so a pointer into the middle of a slot gets that slot's index;
    // comparing addresses turns it away.
    if (index >= kHandleSlotCount || &g_slots[index] != handle) return nullptr;
    return &g_slots[index];
}

bool SlotLooksFree(const HandleSlot& slot) {
    // The unlocked look only skips busy slots; Create looks again under the lock.
    return __atomic_load_n(&slot.context, __ATOMIC_ACQUIRE) == nullptr;
}

void NoteSlotFreed() { g_slotsFreed.fetch_add(1, std::memory_order_acq_rel); }

uint32_t SlotsFreed() { return g_slotsFreed.load(std::memory_order_acquire); }

void SetStageTableForCreate(const StageTable* table) { g_stageTable.store(table); }

const StageTable& StageTableForCreate() {
    const StageTable* table = g_stageTable.load();
    return table != nullptr ? *table : DefaultStageTable();
}

}  // namespace muxora
