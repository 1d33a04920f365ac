// The fixed table of transform slots. A handle is the address of its slot.
#pragma once

#include <cstdint>

#include "core/platform/platform.h"
#include "core/stage_table.h"
#include "core/transform_context.h"

namespace muxora {

constexpr uint32_t kHandleSlotCount = 500;

struct HandleSlot {
    TransformContext* context = nullptr;  // owned; null when the slot is free
    Lock lock;
};

// The slot a handle names, or null when the handle is not exactly the
// address of a slot.
HandleSlot* SlotFromHandle(const void* handle);

// The slot's context pointer read without the lock, to skip busy slots.
bool SlotLooksFree(const HandleSlot& slot);

// Counts the slots freed: a Create whose pass over the table found none
// free looks again when one was freed meanwhile (behind where it looked).
void NoteSlotFreed();
uint32_t SlotsFreed();

HandleSlot* HandleSlots();

// The stage table that Create gives new transforms; tests replace it.
// Null restores the default table.
void SetStageTableForCreate(const StageTable* table);
const StageTable& StageTableForCreate();

}  // namespace muxora
