// The one place that maps a source format to its parser class and a target
// type to its packer class. Tests swap in their own table.
#pragma once

#include <cstdint>

#include "core/stage.h"

namespace muxora {

struct StageTable {
    // Null when the format has no parser (or the codec no source).
    SourceParser* (*makeParser)(uint32_t sourceFormat, uint32_t videoCodec);
    // Null when the target type has no packer.
    TargetPacker* (*makePacker)(uint32_t targetType);
};

const StageTable& DefaultStageTable();

}  // namespace muxora
