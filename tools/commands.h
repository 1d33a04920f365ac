// The muxora commands.
#pragma once

#include <cstdint>
#include <string>

#include "core/stage_table.h"

namespace muxora::tool {

struct ConvertOptions {
    std::string from;
    std::string to;
    std::string input;
    std::string output;
    std::string audio;  // raw G.711 A-law beside bare video
    std::string progress;  // where key=value progress blocks go ("-": standard output)
    uint32_t packSize = 0;
    bool plain = false;
    bool overwrite = false;  // -y: an existing output is replaced
    bool quiet = false;      // no progress
    bool verbose = false;    // what was detected and written, too
};

struct ProbeOptions {
    std::string input;
    std::string from;
    bool frames = false;  // every frame, in the order the parser hands them on
    bool json = false;
};

// Exit statuses.
constexpr int kExitFailure = 1;  // nothing written, or the input ended early
constexpr int kExitUsage = 2;
// The reader of standard output went away: ended quietly, with the status
// of a process that SIGPIPE ended (128 + 13), as other tools in a pipeline.
constexpr int kExitBrokenPipe = 141;

// The whole tool on the command line `argv`, detecting and probing with the
// stages and the families' probe records of `stages` (the library's own for
// the muxora binary); returns the exit status. Conversions go through the C
// API, whose transforms take the stages of the library they are linked with.
int RunMuxora(int argc, char** argv, const StageTable& stages);

int RunConvert(const ConvertOptions& options, const StageTable& stages);
int RunProbe(const ProbeOptions& options, const StageTable& stages);
// muxora record with its command line (argv[1] is "record").
int RunRecordCommand(int argc, char** argv, const StageTable& stages);

// Prints "muxora: <message>" on standard error and returns 1.
int Fail(const std::string& message);

// Why no target format follows from --to (`to`) or OUTPUT's extension, or
// "" when one does.
std::string CheckTarget(const std::string& to, const std::string& output, const StageTable& stages);

}  // namespace muxora::tool
