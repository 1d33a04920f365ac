// The target formats the tool can ask for, by name and by file extension.
#pragma once

#include <cstdint>
#include <string>

namespace muxora::tool {

struct Target {
    const char* name;        // --to value
    uint32_t systemFormat;   // target type of the transform
    const char* extensions;  // space-separated, with the dot
    bool hasHeader;          // the stream begins with the 40-byte header record
};

// By --to name, or by the output file's extension when the name is empty.
const Target* FindTarget(const std::string& name, const std::string& outputPath);
// "ps, ts, ..." for messages.
std::string TargetNames();
// Whether this build has a packer for the target.
bool TargetAvailable(const Target& target);
// "ps, ts, ...; not in this build: ..." for the help text.
std::string TargetNamesByAvailability();

}  // namespace muxora::tool
