// Factories of this family's stages.
#include "core/stage_factories.h"
#include "formats/asf/asf_packer.h"

namespace muxora {

SourceParser* NewAsfParser() { return nullptr; }
TargetPacker* NewAsfPacker() { return new AsfPacker; }

}  // namespace muxora
