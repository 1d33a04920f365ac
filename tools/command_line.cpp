/*
 * Sorts the words of a command line into options and operands by a table of option specs, and
 * suggests a near name for a mistyped one. ParseCommandLine hands each option word to the
 * long-name or the letter parser; both move its loop index on when they take the next word as a
 * value. Errors come back as text with a false result, and what was parsed before the error stays
 * in the result. Parsed options point into the spec vector, which must outlive them.
 */
#include "command_line.h"

#include <algorithm>

#include "commands.h"

namespace muxora::tool {

namespace {

const OptionSpec* ByLetter(const std::vector<OptionSpec>& specs, char letter) {
    for (const OptionSpec& s : specs) {
        if (s.letter != 0 && s.letter == letter) return &s;
    }
    return nullptr;
}

std::vector<std::string> LongNames(const std::vector<OptionSpec>& specs) {
    std::vector<std::string> names;
    for (const OptionSpec& s : specs) names.push_back(std::string("--") + s.name);
    return names;
}

// The spec a long name stands for: the name itself, or the one name it is
// a prefix of. Null with a message otherwise.
const OptionSpec* ByName(const std::vector<OptionSpec>& specs, const std::string& name, std::string* error) {
    // An exact name returns at once, so with "out" and "output" in the table "out" is not
    // ambiguous, while "ou" is.
    const OptionSpec* prefixOf = nullptr;
    int prefixes = 0;
    for (const OptionSpec& s : specs) {
        const std::string full = s.name;
        if (full == name) return &s;
        if (full.compare(0, name.size(), name) == 0) {
            prefixOf = &s;
            ++prefixes;
        }
    }
    if (prefixes == 1) return prefixOf;
    *error = prefixes > 1 ? "option --" + name + " is ambiguous"
                          : "unknown option --" + name + DidYouMean("--" + name, LongNames(specs));
    return nullptr;
}

bool TakeLong(int argc, char** argv, int* i, const std::vector<OptionSpec>& specs, ParsedCommandLine* parsed,
              std::string* error) {
    const std::string arg = argv[*i];
    const size_t equals = arg.find('=');
    // Only the first '=' splits the word: "--out=a=b" has it at 5, so the name is the 3 characters
    // after the dashes and the value is "a=b".
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionSpec* spec = ByName(specs, name, error);
    if (spec == nullptr) return false;
    ParsedOption option{spec, ""};
    if (equals != std::string::npos) {
        if (!spec->takesValue) {
            *error = std::string("--") + spec->name + " takes no value";
            return false;
        }
        option.value = arg.substr(equals + 1);
    } else if (spec->takesValue) {
        if (*i + 1 >= argc) {
            *error = std::string("--") + spec->name + " needs a value";
            return false;
        }
        // The next word is taken whatever it looks like, even with a leading dash.
        option.value = argv[++*i];
    }
    parsed->options.push_back(option);
    return true;
}

bool TakeLetters(int argc, char** argv, int* i, const std::vector<OptionSpec>& specs, ParsedCommandLine* parsed,
                 std::string* error) {
    const std::string arg = argv[*i];
    // Letters without a value can be joined in one word; the first that takes a value ends it, so
    // "-vofile" is v, then o with "file", if only o takes one.
    for (size_t k = 1; k < arg.size(); ++k) {
        const OptionSpec* spec = ByLetter(specs, arg[k]);
        if (spec == nullptr) {
            *error = "unknown option -" + std::string(1, arg[k]) + DidYouMean(arg, LongNames(specs));
            return false;
        }
        ParsedOption option{spec, ""};
        if (spec->takesValue) {
            // The rest of the word, or the next one.
            if (k + 1 < arg.size()) {
                option.value = arg.substr(k + 1);
            } else if (*i + 1 < argc) {
                option.value = argv[++*i];
            } else {
                *error = std::string("-") + spec->letter + " needs a value";
                return false;
            }
            parsed->options.push_back(option);
            return true;
        }
        parsed->options.push_back(option);
    }
    return true;
}

// Counts the insertions, deletions and replacements between two words, keeping a single row of the
// table.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous row's entry for j - 1, which the loop has already overwritten.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, int from, const std::vector<OptionSpec>& specs,
                      ParsedCommandLine* parsed, std::string* error) {
    bool optionsEnded = false;
    for (int i = from; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is an operand; past this test a word has at least two characters, so arg[1]
        // is a real one.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            parsed->operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg[1] == '-') {
            if (!TakeLong(argc, argv, &i, specs, parsed, error)) return false;
        } else if (!TakeLetters(argc, argv, &i, specs, parsed, error)) {
            return false;
        }
    }
    return true;
}

std::string NearestName(const std::string& word, const std::vector<std::string>& names) {
    std::string best;
    // Only distances up to 2 count, and on a tie the earlier name stays.
    size_t bestDistance = 3;
    for (const std::string& name : names) {
        // A cut-off name counts as one edit however much is missing, so "--out" finds
        // "--output-format".
        const bool prefix = word.size() >= 2 && name.compare(0, word.size(), word) == 0;
        const size_t d = prefix ? 1 : EditDistance(word, name);
        if (d < bestDistance) {
            best = name;
            bestDistance = d;
        }
    }
    return best;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& names) {
    const std::string nearest = NearestName(word, names);
    return nearest.empty() ? "" : " (did you mean " + nearest + "?)";
}

int Usage(const std::string& message) {
    Fail(message);
    return kExitUsage;
}

}  // namespace muxora::tool
