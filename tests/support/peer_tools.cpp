#include "support/peer_tools.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#ifdef _WIN32

// The peers are Debian's: under Windows there are none, and the tests that
// need them skip; their checks run on the Linux side.
namespace muxora::testing {

bool HaveTool(const char*) { return false; }

int RunCommand(const std::string&, std::string* out) {
    if (out != nullptr) out->clear();
    return -1;
}

std::string MuxoraToolPath() { return "muxora.exe"; }

}  // namespace muxora::testing

#else

#include <sys/wait.h>

namespace muxora::testing {

bool HaveTool(const char* name) {
    return RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

int RunCommand(const std::string& command, std::string* out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    int status = pclose(pipe);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MuxoraToolPath() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "muxora";
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.find_last_of('/'));
    return path.substr(0, path.find_last_of('/')) + "/tools/muxora";
}

}  // namespace muxora::testing

#endif

namespace muxora::testing {

std::string Tool(const std::string& args, int expectedStatus) {
    std::string out;
    int status = RunCommand(MuxoraToolPath() + " " + args + " 2>&1", &out);
    EXPECT_EQ(status, expectedStatus) << args << "\n" << out;
    return out;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::vector<uint8_t> MakeG711(const char* format, double seconds) {
    std::string path = ::testing::TempDir() + "muxora_" + std::to_string(getpid()) + "_tone." + format;
    std::ostringstream cmd;
    cmd << "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=" << seconds
        << " -f " << format << " '" << path << "'";
    RunCommand(cmd.str());
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    unlink(path.c_str());
    return bytes;
}

}  // namespace muxora::testing
