// Factories of this family's stages.
#include "core/stage_factories.h"
#include "formats/ps/ps_packer.h"
#include "formats/ps/ps_parser.h"

namespace muxora {

SourceParser* NewPsParser() { return new PsParser; }
TargetPacker* NewPsPacker() { return new PsPacker; }

}  // namespace muxora
