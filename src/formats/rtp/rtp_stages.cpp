// Factories of this family's stages.
#include "core/stage_factories.h"
#include "formats/rtp/rtp_packer.h"
#include "formats/rtp/rtp_parser.h"

namespace muxora {

SourceParser* NewRtpParser() { return new RtpParser; }
TargetPacker* NewRtpPacker() { return new RtpPacker; }

}  // namespace muxora
