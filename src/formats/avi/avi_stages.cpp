// Factories of this family's stages; null while a stage does not exist.
#include "core/stage_factories.h"

namespace muxora {

SourceParser* NewAviParser() { return nullptr; }
TargetPacker* NewAviPacker() { return nullptr; }

}  // namespace muxora
