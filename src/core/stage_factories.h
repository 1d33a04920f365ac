// Factories of the concrete stages, one pair per format family, each defined
// beside its stages. A factory returns null when the family has no such stage
// and lets std::bad_alloc out when memory runs short.
#pragma once

#include <cstdint>

#include "core/stage.h"

namespace muxora {

SourceParser* NewElementarySource(uint32_t videoCodec);  // by videoCodec
SourceParser* NewFrameRecordSource();
SourceParser* NewLegacyParser();
SourceParser* NewPsParser();
SourceParser* NewTsParser();
SourceParser* NewRtpParser();
SourceParser* NewMp4Parser();
SourceParser* NewAsfParser();
SourceParser* NewAviParser();

TargetPacker* NewLegacyPacker();
TargetPacker* NewPsPacker();
TargetPacker* NewTsPacker();
TargetPacker* NewRtpPacker();
TargetPacker* NewMp4Packer();
TargetPacker* NewAsfPacker();
TargetPacker* NewAviPacker();

}  // namespace muxora
