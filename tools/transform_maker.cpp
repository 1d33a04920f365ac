/*
 * Sends transform creation to the maker in one process-wide atomic pointer, or to
 * ZTL_MUXORA_Create, which gets no stages, when none is set.
 */
#include "transform_maker.h"

#include <atomic>

namespace muxora::tool {

namespace {

std::atomic<TransformMaker> g_maker{nullptr};

}  // namespace

void SetTransformMaker(TransformMaker maker) { g_maker.store(maker); }

uint32_t MakeTransform(const StageTable& stages, MUXORA_HANDLE* handle, const TransformParams* params) {
    // Loaded once, so the null test and the call use the same maker.
    const TransformMaker maker = g_maker.load();
    return maker != nullptr ? maker(stages, handle, params) : ZTL_MUXORA_Create(handle, params);
}

}  // namespace muxora::tool
