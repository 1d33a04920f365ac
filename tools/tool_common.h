// Pieces shared by the muxora commands: result code names and meanings and
// the names of formats and codings.
#pragma once

#include <cstdint>
#include <string>

#include "ZTLMuxora.h"
#include "core/stage.h"

namespace muxora {
struct FamilyProbe;
}

namespace muxora::tool {

// "MUXORA_E_FILE" and so on; the hexadecimal value for unknown codes.
std::string ResultName(uint32_t code);
// "MUXORA_E_FILE: a file cannot be opened, created or written".
std::string ResultText(uint32_t code);

// Name of a system format ("ps", "ts", ...), or "unknown".
const char* FormatName(uint32_t systemFormat);
const char* VideoCodecName(uint32_t videoCodec);
const char* AudioCodecName(uint32_t audioCodec);
// Whether the target leaves the source's audio out; says so on standard
// error ("the audio of IN (AAC) is left out: avi cannot carry it").
// "19 P frames, 30 audio frames": the frames of each type in `counts`
// (FRAME_I to FRAME_PRIVATE); empty when there are none.
std::string FramesByType(const FramesBeforeKey& counts);

bool TellAudioLeftOut(const FamilyProbe& target, uint32_t audioCodec, const std::string& inputName);

}  // namespace muxora::tool
