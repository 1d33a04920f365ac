// Factories of this family's stages; null while a stage does not exist.
#include "core/stage_factories.h"

namespace muxora {

SourceParser* NewMp4Parser() { return nullptr; }
TargetPacker* NewMp4Packer() { return nullptr; }

}  // namespace muxora
