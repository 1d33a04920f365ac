// Factories of this family's stages.
#include "core/stage_factories.h"
#include "formats/rtp/rtp_packer.h"

namespace muxora {

SourceParser* NewRtpParser() { return nullptr; }
TargetPacker* NewRtpPacker() { return new RtpPacker; }

}  // namespace muxora
