// Factories of the concrete stages, one pair per format family, each defined
// beside its stages, and the families' probe records (core/family_probe.h). A factory returns null when the family has no such stage
// and lets std::bad_alloc out when memory runs short.
#pragma once

#include <cstdint>

#include "core/family_probe.h"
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

// One record per format name, defined in <family>_probe.cpp.
extern const FamilyProbe kPsProbe;
extern const FamilyProbe kTsProbe;
extern const FamilyProbe kMp4Probe;
extern const FamilyProbe kRtpProbe;
extern const FamilyProbe kLegacyProbe;
extern const FamilyProbe kAviProbe;
extern const FamilyProbe kAsfProbe;
extern const FamilyProbe kMpeg2VideoProbe;  // bare video, one record per coding
extern const FamilyProbe kMpeg4VisualProbe;
extern const FamilyProbe kH264Probe;

}  // namespace muxora
