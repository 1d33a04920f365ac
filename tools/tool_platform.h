// What the muxora tool needs of the system: files and their identity,
// standard input and output, temporary files, renames and the stop signals.
// Everything system-specific of the tool lives behind this header, in one
// source file per system (tool_platform_posix.cpp, tool_platform_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace muxora::tool {

enum class FileKind {
    kMissing,
    kRegular,
    kDirectory,
    kStream,  // pipe, FIFO, socket or character device: read or written once, in order
    kOther,
};

struct FileFacts {
    FileKind kind = FileKind::kMissing;
    uint64_t device = 0, inode = 0;
    int64_t size = -1;  // regular files only
    uint32_t mode = 0;  // permission bits
    bool SameFileAs(const FileFacts& other) const {
        return kind != FileKind::kMissing && other.kind != FileKind::kMissing &&
               device == other.device && inode == other.inode;
    }
};

// The file a path names, through symbolic links; false with the system's
// error number when it cannot be told (a missing file is kind kMissing, no
// error).
bool StatPath(const std::string& path, FileFacts* facts, int* error);
// The target of a symbolic link, resolved to the end; the path itself when
// it is none (or a link to nothing).
std::string FollowLinks(const std::string& path);
// The system's text for an error number ("No such file or directory").
std::string SystemError(int error);

// A file or standard input, read in order.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    // "-" is standard input. False with the error number.
    bool Open(const std::string& path, int* error);
    // What the open file is.
    bool Facts(FileFacts* facts, int* error) const;
    // Up to `size` bytes: the count, 0 at the end, -1 with the error number.
    // A stop signal ends a wait for data with kInterrupted.
    static constexpr int kInterrupted = -2;
    long Read(uint8_t* data, size_t size, int* error);
    void Close();

private:
    intptr_t handle_ = -1;
    bool owned_ = false;
};

// A file, standard output or a temporary file, written in order.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // "-" is standard output; another path is created or truncated.
    bool Open(const std::string& path, int* error);
    // A new file beside `path` whose name keeps its extension and carries
    // this process's id (out.muxora-PID-XXXXXX.mp4, see StaleTemporaryPid):
    // `*temporary` receives the name. Created only by us (exclusively).
    bool OpenTemporaryBeside(const std::string& path, const std::string& extension,
                             std::string* temporary, int* error);
    bool IsOpen() const { return handle_ >= 0; }
    // All bytes, or false with the error number.
    bool Write(const uint8_t* data, size_t size, int* error);
    // Whether the open file can be written out of order (a regular file).
    bool Seekable() const;
    // False with the error number when the last bytes could not be stored.
    bool Close(int* error);

private:
    intptr_t handle_ = -1;
    bool owned_ = false;
};

// This process's id.
uint64_t ProcessId();
// True only when no process with the id runs any more (false when it runs,
// or the system cannot tell).
bool ProcessIsGone(uint64_t pid);

// Moves `from` onto `to`, replacing what is there, in one step.
bool RenameFile(const std::string& from, const std::string& to, int* error);
bool RemoveFile(const std::string& path);
// Sets the permission bits; `mode` 0: those a new file gets.
bool SetFileMode(const std::string& path, uint32_t mode, int* error);
// True when the file system holding `path` has no space left for users.
bool FileSystemFull(const std::string& path);

// Standard input and output carry bytes unchanged (on Windows they would
// otherwise translate line ends and stop reading at a 0x1A byte).
void UseBinaryStdio();

// Where the file name begins: after the last directory separator ('/', and
// on Windows '\' and a drive's ':').
size_t FileNameStart(const std::string& path);

// The names in a directory, sorted, without "." and ".."; none when it
// cannot be read.
std::vector<std::string> ListDirectory(const std::string& dir);

// Whether standard error is a terminal (progress is shown there).
bool ErrorIsTerminal();

// SIGINT and SIGTERM (or their equivalents) end a conversion cleanly: while
// watched, the first one is noted and breaks waits for input; a second one
// acts as it would without the tool.
void WatchStopSignals();
void UnwatchStopSignals();
// The signal that asked to stop (0: none); the exit status it calls for is
// 128 + it.
int StopSignal();
// "SIGINT" or "SIGTERM".
std::string StopSignalName();
}  // namespace muxora::tool
