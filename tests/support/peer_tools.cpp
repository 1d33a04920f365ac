#include "support/peer_tools.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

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
