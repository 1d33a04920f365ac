// Pieces shared by the muxora commands: result code names, whole-file
// reading and the stream description the detection builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZTLMuxora.h"

namespace muxora::tool {

// "MUXORA_E_FILE" and so on; the hexadecimal value for unknown codes.
std::string ResultName(uint32_t code);

// Up to `limit` bytes from the start of a file; false when it cannot be read.
bool ReadHead(const std::string& path, size_t limit, std::vector<uint8_t>* out);
// Size of a file, or -1.
int64_t FileLength(const std::string& path);

// Name of a system format ("ps", "ts", ...), or "unknown".
const char* FormatName(uint32_t systemFormat);
const char* VideoCodecName(uint32_t videoCodec);
const char* AudioCodecName(uint32_t audioCodec);

}  // namespace muxora::tool
