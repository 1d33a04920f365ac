/*
 * Carries an output from the first checks to its final name. Prepare decides between writing in
 * place and writing to a temporary file; in the first case temporary_ stays empty, and the later
 * steps take that as nothing to rename or remove. Commit pairs the temporary and its automatic
 * cuts with their final names and renames them, while Discard, which the destructor also runs,
 * removes them unless Commit has succeeded. Prepare also clears temporaries left by processes that
 * have ended, recognising them by name.
 */
#include "output_plan.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace muxora::tool {

namespace {

// The extension the temporary name keeps: from the last dot of the file name.
std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot in a directory name, or one that directly follows the last slash, starts no extension.
    // For "/out/a.mp4" the slash is at 4 and the dot at 6, which gives ".mp4"; for "/out/.mp4" the
    // dot at 5 is below 6, which gives none.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2)) return "";
    return path.substr(dot);
}

bool Exists(const std::string& path) {
    FileFacts facts;
    int error = 0;
    // A path that cannot be examined counts as existing, so that Commit refuses to rename onto it.
    return !StatPath(path, &facts, &error) || facts.kind != FileKind::kMissing;
}

const char* KindText(FileKind kind) {
    return kind == FileKind::kStream ? "a pipe or device" : "not a regular file";
}

bool AllDigits(const std::string& s) {
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the later
    // conversion to a number cannot overflow.
    return !s.empty() && s.size() <= 19 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `name` is `stem` with "_AutoSwitch_N" in front of its first dot
// (one at the start counts as none), as the packers name their cuts.
bool IsCutOf(const std::string& name, const std::string& stem) {
    // For the stem "clip.part" the name must be "clip_AutoSwitch_", digits, ".part". The length
    // test asks for at least one character between the two, which keeps prefix and suffix from
    // overlapping and the substr length from wrapping.
    size_t dot = stem.find('.', 1);
    if (dot == std::string::npos) dot = stem.size();
    const std::string before = stem.substr(0, dot) + "_AutoSwitch_", after = stem.substr(dot);
    return name.size() > before.size() + after.size() &&
           name.compare(0, before.size(), before) == 0 &&
           name.compare(name.size() - after.size(), after.size(), after) == 0 &&
           AllDigits(name.substr(before.size(), name.size() - before.size() - after.size()));
}

}  // namespace

// Takes the name apart from its end. With stem "clip" and extension ".mp4",
// "clip.muxora-4711-a1B2c3.mp4" loses the extension, then "a1B2c3" and its dash, which leaves
// "clip.muxora-4711" and so 4711.
uint64_t StaleTemporaryPid(const std::string& fileName, const std::string& stem,
                           const std::string& extension) {
    static const std::string kMark = ".muxora-";
    constexpr size_t kUnique = 6;
    // Leaves room for the six characters and the dash, so that the subtractions below cannot wrap.
    if (fileName.size() < extension.size() + kUnique + 1 ||
        fileName.compare(fileName.size() - extension.size(), extension.size(), extension) != 0) {
        return 0;
    }
    const std::string rest = fileName.substr(0, fileName.size() - extension.size());
    const std::string unique = rest.substr(rest.size() - kUnique);
    if (!std::all_of(unique.begin(), unique.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }) ||
        rest[rest.size() - kUnique - 1] != '-') {
        return 0;
    }
    const std::string head = rest.substr(0, rest.size() - kUnique - 1);
    // Searches from the end because the output's own name may contain the mark as well.
    const size_t mark = head.rfind(kMark);
    if (mark == std::string::npos) return 0;
    const std::string pid = head.substr(mark + kMark.size()), owner = head.substr(0, mark);
    if (!AllDigits(pid) || (owner != stem && !IsCutOf(owner, stem))) return 0;
    return std::strtoull(pid.c_str(), nullptr, 10);
}

// A run killed while it wrote (SIGKILL, a crash, a power cut) could not
// remove its temporaries; they carry its process id, and those whose
// process has ended are removed. A running conversion's are left alone.
void OutputPlan::RemoveStaleTemporaries(const std::string& extension) {
    const size_t nameAt = FileNameStart(finalPath_);
    const std::string dir = finalPath_.substr(0, nameAt);
    // The extension must be the one taken from this same path; its length is subtracted here to
    // leave the bare stem.
    const std::string stem =
        finalPath_.substr(nameAt, finalPath_.size() - nameAt - extension.size());
    for (const std::string& name : ListDirectory(dir.empty() ? "." : dir)) {
        const uint64_t pid = StaleTemporaryPid(name, stem, extension);
        // Skips names that are no temporaries of this output (0), those of this very process, and
        // those whose process may still be writing.
        if (pid == 0 || pid == ProcessId() || !ProcessIsGone(pid)) continue;
        FileFacts facts;
        int error = 0;
        const std::string path = dir + name;
        // A directory or device that happens to bear such a name is left alone, and a file is
        // listed as removed only when the removal succeeded.
        if (StatPath(path, &facts, &error) && facts.kind == FileKind::kRegular &&
            RemoveFile(path)) {
            staleRemoved_.push_back(path);
        }
    }
}

