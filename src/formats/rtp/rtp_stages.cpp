// Factories of this family's stages; null while a stage does not exist.
#include "core/stage_factories.h"

namespace muxora {

SourceParser* NewRtpParser() { return nullptr; }
TargetPacker* NewRtpPacker() { return nullptr; }

}  // namespace muxora
