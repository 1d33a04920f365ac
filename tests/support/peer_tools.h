// Running the Debian peers (ffmpeg, ffprobe) and other commands from tests.
#pragma once

#include <string>

namespace muxora::testing {

// True when the command is on PATH.
bool HaveTool(const char* name);

// Runs a shell command and returns its exit status (-1 when it could not run
// or did not exit normally); its standard output goes to *out when given.
int RunCommand(const std::string& command, std::string* out = nullptr);

// The muxora tool built beside the test binary: <build>/tools/muxora.
std::string MuxoraToolPath();

}  // namespace muxora::testing
