// Factories of this family's stages.
#include "core/stage_factories.h"
#include "formats/mp4/mp4_packer.h"
#include "formats/mp4/mp4_parser.h"

namespace muxora {

SourceParser* NewMp4Parser() { return new Mp4Parser; }
TargetPacker* NewMp4Packer() { return new Mp4Packer; }

}  // namespace muxora
