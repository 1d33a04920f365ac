// How convert and record make their transforms: ZTL_MUXORA_Create, as any
// caller of the library does. A test that runs the tool with a stage table
// of its own puts a maker here that gives that table to the transform.
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"
#include "core/stage_table.h"

namespace muxora::tool {

using TransformMaker = uint32_t (*)(const StageTable& stages, MUXORA_HANDLE* handle,
                                    const TransformParams* params);

// Null: ZTL_MUXORA_Create again.
void SetTransformMaker(TransformMaker maker);

// A transform for `params`, with the stages the tool runs with.
uint32_t MakeTransform(const StageTable& stages, MUXORA_HANDLE* handle, const TransformParams* params);

}  // namespace muxora::tool
