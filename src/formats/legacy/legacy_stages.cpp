// Factories of this family's stages; null while a stage does not exist.
#include "core/stage_factories.h"
#include "formats/legacy/legacy_packer.h"

namespace muxora {

SourceParser* NewLegacyParser() { return nullptr; }
TargetPacker* NewLegacyPacker() { return new LegacyPacker(); }

}  // namespace muxora
