// The muxora binary run from sh scripts in a scratch directory of the
// test's own: exit status, standard output and standard error apart.
#pragma once

#include <string>

namespace muxora::testing {

struct ShellRun {
    int status = -1;  // exit status; 128 + N for a script ended by signal N
    std::string out, err;
};

class ToolShell {
public:
    ToolShell();   // a fresh directory under the temp dir
    ~ToolShell();  // removed with all in it
    ToolShell(const ToolShell&) = delete;
    ToolShell& operator=(const ToolShell&) = delete;

    // Runs `script` with sh in the directory; $M is the muxora binary, $SAMPLES
    // the samples directory, $DATA the test data directory.
    ShellRun Run(const std::string& script) const;
    const std::string& dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // The names in the directory, sorted, space-separated.
    std::string Listing() const;

private:
    std::string dir_;
};

// sha256sum of a file in the directory, or "" when missing.
std::string Digest(const ToolShell& shell, const std::string& name);

}  // namespace muxora::testing
