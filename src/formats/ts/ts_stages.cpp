// Factories of this family's stages; null while a stage does not exist.
#include "core/stage_factories.h"
#include "formats/ts/ts_packer.h"

namespace muxora {

SourceParser* NewTsParser() { return nullptr; }
TargetPacker* NewTsPacker() { return new TsPacker; }

}  // namespace muxora
