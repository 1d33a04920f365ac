// Factories of this family's stages; null while a stage does not exist.
#include "core/stage_factories.h"

namespace muxora {

SourceParser* NewTsParser() { return nullptr; }
TargetPacker* NewTsPacker() { return nullptr; }

}  // namespace muxora
