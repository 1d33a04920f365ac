// Pieces shared by the muxora commands: result code names and meanings and
// the names of formats and codings.
#pragma once

#include <cstdint>
#include <string>

#include "ZTLMuxora.h"

namespace muxora::tool {

// "MUXORA_E_FILE" and so on; the hexadecimal value for unknown codes.
std::string ResultName(uint32_t code);
// "MUXORA_E_FILE: a file cannot be opened, created or written".
std::string ResultText(uint32_t code);

// Name of a system format ("ps", "ts", ...), or "unknown".
const char* FormatName(uint32_t systemFormat);
const char* VideoCodecName(uint32_t videoCodec);
const char* AudioCodecName(uint32_t audioCodec);

}  // namespace muxora::tool
