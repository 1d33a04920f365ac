#include "core/stage_table.h"

#include <cstddef>

#include "core/stage_factories.h"

namespace muxora {
namespace {

struct ParserEntry {
    uint32_t sourceFormat;
    SourceParser* (*make)();
};

struct PackerEntry {
    uint32_t targetType;
    TargetPacker* (*make)();
};

constexpr ParserEntry kParsers[] = {
    {SF_LEGACY, NewLegacyParser}, {SF_PS, NewPsParser},   {SF_TS, NewTsParser},
    {SF_RTP, NewRtpParser},       {SF_MP4, NewMp4Parser}, {SF_ASF, NewAsfParser},
    {SF_AVI, NewAviParser},       {SF_FRAME_RECORDS, NewFrameRecordSource},
};

// SF_ELEMENTARY and SF_FRAME_RECORDS have no row here, so MakePacker answers null for them, which
// BuildPacker turns into MUXORA_E_SUPPORT.
constexpr PackerEntry kPackers[] = {
    {SF_LEGACY, NewLegacyPacker}, {SF_PS, NewPsPacker},   {SF_TS, NewTsPacker},
    {SF_RTP, NewRtpPacker},       {SF_MP4, NewMp4Packer}, {SF_ASF, NewAsfPacker},
    {SF_AVI, NewAviPacker},
};

// Detection asks the sniffers in this order: the families whose signature
// is exact (a box type, a RIFF form type, a 16-byte GUID) first, then those
// told by a start code or sync bytes, then RTP and the legacy groups, whose
// length-and-version and group-shape tests other heads pass too, and bare
// video, whose signature is the weakest, last.
constexpr const FamilyProbe* kProbes[] = {
    &kMp4Probe,
    &kAviProbe,
    &kAsfProbe,
    &kPsProbe,
    &kTsProbe,
    &kRtpProbe,
    &kLegacyProbe,
    &kMpeg2VideoProbe,
    &kMpeg4VisualProbe,
    &kH264Probe,
    nullptr,
};

SourceParser* MakeParser(uint32_t sourceFormat, uint32_t videoCodec) {
    // Handled ahead of the table because this factory needs the codec, which the argument-less
    // make pointer cannot pass.
    if (sourceFormat == SF_ELEMENTARY) return NewElementarySource(videoCodec);
    for (const ParserEntry& e : kParsers) {
        if (e.sourceFormat == sourceFormat) return e.make();
    }
    return nullptr;
}

TargetPacker* MakePacker(uint32_t targetType) {
    for (const PackerEntry& e : kPackers) {
        if (e.targetType == targetType) return e.make();
    }
    return nullptr;
}

constexpr StageTable kDefaultTable = {MakeParser, MakePacker, kProbes};

}  // namespace

const StageTable& DefaultStageTable() { return kDefaultTable; }

}  // namespace muxora
