// Source files for file-mode tests, made by the library itself through the
// exported API.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace muxora::testing {

// Converts bare H.264, pushed in one piece, into a target file of the
// target type (a failed call fails the test).
void PushH264ToFile(const std::vector<uint8_t>& es, uint32_t targetType, const std::string& path);

}  // namespace muxora::testing
