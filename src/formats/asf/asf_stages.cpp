// Factories of this family's stages.
#include "core/stage_factories.h"
#include "formats/asf/asf_packer.h"
#include "formats/asf/asf_parser.h"

namespace muxora {

SourceParser* NewAsfParser() { return new AsfParser; }
TargetPacker* NewAsfPacker() { return new AsfPacker; }

}  // namespace muxora
