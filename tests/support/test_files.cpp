/*
 * Gives tests scratch paths and whole-file reads. ScratchPath only reserves a name and removes
 * whatever is there at both ends of its life; the test creates the file itself. ReadTestData
 * builds on ReadWholeFile and turns its "<missing>" answer into a test failure.
 */
#include "support/test_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/platform/platform.h"

namespace muxora::testing {

ScratchPath::ScratchPath(const char* name) {
    // Null when no test is running, for example in a static object; the name then holds "none".
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = ::testing::TempDir() + "muxora_" + (test ? test->name() : "none") + "_" +
            std::to_string(getpid()) + "_" + name;
    ::unlink(path_.c_str());
}

ScratchPath::~ScratchPath() { ::unlink(path_.c_str()); }

// Makes one level only: the parent must exist, and a directory already there gives false.
bool MakeDirectory(const std::string& path) {
#ifdef _WIN32
    return mkdir(path.c_str()) == 0;
#else
    return mkdir(path.c_str(), 0755) == 0;
#endif
}

std::string ReadWholeFile(const std::string& path) {
    FileHandle file = FileOpen(path.c_str(), FILE_MODE_READ);
    if (file == nullptr) return "<missing>";
    std::string bytes;
    char buffer[4096];
    uint32_t n;
    while ((n = FileRead(file, sizeof buffer, buffer)) > 0) bytes.append(buffer, n);
    FileClose(file);
    return bytes;
}

std::vector<uint8_t> ReadTestData(const std::string& relativePath) {
    const std::string path = std::string(MUXORA_TEST_DATA_DIR) + "/" + relativePath;
    const std::string bytes = ReadWholeFile(path);
    if (bytes == "<missing>") {
        ADD_FAILURE() << "missing fixture " << path;
        return {};
    }
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace muxora::testing
