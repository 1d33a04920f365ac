// Factories of this family's stages.
#include "core/stage_factories.h"
#include "formats/avi/avi_packer.h"
#include "formats/avi/avi_parser.h"

namespace muxora {

SourceParser* NewAviParser() { return new AviParser; }
TargetPacker* NewAviPacker() { return new AviPacker; }

}  // namespace muxora
