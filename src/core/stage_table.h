// The one place that maps a source format to its parser class and a target
// type to its packer class, and lists what the tool needs of each format
// family (core/family_probe.h). Tests swap in their own table.
#pragma once

#include <cstdint>

#include "core/family_probe.h"
#include "core/stage.h"

namespace muxora {

struct StageTable {
    // Null when the format has no parser (or the codec no source).
    SourceParser* (*makeParser)(uint32_t sourceFormat, uint32_t videoCodec);
    // Null when the target type has no packer.
    TargetPacker* (*makePacker)(uint32_t targetType);
    // The families' probe records, ending with null, in the order detection
    // asks their sniffers (a surer signature first).
    const FamilyProbe* const* probes = nullptr;
};

const StageTable& DefaultStageTable();

}  // namespace muxora
