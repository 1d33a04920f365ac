// The muxora command line: converts media streams between container formats
// without re-encoding, and shows what a stream holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/handle_table.h"
#include "commands.h"
#include "detect.h"
#include "targets.h"

namespace muxora::tool {

namespace {

const char kUsage[] =
    "Usage: muxora convert [OPTIONS] INPUT OUTPUT\n"
    "       muxora probe [--from FMT] INPUT\n"
    "       muxora --help | muxora convert --help\n"
    "\n"
    "Converts a media stream from one container format into another without\n"
    "re-encoding, or shows what a stream holds.\n";

const char kConvertHelp[] =
    "Usage: muxora convert [OPTIONS] INPUT OUTPUT\n"
    "\n"
    "Converts INPUT into OUTPUT. A 40-byte stream header at the start of INPUT\n"
    "describes the source; otherwise the format is detected from its bytes.\n"
    "\n"
    "Options:\n"
    "  --from FMT       source format instead of detection (%s)\n"
    "  --to FMT         target format (%s);\n"
    "                   default: from OUTPUT's extension\n"
    "  --pack-size N    largest packet in bytes, 1024 to 8192 (default 5120)\n"
    "  --plain          leave out the 40-byte header, so that standard players\n"
    "                   open the result (changes nothing for targets without it)\n"
    "  --audio FILE     raw G.711 A-law, 8000 Hz mono, to go with bare video\n"
    "  --quiet          no progress bar\n"
    "  -h, --help       show this help\n"
    "\n"
    "Program, transport and legacy streams are written as the library writes\n"
    "them: beginning with the 40-byte header the device software recognises.\n";

void PrintConvertHelp(const StageTable& stages) {
    std::printf(kConvertHelp, SnifferNames(stages.probes).c_str(),
                TargetNamesByAvailability(stages).c_str());
}

bool IsHelp(const char* arg) { return !std::strcmp(arg, "-h") || !std::strcmp(arg, "--help"); }

// Takes the value of an option; false when it is missing.
bool TakeValue(int argc, char** argv, int* i, std::string* value) {
    if (*i + 1 >= argc) return false;
    *value = argv[++*i];
    return true;
}

int Convert(int argc, char** argv, const StageTable& stages) {
    ConvertOptions o;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        if (IsHelp(argv[i])) {
            PrintConvertHelp(stages);
            return 0;
        } else if (arg == "--plain") {
            o.plain = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--from" || arg == "--to" || arg == "--pack-size" || arg == "--audio") {
            if (!TakeValue(argc, argv, &i, &value)) return Fail(arg + " needs a value");
            if (arg == "--from") o.from = value;
            if (arg == "--to") o.to = value;
            if (arg == "--audio") o.audio = value;
            if (arg == "--pack-size") {
                char* end = nullptr;
                unsigned long n = std::strtoul(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || n < 1024 || n > 8192) {
                    return Fail("--pack-size must be a number from 1024 to 8192");
                }
                o.packSize = static_cast<uint32_t>(n);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Fail("unknown option " + arg + " (see muxora convert --help)");
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) return Fail("convert needs INPUT and OUTPUT (see muxora convert --help)");
    if (!o.from.empty() && FindSniffer(stages.probes, o.from) == nullptr) {
        return Fail("unknown source format " + o.from + " (" + SnifferNames(stages.probes) + ")");
    }
    o.input = files[0];
    o.output = files[1];
    return RunConvert(o, stages);
}

int Probe(int argc, char** argv, const StageTable& stages) {
    std::string input, from;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (IsHelp(argv[i])) {
            std::printf("Usage: muxora probe [--from FMT] INPUT\n\n"
                        "Shows the detected format, the source header and a frame summary.\n");
            return 0;
        }
        if (arg == "--from") {
            if (!TakeValue(argc, argv, &i, &from)) return Fail("--from needs a value");
        } else if (input.empty() && (arg.empty() || arg[0] != '-')) {
            input = arg;
        } else {
            return Fail("unexpected argument " + arg + " (see muxora --help)");
        }
    }
    if (input.empty()) return Fail("probe needs INPUT (see muxora --help)");
    return RunProbe(input, from, stages);
}

int Run(int argc, char** argv, const StageTable& stages) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = argv[1];
    if (IsHelp(argv[1])) {
        std::fputs(kUsage, stdout);
        std::printf("\nCommands:\n  convert   convert a file (muxora convert --help)\n"
                    "  probe     show the format, header and frames of a file\n");
        return 0;
    }
    if (command == "convert") return Convert(argc, argv, stages);
    if (command == "probe") return Probe(argc, argv, stages);
    return Fail("unknown command " + command + " (see muxora --help)");
}

}  // namespace

int RunMuxora(int argc, char** argv, const StageTable& stages) {
    // Transforms made through the C API take their stages from the same table.
    SetStageTableForCreate(&stages);
    int status = Run(argc, argv, stages);
    SetStageTableForCreate(nullptr);
    return status;
}

}  // namespace muxora::tool
