// Scratch files for tests: a path of its own per test, removed at both ends,
// and a whole-file read through the platform layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace muxora::testing {

class ScratchPath {
public:
    // <temp dir>/muxora_<test name>_<pid>_<name>; any old file there is removed.
    explicit ScratchPath(const char* name);
    ~ScratchPath();
    ScratchPath(const ScratchPath&) = delete;
    ScratchPath& operator=(const ScratchPath&) = delete;
    const char* c_str() const { return path_.c_str(); }
    const std::string& str() const { return path_; }

private:
    std::string path_;
};

// Creates a directory (rwxr-xr-x where the system has such bits); false
// when it cannot.
bool MakeDirectory(const std::string& path);

// The file's bytes, or "<missing>" when it does not open.
std::string ReadWholeFile(const std::string& path);

// The bytes of a committed fixture, by its path under tests/data (for
// example "es/h264_baseline.264"); a missing fixture fails the test.
std::vector<uint8_t> ReadTestData(const std::string& relativePath);

}  // namespace muxora::testing
