// Factories of this family's stages; null while a stage does not exist.
#include "core/stage_factories.h"

namespace muxora {

SourceParser* NewLegacyParser() { return nullptr; }
TargetPacker* NewLegacyPacker() { return nullptr; }

}  // namespace muxora
