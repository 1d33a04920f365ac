// Factories of this family's stages; null while a stage does not exist.
#include "core/stage_factories.h"

namespace muxora {

SourceParser* NewPsParser() { return nullptr; }
TargetPacker* NewPsPacker() { return nullptr; }

}  // namespace muxora
