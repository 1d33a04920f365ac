#include "support/peer_tools.h"

#include <cstdio>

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
#include <unistd.h>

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
