// The muxora command line: converts media streams between container formats
// without re-encoding, and shows what a stream holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "detect.h"
#include "targets.h"

#ifndef MUXORA_TOOL_VERSION
// Used when the build defines no version of its own; --version prints it next to the library's
// version number, which comes from the library at run time.
#define MUXORA_TOOL_VERSION "unknown"
#endif

namespace muxora::tool {

namespace {

// Written with fputs, so a percent sign here would print as it stands. It goes to standard error
// when no command is given and to standard output for --help.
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

// Shared by muxora --help and muxora convert --help, so a change of exit status needs an edit here
// once; probe prints a shorter list of its own.
const char kExitCodes[] =
    "\n"
    "Exit status:\n"
    "  0     done\n"
    "  1     failed: nothing written, an existing OUTPUT left as it was; or the\n"
    "        input ended early (a file that shrank, a cut-off unit): OUTPUT\n"
    "        holds every frame that arrived\n"
    "  2     bad command line\n"
    "  130   stopped by SIGINT (143: SIGTERM): OUTPUT holds what was converted\n"
    "        until then, complete\n"
    "  141   the reader of standard output went away; ended without a message\n";

// This text is a printf format, unlike the two above: its two %s take the source names and then
// the target names, in that order. A literal percent sign added here must be written as %%.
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
    "                   open the result (changes nothing for targets without it);\n"
    "                   they read G.711 audio in mp4, avi and asf, not in ps or ts\n"
    "  --audio FILE     raw G.711 A-law, 8000 Hz mono, to go with bare video\n"
    "  --progress FILE  key=value blocks of progress (bytes_in, percent,\n"
    "                   speed_mbps, speed_x, left_s, progress=continue|end)\n"
    "                   every half second; - for standard output\n"
    "  -y, --overwrite  replace an existing OUTPUT (without it the tool stops)\n"
    "  --quiet          no status line; only the summary line and errors\n"
    "  -v, --verbose    also what was detected\n"
    "  -h, --help       show this help\n"
    "\n"
    "INPUT - reads standard input (ps, ts, rtp and bare video; mp4 is read\n"
    "from a file only); OUTPUT - writes standard output (ps, ts and rtp; an\n"
    "mp4 target needs a file). Program, transport and legacy streams are\n"
    "written as the library writes them: beginning with the 40-byte header\n"
    "the device software recognises.\n";

// The format names come from the stage table at run time, so the help follows the table passed in.
// The temporary strings behind both c_str() calls live until printf has returned.
void PrintConvertHelp(const StageTable& stages) {
    std::printf(kConvertHelp, SnifferNames(stages.probes).c_str(), TargetNamesByAvailability(stages).c_str());
    std::fputs(kExitCodes, stdout);
}

bool IsHelp(const char* arg) { return !std::strcmp(arg, "-h") || !std::strcmp(arg, "--help"); }

// Each entry gives the long name, the short letter (0 for none) and whether a value follows. A
// name added here also needs a branch in Convert, since an option that matches no branch there is
// accepted and has no effect.
const std::vector<OptionSpec> kConvertOptions = {
    {"from", 0, true},  {"to", 0, true},        {"pack-size", 0, true}, {"audio", 0, true},
    {"progress", 0, true},
    {"plain", 0, false}, {"overwrite", 'y', false}, {"quiet", 0, false}, {"verbose", 'v', false},
    {"help", 'h', false},
};

const std::vector<OptionSpec> kProbeOptions = {
    {"from", 0, true}, {"frames", 0, false}, {"json", 0, false}, {"help", 'h', false},
};

// Compares with the long name, so -y is found as "overwrite" and -v as "verbose". A misspelt name
// in a caller compiles and is simply false.
bool Is(const ParsedOption& option, const char* name) { return !std::strcmp(option.spec->name, name); }

// The names of a comma-separated list ("ps, ts, rtp").
std::vector<std::string> NamesOf(const std::string& list) {
    // For "ps, ts, rtp" the separators are found at 2 and 6, giving ps and ts. The last search
    // finds none, so the end becomes the length 11, rtp is taken, and the position 13 ends the
    // loop. An empty list gives no names.
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(", ", at);
        if (end == std::string::npos) end = list.size();
        names.push_back(list.substr(at, end - at));
        at = end + 2;
    }
    return names;
}

// The source format, when one is named, must be one the tool detects.
std::string CheckFrom(const std::string& from, const StageTable& stages) {
    // An empty result means that the name is acceptable. No name at all passes too, because the
    // format is then detected from the input.
    if (from.empty() || FindSniffer(stages.probes, from) != nullptr) return "";
    const std::string names = SnifferNames(stages.probes);
    return "unknown source format " + from + " (" + names + ")" + DidYouMean(from, NamesOf(names));
}

}  // namespace

// Follows the same convention as CheckFrom: empty means acceptable, otherwise the text is the
// message. It stands outside the unnamed namespace so that other files can call it.
std::string CheckTarget(const std::string& to, const std::string& output, const StageTable& stages) {
    if (FindTarget(stages.probes, to, output) != nullptr) return "";
    const std::string names = TargetNames(stages.probes);
    // With --to given, the message blames that name and suggests a near one; without it the output
    // name was the sole clue, so the message asks for --to instead.
    if (!to.empty()) return "unknown target format " + to + " (" + names + ")" + DidYouMean(to, NamesOf(names));
    return "cannot tell the target format from " + output + "; name it with --to (" + names + ")";
}

