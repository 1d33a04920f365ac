#include "support/peer_tools.h"

#include <sys/wait.h>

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

}  // namespace muxora::testing
