// The muxora command line: converts media streams between container formats
// without re-encoding, and shows what a stream holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "detect.h"
#include "targets.h"

#ifndef MUXORA_TOOL_VERSION
// Used when the build does not define the version.
#define MUXORA_TOOL_VERSION "unknown"
#endif

namespace muxora::tool {

namespace {

// Goes to stderr when the command is missing and to stdout when help was asked for.
const char kUsage[] =
    "Usage: muxora convert [OPTIONS] INPUT OUTPUT\n"
    "       muxora probe [--from FMT] [--frames] [--json] INPUT\n"
    "       muxora record [--from FMT] [--to FMT] [--split-minutes N] [--duration S]\n"
    "                     [--quiet] SOURCE OUTPUT\n"
    "       muxora --help | muxora convert --help | muxora --version\n"
    "\n"
    "Converts a media stream from one container format into another without\n"
    "re-encoding, or shows what a stream holds. INPUT - is standard input\n"
    "(ps, ts, rtp and bare video); OUTPUT - is standard output (ps, ts, rtp).\n";

const char kExitCodes[] =
    "\n"
    "Exit status:\n"
    "  0     done\n"
    "  1     failed: nothing written, an existing OUTPUT left as it was; or the\n"
    "        input ended early (a file that shrank, a cut-off unit): OUTPUT\n"
    "        holds every frame that arrived\n"
    "  2     bad command line\n"
    "  130   stopped by SIGINT (143: SIGTERM): OUTPUT holds what was converted\n"
    "        until then, complete\n";

// This text is a printf format: its two %s take the source names and then the target names, in
// that order. A literal percent sign added here must be written as %%.
const char kConvertHelp[] =
    "Usage: muxora convert [OPTIONS] INPUT OUTPUT\n"
    "\n"
    "Converts INPUT into OUTPUT. A 40-byte stream header at the start of INPUT\n"
    "describes the source; otherwise the format is detected from its bytes.\n"
    "OUTPUT is written under a temporary name beside it and renamed into place\n"
    "when the conversion has succeeded (files an MP4 or AVI target cuts on its\n"
    "own, NAME_AutoSwitch_N.mp4 or .avi, too).\n"
    "\n"
    "Options:\n"
    "  --from FMT       source format instead of detection (%s)\n"
    "  --to FMT         target format (%s);\n"
    "                   default: from OUTPUT's extension\n"
    "  --pack-size N    largest packet in bytes, 1024 to 8192 (default 5120)\n"
    "  --plain          leave out the 40-byte header, so that standard players\n"
    "                   open the result (changes nothing for targets without it)\n"
    "  --audio FILE     raw G.711 A-law, 8000 Hz mono, to go with bare video\n"
    "  -y, --overwrite  replace an existing OUTPUT (without it the tool stops)\n"
    "  --quiet          no progress; only the summary line and errors\n"
    "  -v, --verbose    also what was detected\n"
    "  -h, --help       show this help\n"
    "\n"
    "INPUT - reads standard input (ps, ts, rtp and bare video; mp4 is read\n"
    "from a file only); OUTPUT - writes standard output (ps, ts and rtp; an\n"
    "mp4 target needs a file). Program, transport and legacy streams are\n"
    "written as the library writes them: beginning with the 40-byte header\n"
    "the device software recognises.\n";

// The exit codes go through fputs, so that text is not read as a format.
void PrintConvertHelp(const StageTable& stages) {
    std::printf(kConvertHelp, SnifferNames(stages.probes).c_str(), TargetNamesByAvailability(stages).c_str());
    std::fputs(kExitCodes, stdout);
}

bool IsHelp(const char* arg) { return !std::strcmp(arg, "-h") || !std::strcmp(arg, "--help"); }

// Returns the usage status in place of whatever Fail returns, so callers can report a bad command
// line in one statement.
int Usage(const std::string& message) {
    Fail(message);
    return kExitUsage;
}

// Takes the value of an option; false when it is missing.
bool TakeValue(int argc, char** argv, int* i, std::string* value) {
    // With argc 5 and the option at index 4 there is no value left. Otherwise the caller's index
    // moves onto the value, and the loop's own increment then steps past it. The value may itself
    // begin with a dash, which lets --audio take "-".
    if (*i + 1 >= argc) return false;
    *value = argv[++*i];
    return true;
}

// Collects options and file names in a single pass, so they may come in any order, and checks the
// combination afterwards. The work itself starts in RunConvert, once the command line has passed
// these checks.
int Convert(int argc, char** argv, const StageTable& stages) {
    ConvertOptions o;
    std::vector<std::string> files;
    // Index 1 holds the command name, so the arguments begin at 2.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        // Arguments are handled from left to right: help wins over what follows it, but a bad
        // option before it is reported first.
        if (IsHelp(argv[i])) {
            PrintConvertHelp(stages);
            return 0;
        } else if (arg == "--plain") {
            o.plain = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "-v" || arg == "--verbose") {
            o.verbose = true;
        } else if (arg == "-y" || arg == "--overwrite") {
            o.overwrite = true;
        } else if (arg == "--from" || arg == "--to" || arg == "--pack-size" || arg == "--audio") {
            if (!TakeValue(argc, argv, &i, &value)) return Usage(arg + " needs a value");
            // One of the four names matches here. An option given twice keeps its last value.
            if (arg == "--from") o.from = value;
            if (arg == "--to") o.to = value;
            if (arg == "--audio") o.audio = value;
            if (arg == "--pack-size") {
                char* end = nullptr;
                // strtoul stops at the first character that is not part of the number, so "5120k"
                // leaves end on the k and is refused. A number too large for the type comes back
                // as the largest value and fails the upper bound.
                unsigned long n = std::strtoul(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || n < 1024 || n > 8192) {
                    return Usage("--pack-size must be a number from 1024 to 8192");
                }
                // The range check above makes the narrowing cast lossless.
                o.packSize = static_cast<uint32_t>(n);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + arg + " (see muxora convert --help)");
        } else {
            // A lone "-" has size 1, so it passes the option test and lands here as a file name
            // for standard input or output.
            files.push_back(arg);
        }
    }
    if (files.size() != 2) return Usage("convert needs INPUT and OUTPUT (see muxora convert --help)");
    // An unknown source name is a usage error with the known names listed; an empty one leaves the
    // format to detection. The target name is passed on to RunConvert as given.
    if (!o.from.empty() && FindSniffer(stages.probes, o.from) == nullptr) {
        return Usage("unknown source format " + o.from + " (" + SnifferNames(stages.probes) + ")");
    }
    o.input = files[0];
    o.output = files[1];
    // Standard input can be read once, so it cannot feed both the video and the audio.
    if (o.audio == "-" && o.input == "-") return Usage("standard input cannot be both INPUT and --audio");
    return RunConvert(o, stages);
}

// Takes a single input, so it is stored directly instead of in a list as Convert does.
int Probe(int argc, char** argv, const StageTable& stages) {
    ProbeOptions o;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (IsHelp(argv[i])) {
            std::printf("Usage: muxora probe [--from FMT] [--frames] [--json] INPUT\n\n"
                        "Shows the detected format, the source header and a frame summary.\n"
                        "INPUT - reads standard input.\n\n"
                        "  --from FMT   source format instead of detection\n"
                        "  --frames     every frame: type, size, time stamp (ms), frame number\n"
                        "               and absolute time where the stream carries one\n"
                        "  --json       the same as one JSON object\n");
            std::printf("\nExit status: 0 frames found; 1 no frame found or the input cannot be\n"
                        "read; 2 bad command line.\n");
            return 0;
        }
        if (arg == "--from") {
            if (!TakeValue(argc, argv, &i, &o.from)) return Usage("--from needs a value");
        } else if (arg == "--frames") {
            o.frames = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (o.input.empty() && (arg == "-" || arg.empty() || arg[0] != '-')) {
            // The first argument that is not an option becomes the input. A second one finds
            // o.input filled and falls to the error below. An empty argument is accepted here but
            // leaves o.input empty, so the check after the loop refuses it.
            o.input = arg;
        } else {
            return Usage("unexpected argument " + arg + " (see muxora probe --help)");
        }
    }
    if (o.input.empty()) return Usage("probe needs INPUT (see muxora --help)");
    if (!o.from.empty() && FindSniffer(stages.probes, o.from) == nullptr) {
        return Usage("unknown source format " + o.from + " (" + SnifferNames(stages.probes) + ")");
    }
    return RunProbe(o, stages);
}

// Picks the command from the first argument; each command function gets the full argument list and
// its result becomes the exit status.
int Run(int argc, char** argv, const StageTable& stages) {
    // Without a command the usage text is an error message, hence stderr and a failing status.
    // With --help the same text is the requested result and goes to stdout with status 0.
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::string command = argv[1];
    if (IsHelp(argv[1])) {
        std::fputs(kUsage, stdout);
        std::printf("\nCommands:\n  convert   convert a file (muxora convert --help)\n"
                    "  probe     show the format, header and frames of a file (muxora probe --help)\n"
                    "  record    record a live stream from standard input or UDP (muxora record --help)\n");
        std::fputs(kExitCodes, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("muxora %s (library version 0x%08X)\n", MUXORA_TOOL_VERSION, ZTL_MUXORA_GetVersion());
        return 0;
    }
    if (command == "convert") return Convert(argc, argv, stages);
    if (command == "probe") return Probe(argc, argv, stages);
    if (command == "record") return RunRecordCommand(argc, argv, stages);
    return Usage("unknown command " + command + " (see muxora --help)");
}

}  // namespace

int RunMuxora(int argc, char** argv, const StageTable& stages) {
    // Running out of memory inside a command ends in a message and an exit status here instead of
    // an uncaught exception.
    try {
        return Run(argc, argv, stages);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
}

}  // namespace muxora::tool
