// Factories of this family's stages; null while a stage does not exist.
#include "core/stage_factories.h"

namespace muxora {

SourceParser* NewAsfParser() { return nullptr; }
TargetPacker* NewAsfPacker() { return nullptr; }

}  // namespace muxora
