/*
 * Runs shell scripts for tests in a scratch directory that lives as long as its ToolShell. Run
 * puts a prologue before the script, keeps script and standard error in hidden files there, and
 * reads the results back. Listing and Digest then look at what the script left behind.
 */
#include "tools/tool_shell.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "support/peer_tools.h"
#include "support/test_files.h"

namespace muxora::testing {

ToolShell::ToolShell() {
    std::string pattern = ::testing::TempDir() + "muxora_shell_XXXXXX";
    // mkdtemp fills in the pattern in place. On failure dir_ stays empty, which keeps the
    // destructor from running rm.
    if (mkdtemp(&pattern[0]) != nullptr) dir_ = pattern;
}

ToolShell::~ToolShell() {
    if (!dir_.empty()) RunCommand("rm -rf '" + dir_ + "'");
}

ShellRun ToolShell::Run(const std::string& script) const {
    ShellRun r;
    const std::string scriptPath = dir_ + "/.script", errPath = dir_ + "/.stderr";
    // If cd fails the script ends with 99 and does not run elsewhere.
    const std::string prologue = "cd '" + dir_ + "' || exit 99\nM='" + MuxoraToolPath() + "'\nSAMPLES='" +
                                 std::string(MUXORA_TEST_DATA_DIR) + "/../../samples'\nDATA='" +
                                 std::string(MUXORA_TEST_DATA_DIR) + "'\n";
    const std::string text = prologue + script + "\n";
    FILE* f = std::fopen(scriptPath.c_str(), "w");
    if (f == nullptr) return r;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    r.status = RunCommand("sh '" + scriptPath + "' 2>'" + errPath + "'", &r.out);
    r.err = ReadWholeFile(errPath);
    std::remove(scriptPath.c_str());
    std::remove(errPath.c_str());
    return r;
}

std::string ToolShell::Listing() const {
    std::string out;
    // Each name is followed by a space, the last one too.
    RunCommand("cd '" + dir_ + "' && ls -A | grep -v '^\\.script$' | sort | tr '\\n' ' '", &out);
    return out;
}

std::string Digest(const ToolShell& shell, const std::string& name) {
    std::string out;
    // The pipeline's status is that of cut, so a missing file shows as empty output.
    if (RunCommand("sha256sum '" + shell.Path(name) + "' 2>/dev/null | cut -d' ' -f1", &out) != 0) return "";
    return out;
}

}  // namespace muxora::testing
