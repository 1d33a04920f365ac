// Factories of this family's stages.
#include "core/stage_factories.h"
#include "formats/ts/ts_packer.h"
#include "formats/ts/ts_parser.h"

namespace muxora {

SourceParser* NewTsParser() { return new TsParser; }
TargetPacker* NewTsPacker() { return new TsPacker; }

}  // namespace muxora
