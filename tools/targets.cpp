/*
 * Finds target formats in a null-terminated list of probe records and lists their names for
 * messages. ForEachTarget is the one place that decides what counts as a target, and the lookups
 * and name lists go through it. Availability is tested by asking the stage table to build a
 * packer.
 */
#include "targets.h"

#include "tool_platform.h"

namespace muxora::tool {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

bool ListHas(const char* list, const std::string& word) {
    // Spaces around both list and word make only whole entries match: ".mp" is not found in
    // ".mp4". An empty word is refused, as it would match any two adjacent spaces.
    std::string padded = std::string(" ") + list + " ";
    return !word.empty() && padded.find(" " + word + " ") != std::string::npos;
}

std::string Extension(const std::string& path) {
    size_t dot = path.find_last_of('.');
    // A dot before the file name belongs to a directory: in "a.b/out" the dot is at 1 and the name
    // starts at 4, so there is no extension.
    if (dot == std::string::npos || dot < FileNameStart(path)) return "";
    return Lower(path.substr(dot));
}

void Append(std::string& list, const char* name) {
    list += std::string(list.empty() ? "" : ", ") + name;
}

// Calls `take` with each record that is a target.
template <typename Take>
void ForEachTarget(const FamilyProbe* const* probes, Take take) {
    for (; probes != nullptr && *probes != nullptr; ++probes) {
        if ((*probes)->extensions != nullptr) take(**probes);
    }
}

}  // namespace

const FamilyProbe* FindTarget(const FamilyProbe* const* probes, const std::string& name,
                              const std::string& outputPath) {
    const std::string extension = Extension(outputPath);
    const FamilyProbe* found = nullptr;
    ForEachTarget(probes, [&](const FamilyProbe& t) {
        // Only the asked name is lowered, so names in the records must be lower case to be found.
        // The first match in list order wins.
        bool match = name.empty() ? ListHas(t.extensions, extension) : Lower(name) == t.name;
        if (match && found == nullptr) found = &t;
    });
    return found;
}

std::string TargetNames(const FamilyProbe* const* probes) {
    std::string names;
    ForEachTarget(probes, [&](const FamilyProbe& t) { Append(names, t.name); });
    return names;
}

bool TargetAvailable(const StageTable& stages, const FamilyProbe& target) {
    TargetPacker* packer = stages.makePacker(target.systemFormat);
    bool exists = packer != nullptr;
    delete packer;
    return exists;
}

std::string TargetNamesByAvailability(const StageTable& stages) {
    std::string available, missing;
    ForEachTarget(stages.probes, [&](const FamilyProbe& t) {
        Append(TargetAvailable(stages, t) ? available : missing, t.name);
    });
    return missing.empty() ? available : available + "; not in this build: " + missing;
}

}  // namespace muxora::tool
