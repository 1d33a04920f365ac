// Where a conversion writes and how its result is put in place: a regular
// output is written under a temporary name beside it and renamed into place
// only when the run has a result, so a failed run leaves an existing file as
// it was and no file behind; standard output, FIFOs and devices are written
// as they are.
#pragma once

#include <string>
#include <vector>

#include "core/family_probe.h"
#include "tool_platform.h"

namespace muxora::tool {

class OutputPlan {
public:
    OutputPlan() = default;
    ~OutputPlan() { Discard(); }
    OutputPlan(const OutputPlan&) = delete;
    OutputPlan& operator=(const OutputPlan&) = delete;

    // Checks the output against the inputs and opens where the run writes:
    // `libraryWrites` when the packer writes the file itself (it then needs
    // a regular file). False with a message.
    bool Prepare(const std::string& output, bool overwrite, bool libraryWrites,
                 const FamilyProbe& target, const std::vector<FileFacts>& inputs,
                 std::string* failure);
    // The path the library is to write; the file the tool writes otherwise.
    const std::string& libraryPath() const { return libraryPath_; }
    OutputFile& file() { return file_; }
    // The output as messages name it.
    const std::string& name() const { return name_; }
    // The files written so far under the names they have now: the output and
    // the files the packer cut from it.
    std::vector<std::string> WrittenFiles() const;
    // The temporaries of this output that runs which have ended (killed, so
    // that they could not clean up) left beside it, which Prepare removed.
    const std::vector<std::string>& staleRemoved() const { return staleRemoved_; }

    // Closes what the tool wrote; false with a message.
    bool CloseFile(std::string* failure);
    // Puts the written files in place; `placed` receives their names.
    bool Commit(std::vector<std::string>* placed, std::string* failure);
    // Removes what a failed run wrote.
    void Discard();

private:
    std::vector<std::string> CutFiles(const std::string& base) const;
    void RemoveStaleTemporaries(const std::string& extension);

    std::string name_, finalPath_, temporary_, libraryPath_;
    const FamilyProbe* target_ = nullptr;
    bool overwrite_ = false;
    uint32_t keepMode_ = 0;  // of the file replaced; 0: a new file's
    OutputFile file_;
    bool committed_ = false;
    std::vector<std::string> staleRemoved_;
};

// The process id in the name of a temporary that a run writing the output
// `stem` + `extension` made (OpenTemporaryBeside): the stem, or an automatic
// cut of it (`_AutoSwitch_N` in front of its first dot), then ".muxora-",
// the id, "-", six letters or digits and the extension. 0 for any other
// name.
uint64_t StaleTemporaryPid(const std::string& fileName, const std::string& stem,
                           const std::string& extension);

}  // namespace muxora::tool
