// Factories of this family's stages.
#include "core/stage_factories.h"
#include "formats/legacy/legacy_packer.h"
#include "formats/legacy/legacy_parser.h"

namespace muxora {

SourceParser* NewLegacyParser() { return new LegacyParser(); }
TargetPacker* NewLegacyPacker() { return new LegacyPacker(); }

}  // namespace muxora
