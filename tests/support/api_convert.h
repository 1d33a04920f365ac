// Source files for file-mode tests, made by the library itself through the
// exported API.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZTLMuxora.h"

namespace muxora::testing {

// The source formats the library reads in file mode, each of which our own
// packers write.
struct FileModeSource {
    const char* name;
    uint32_t format;
};
inline constexpr FileModeSource kFileModeSources[] = {
    {"ps", SF_PS}, {"mp4", SF_MP4}, {"avi", SF_AVI}, {"asf", SF_ASF}, {"legacy", SF_LEGACY},
};

// Converts bare H.264, pushed in one piece, into a target file of the
// target type (a failed call fails the test).
void PushH264ToFile(const std::vector<uint8_t>& es, uint32_t targetType, const std::string& path);

}  // namespace muxora::testing
