#include "targets.h"

#include <cstring>

#include "ZTLMuxora.h"
#include "core/stage_table.h"
#include "tool_platform.h"

namespace muxora::tool {

namespace {

constexpr Target kTargets[] = {
    {"ps", SF_PS, ".ps .mpg .mpeg .vob", true},
    {"ts", SF_TS, ".ts .m2ts", true},
    {"rtp", SF_RTP, ".rtp", true},
    {"legacy", SF_LEGACY, ".dav .legacy", true},
    {"mp4", SF_MP4, ".mp4 .mov", false},
    {"avi", SF_AVI, ".avi", false},
    {"asf", SF_ASF, ".asf .wmv", false},
};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

bool ListHas(const char* list, const std::string& word) {
    std::string padded = std::string(" ") + list + " ";
    return !word.empty() && padded.find(" " + word + " ") != std::string::npos;
}

}  // namespace

const Target* FindTarget(const std::string& name, const std::string& outputPath) {
    std::string extension;
    size_t dot = outputPath.find_last_of('.');
    if (dot != std::string::npos && dot >= FileNameStart(outputPath)) {
        extension = Lower(outputPath.substr(dot));
    }
    for (const Target& t : kTargets) {
        if (name.empty() ? ListHas(t.extensions, extension) : Lower(name) == t.name) return &t;
    }
    return nullptr;
}

std::string TargetNames() {
    std::string names;
    for (const Target& t : kTargets) names += std::string(names.empty() ? "" : ", ") + t.name;
    return names;
}

bool TargetAvailable(const Target& target) {
    TargetPacker* packer = DefaultStageTable().makePacker(target.systemFormat);
    bool exists = packer != nullptr;
    delete packer;
    return exists;
}

std::string TargetNamesByAvailability() {
    std::string available, missing;
    for (const Target& t : kTargets) {
        std::string& list = TargetAvailable(t) ? available : missing;
        list += std::string(list.empty() ? "" : ", ") + t.name;
    }
    return missing.empty() ? available : available + "; not in this build: " + missing;
}

}  // namespace muxora::tool
