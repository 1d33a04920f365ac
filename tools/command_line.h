// The command line of the muxora commands, read as getopt_long reads one:
// "--name=value" and "--name value", unambiguous prefixes of long names,
// short letters alone or joined ("-yv"), "--" before operands that begin
// with a dash, "-" as an operand; options and operands in any order.
#pragma once

#include <string>
#include <vector>

namespace muxora::tool {

struct OptionSpec {
    const char* name;  // long name, without "--"
    char letter;       // short name, or 0
    bool takesValue;
};

struct ParsedOption {
    const OptionSpec* spec;
    std::string value;
};

struct ParsedCommandLine {
    std::vector<ParsedOption> options;  // in the order given
    std::vector<std::string> operands;
};

// Reads argv[from, argc) against `specs`; false with a message on a
// mistake (an unknown option, with the nearest name; a missing value; a
// value given to a flag).
bool ParseCommandLine(int argc, char** argv, int from, const std::vector<OptionSpec>& specs,
                      ParsedCommandLine* parsed, std::string* error);

// The one of `names` nearest to `word` (at most two edits, or `word` a
// prefix of it), or "" when none is near.
std::string NearestName(const std::string& word, const std::vector<std::string>& names);

// " (did you mean NAME?)" for the nearest name, or "".
std::string DidYouMean(const std::string& word, const std::vector<std::string>& names);

// Prints "muxora: <message>" and returns the exit status of a bad command
// line.
int Usage(const std::string& message);

}  // namespace muxora::tool