bool OutputPlan::Prepare(const std::string& output, bool overwrite, bool libraryWrites,
                         const FamilyProbe& target, const std::vector<FileFacts>& inputs,
                         std::string* failure) {
    target_ = &target;
    overwrite_ = overwrite;
    name_ = output == "-" ? "standard output" : output;
    int error = 0;
    if (output == "-") {
        if (libraryWrites) {
            *failure = "the " + std::string(target.name) +
                       " target is written by seeking back in a file; it cannot go to standard output";
            return false;
        }
        file_.Open(output, &error);
        return true;
    }
    // Checks and renaming use the resolved path, while messages keep the name the user gave.
    finalPath_ = FollowLinks(output);
    FileFacts facts;
    if (!StatPath(finalPath_, &facts, &error)) {
        *failure = "cannot use " + output + ": " + SystemError(error);
        return false;
    }
    // Comes before the overwrite check, so -y does not allow the input to be replaced by its own
    // conversion.
    for (const FileFacts& input : inputs) {
        if (facts.SameFileAs(input)) {
            *failure = output + " is the input file; the output must be another file";
            return false;
        }
    }
    if (facts.kind == FileKind::kDirectory) {
        *failure = output + " is a directory";
        return false;
    }
    if (facts.kind == FileKind::kStream || facts.kind == FileKind::kOther) {
        if (libraryWrites) {
            *failure = "the " + std::string(target.name) + " target is written by seeking back in a file; " +
                       output + " is " + KindText(facts.kind);
            return false;
        }
        if (!file_.Open(finalPath_, &error)) {
            *failure = "cannot open " + output + ": " + SystemError(error);
            return false;
        }
        return true;
    }
    if (facts.kind == FileKind::kRegular) {
        if (!overwrite) {
            *failure = output + " exists; not replaced (-y replaces it)";
            return false;
        }
        keepMode_ = facts.mode;
    }
    // Reached only after the refusals above, so a rejected output leaves the directory untouched.
    RemoveStaleTemporaries(ExtensionOf(finalPath_));
    if (!file_.OpenTemporaryBeside(finalPath_, ExtensionOf(finalPath_), &temporary_, &error)) {
        *failure = "cannot create " + output + ": " + SystemError(error);
        return false;
    }
    if (libraryWrites) {
        // The packer creates it again under the name it is given.
        file_.Close(&error);
        libraryPath_ = temporary_;
    }
    return true;
}

// Counts upwards from cut 1 until a cut of the temporary is not on disk: with cuts 1 and 2
// present, 3 ends the loop. If no name can be formed from base, that cut is left out and the list
// is shorter, which Commit notices.
std::vector<std::string> OutputPlan::CutFiles(const std::string& base) const {
    std::vector<std::string> cuts;
    if (target_ == nullptr || target_->cutName == nullptr || temporary_.empty()) return cuts;
    char name[4096];
    for (uint32_t n = 1; target_->cutName(temporary_.c_str(), n, name, sizeof name) && Exists(name); ++n) {
        // The cut of the temporary file, named after the output it becomes.
        if (base != temporary_ && !target_->cutName(base.c_str(), n, name, sizeof name)) continue;
        cuts.push_back(name);
    }
    return cuts;
}

// The temporary itself comes first and its cuts follow in number order; Commit relies on these
// positions.
std::vector<std::string> OutputPlan::WrittenFiles() const {
    if (temporary_.empty()) return {};
    std::vector<std::string> files = {temporary_};
    for (const std::string& cut : CutFiles(temporary_)) files.push_back(cut);
    return files;
}

bool OutputPlan::CloseFile(std::string* failure) {
    int error = 0;
    if (file_.IsOpen() && !file_.Close(&error)) {
        *failure = "cannot write " + name_ + ": " + SystemError(error);
        return false;
    }
    return true;
}

bool OutputPlan::Commit(std::vector<std::string>* placed, std::string* failure) {
    placed->clear();
    if (temporary_.empty()) {
        placed->push_back(name_);
        return true;
    }
    const std::vector<std::string> from = WrittenFiles();
    std::vector<std::string> to = {finalPath_};
    for (const std::string& cut : CutFiles(finalPath_)) to.push_back(cut);
    if (to.size() != from.size()) {
        *failure = "cannot name the files cut from " + name_;
        return false;
    }
    // Starts at 1 because Prepare has already checked the output itself. The names of the cuts are
    // known only now, and all are checked before the first rename, so a refusal moves nothing.
    for (size_t k = 1; k < to.size(); ++k) {
        if (!overwrite_ && Exists(to[k])) {
            *failure = to[k] + " exists; not replaced (-y replaces it)";
            return false;
        }
    }
    int error = 0;
    for (size_t k = 0; k < from.size(); ++k) {
        // The first file takes the mode of the file it replaces; cuts pass 0, as for a new file.
        // After a failure, placed holds the files already renamed.
        if (!SetFileMode(from[k], k == 0 ? keepMode_ : 0, &error) ||
            !RenameFile(from[k], to[k], &error)) {
            *failure = "cannot put " + to[k] + " in place: " + SystemError(error);
            return false;
        }
        placed->push_back(k == 0 ? name_ : to[k]);
    }
    committed_ = true;
    return true;
}

void OutputPlan::Discard() {
    int error = 0;
    file_.Close(&error);
    if (committed_ || temporary_.empty()) return;
    // The list is complete before the first removal, as it has to be: cuts are found by their
    // presence on disk.
    for (const std::string& file : WrittenFiles()) RemoveFile(file);
    temporary_.clear();
}

}  // namespace muxora::tool
