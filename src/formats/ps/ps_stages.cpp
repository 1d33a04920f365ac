// Factories of this family's stages.
#include "core/stage_factories.h"
#include "formats/ps/ps_packer.h"

namespace muxora {

SourceParser* NewPsParser() { return nullptr; }
TargetPacker* NewPsPacker() { return new PsPacker; }

}  // namespace muxora