namespace {

// Turns the arguments into a ConvertOptions, checks the values one by one and then against each
// other, and hands over to RunConvert. Each mistake found here returns through Usage before the
// conversion starts.
int Convert(int argc, char** argv, const StageTable& stages) {
    ParsedCommandLine line;
    std::string error;
    // Parsing begins at index 2, past the program name and the command word.
    if (!ParseCommandLine(argc, argv, 2, kConvertOptions, &line, &error)) {
        return Usage(error + " (see muxora convert --help)");
    }
    ConvertOptions o;
    for (const ParsedOption& option : line.options) {
        // Help returns before the operands are counted, so muxora convert --help works without
        // INPUT and OUTPUT. A bad --pack-size that stands earlier in line.options is still
        // reported first.
        if (Is(option, "help")) {
            PrintConvertHelp(stages);
            return 0;
        }
        // Each entry is tested against all the names; when an option occurs twice in line.options,
        // the later value overwrites the earlier one.
        if (Is(option, "plain")) o.plain = true;
        if (Is(option, "quiet")) o.quiet = true;
        if (Is(option, "verbose")) o.verbose = true;
        if (Is(option, "overwrite")) o.overwrite = true;
        if (Is(option, "from")) o.from = option.value;
        if (Is(option, "to")) o.to = option.value;
        if (Is(option, "audio")) o.audio = option.value;
        if (Is(option, "progress")) o.progress = option.value;
        if (Is(option, "pack-size")) {
            const std::string& value = option.value;
            char* end = nullptr;
            unsigned long n = std::strtoul(value.c_str(), &end, 10);
            // The number must use up the whole value: "5120k" stops at the k and is refused. "-1"
            // wraps to the largest unsigned long, and a number too large for the type becomes that
            // same value, so the upper bound refuses both.
            if (value.empty() || *end != '\0' || n < 1024 || n > 8192) {
                return Usage("--pack-size must be a number from 1024 to 8192");
            }
            // The range check above keeps n at 8192 or less, so the narrowing loses nothing.
            o.packSize = static_cast<uint32_t>(n);
        }
    }
    if (line.operands.size() != 2) return Usage("convert needs INPUT and OUTPUT (see muxora convert --help)");
    o.input = line.operands[0];
    o.output = line.operands[1];
    // The source is checked before the target, and the target check is skipped once there is a
    // message, so one error is reported at a time.
    error = CheckFrom(o.from, stages);
    if (error.empty()) error = CheckTarget(o.to, o.output, stages);
    if (!error.empty()) return Usage(error);
    // Both would draw on the same standard input, and bytes read for one would be gone for the
    // other.
    if (o.audio == "-" && o.input == "-") return Usage("standard input cannot be both INPUT and --audio");
    // Progress text mixed into the media bytes would spoil the output stream.
    if (o.progress == "-" && o.output == "-") return Usage("standard output cannot be both OUTPUT and --progress");
    // A progress file named like INPUT or OUTPUT would be written over the media data. The path
    // strings are compared as given; "-" is left out because the check above deals with standard
    // output.
    if (!o.progress.empty() && o.progress != "-" && (o.progress == o.input || o.progress == o.output)) {
        return Usage("--progress needs a file of its own");
    }
    return RunConvert(o, stages);
}

// Works like Convert with fewer options: there is no target to check, and RunProbe receives the
// result.
int Probe(int argc, char** argv, const StageTable& stages) {
    ParsedCommandLine line;
    std::string error;
    if (!ParseCommandLine(argc, argv, 2, kProbeOptions, &line, &error)) {
        return Usage(error + " (see muxora probe --help)");
    }
    ProbeOptions o;
    for (const ParsedOption& option : line.options) {
        if (Is(option, "help")) {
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
        if (Is(option, "from")) o.from = option.value;
        if (Is(option, "frames")) o.frames = true;
        if (Is(option, "json")) o.json = true;
    }
    // Too many operands are reported first, by naming the second one. With the empty case refused
    // next, operands[0] below is sure to exist.
    if (line.operands.size() > 1) return Usage("unexpected argument " + line.operands[1] + " (see muxora probe --help)");
    if (line.operands.empty()) return Usage("probe needs INPUT (see muxora --help)");
    o.input = line.operands[0];
    error = CheckFrom(o.from, stages);
    if (!error.empty()) return Usage(error);
    return RunProbe(o, stages);
}

int Run(int argc, char** argv, const StageTable& stages) {
    // Guards argv[1], which everything below reads.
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
    // The list given to DidYouMean repeats the commands dispatched above, so a new command has to
    // be added in both places.
    return Usage("unknown command " + command + DidYouMean(command, {"convert", "probe", "record"}) +
                 " (see muxora --help)");
}

}  // namespace

// Running out of memory anywhere in the dispatched command on this thread ends with a message and
// the code from Fail. Other exception types pass through, and an exception on another thread would
// not reach this handler.
int RunMuxora(int argc, char** argv, const StageTable& stages) {
    try {
        return Run(argc, argv, stages);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
}

}  // namespace muxora::tool
