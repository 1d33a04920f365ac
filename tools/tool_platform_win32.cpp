// The tool's system layer on Windows. Paths are byte strings in the system
// code page, as the C runtime hands them to main. Error numbers are the C
// runtime's (ENOENT, ENOSPC...), mapped from the system's error codes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tool_platform.h"

namespace muxora::tool {

namespace {

// Codes not listed become EIO, so no failure comes back as 0. An unknown drive or network path
// counts as ENOENT, which StatPath takes to mean that nothing is there.
int ErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
            return EINVAL;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        default:
            return EIO;
    }
}

// Call it right after the failed call: another system call in between may replace the thread's
// last error.
int LastErrno() { return ErrnoOf(GetLastError()); }

// Handles are stored as intptr_t, and -1, the value of INVALID_HANDLE_VALUE, stands for none open.
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Borrows the handle and leaves it open. What the system can't tell keeps the defaults of
// FileFacts.
FileFacts FactsOf(HANDLE file) {
    FileFacts f;
    switch (GetFileType(file)) {
        case FILE_TYPE_DISK: {
            BY_HANDLE_FILE_INFORMATION info;
            if (!GetFileInformationByHandle(file, &info)) break;
            f.device = info.dwVolumeSerialNumber;
            // Volume serial and file index together identify a file, so two paths to one file give
            // equal pairs. The high half is widened before the shift, since shifting a 32-bit
            // value by 32 is undefined: high 1 and low 2 give 0x100000002.
            f.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
            f.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u;
            if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                f.kind = FileKind::kDirectory;
            } else {
                f.kind = FileKind::kRegular;
                f.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
            }
            break;
        }
        case FILE_TYPE_PIPE:
        case FILE_TYPE_CHAR:
            f.kind = FileKind::kStream;
            break;
        default:
            f.kind = FileKind::kOther;
            break;
    }
    return f;
}

// The caller closes the handle. Sharing everything, deletion included, keeps this short look from
// getting in the way of others who use the file.
HANDLE OpenForFacts(const std::string& path) {
    // Backup semantics open directories too; no access is needed for facts.
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Ctrl-C and Ctrl-Break are SIGINT; closing the console or logging off is
// SIGTERM. The handler runs on a thread of its own: it only notes the signal.
volatile LONG g_stopSignal = 0;
// Nonzero between WatchStopSignals and UnwatchStopSignals. It also holds back the handler's return
// on SIGTERM, so it must be cleared once the run has finished.
volatile LONG g_watching = 0;

// FALSE hands the event to the next handler, by default the one that ends the process; TRUE says
// it was dealt with here. Comparing and exchanging 0 with 0 is just an atomic read.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (InterlockedCompareExchange(&g_watching, 0, 0) == 0) return FALSE;
    const LONG signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    // The first one stops the run cleanly; a second one acts as without us.
    if (InterlockedCompareExchange(&g_stopSignal, signal, 0) != 0) return FALSE;
    if (signal == SIGTERM) {
        // The process ends when this returns: give the run time to finish.
        while (InterlockedCompareExchange(&g_watching, 0, 0) != 0) Sleep(50);
    }
    return TRUE;
}

}  // namespace

// A missing path is a successful answer: true, with facts left at their defaults. False means that
// the path could not be examined, and only then is error set.
bool StatPath(const std::string& path, FileFacts* facts, int* error) {
    *facts = FileFacts();
    HANDLE file = OpenForFacts(path);
    if (file == INVALID_HANDLE_VALUE) {
        const int e = LastErrno();
        if (e == ENOENT) return true;
        *error = e;
        return false;
    }
    *facts = FactsOf(file);
    CloseHandle(file);
    return true;
}

// The system resolves links when a file is opened; the path is used as given.
std::string FollowLinks(const std::string& path) { return path; }

// This takes C runtime numbers, which is why system codes go through ErrnoOf first.
std::string SystemError(int error) { return std::strerror(error); }

uint64_t ProcessId() { return GetCurrentProcessId(); }

bool ProcessIsGone(uint64_t pid) {
    if (pid == 0 || pid > 0xFFFFFFFFu) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

InputFile::~InputFile() { Close(); }

// Closes what was open before, so one object can be used for several files in turn. "-" borrows
// standard input, which Close then leaves open for the process.
bool InputFile::Open(const std::string& path, int* error) {
    Close();
    if (path == "-") {
        handle_ = reinterpret_cast<intptr_t>(GetStdHandle(STD_INPUT_HANDLE));
        owned_ = false;
        return true;
    }
    // Sharing for writing lets a file be read while another program still has it open to write.
    // The scan flag only tunes the system's caching for reading front to back.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = LastErrno();
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    owned_ = true;
    return true;
}

bool InputFile::Facts(FileFacts* facts, int* error) const {
    if (handle_ == -1) {
        *error = EBADF;
        return false;
    }
    *facts = FactsOf(AsHandle(handle_));
    return true;
}

// Returns the number of bytes read, 0 at the end of input, kInterrupted after a stop signal, or -1
// with error set. A short count is not the end; callers read on until 0.
long InputFile::Read(uint8_t* data, size_t size, int* error) {
    if (g_stopSignal != 0) return kInterrupted;
    // At most 1 GiB a call, so the count fits both a DWORD and the 32-bit long of Windows.
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD n = 0;
    if (ReadFile(AsHandle(handle_), data, want, &n, nullptr)) return static_cast<long>(n);
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;  // the writer is done
    // The signal may have arrived during the read; the failure is then reported as the stop, not
    // as an I/O error.
    if (g_stopSignal != 0) return kInterrupted;
    *error = ErrnoOf(code);
    return -1;
}

// May be called repeatedly: the handle is forgotten after the first call, so it can't be closed
// twice.
void InputFile::Close() {
    if (owned_ && handle_ != -1) CloseHandle(AsHandle(handle_));
    handle_ = -1;
    owned_ = false;
}

// An error from closing is lost here; a caller who needs to know of it calls Close first.
OutputFile::~OutputFile() {
    int ignored;
    Close(&ignored);
}

bool OutputFile::Open(const std::string& path, int* error) {
    if (path == "-") {
        handle_ = reinterpret_cast<intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE));
        owned_ = false;
        return true;
    }
    // CREATE_ALWAYS empties an existing file at once. Others may read the file while it is
    // written, but not open it for writing.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = LastErrno();
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    owned_ = true;
    return true;
}

bool OutputFile::OpenTemporaryBeside(const std::string& path, const std::string& extension,
                                     std::string* temporary, int* error) {
    const std::string stem = path.substr(0, path.size() - extension.size());
    // CREATE_NEW makes the name ours alone; another try on a name taken.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char mark[32];
        std::snprintf(mark, sizeof mark, ".muxora-%lu-%06lx",
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long>((GetTickCount() + attempt * 0x9E37u) & 0xFFFFFFu));
        const std::string name = stem + mark + extension;
        HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<intptr_t>(file);
            owned_ = true;
            *temporary = name;
            return true;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            *error = ErrnoOf(code);
            return false;
        }
    }
    *error = EEXIST;
    return false;
}

// Returns true only when all bytes are written; after a failure, some may already be out. Size 0
// succeeds without a system call.
bool OutputFile::Write(const uint8_t* data, size_t size, int* error) {
    while (size > 0) {
        const DWORD part = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD n = 0;
        // A write that succeeds with no bytes counts as a failure, as the loop would otherwise
        // never end.
        if (!WriteFile(AsHandle(handle_), data, part, &n, nullptr) || n == 0) {
            *error = n == 0 && GetLastError() == ERROR_SUCCESS ? EIO : LastErrno();
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Standard output counts too when it is redirected to a file; a pipe or console does not.
bool OutputFile::Seekable() const {
    return handle_ != -1 && GetFileType(AsHandle(handle_)) == FILE_TYPE_DISK;
}

// The handle is given up even when closing fails, so a second call returns true and does nothing.
// Error is set only on failure.
bool OutputFile::Close(int* error) {
    bool ok = true;
    if (handle_ != -1 && owned_ && !CloseHandle(AsHandle(handle_))) {
        *error = LastErrno();
        ok = false;
    }
    handle_ = -1;
    owned_ = false;
    return ok;
}

bool RenameFile(const std::string& from, const std::string& to, int* error) {
    // Replaces an existing target and returns once the move is on disk. Copying is not allowed, so
    // a move to another volume fails.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    *error = LastErrno();
    return false;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

// Windows keeps no permission bits: read-only is the one there is.
bool SetFileMode(const std::string& path, uint32_t mode, int* error) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = LastErrno();
        return false;
    }
    // Read-only when no write bit is set: 0444 & 0222 is 0, while 0644 & 0222 leaves 0200. Mode 0
    // is taken as writable.
    const bool readOnly = mode != 0 && (mode & 0222u) == 0;
    const DWORD wanted = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY)
                                  : (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (wanted == attributes || SetFileAttributesA(path.c_str(), wanted)) return true;
    *error = LastErrno();
    return false;
}

// True only if the query succeeds and reports no bytes left to this user, quotas included; a
// failed query gives false.
bool FileSystemFull(const std::string& path) {
    // The directory that holds the file.
    const size_t start = FileNameStart(path);
    const std::string directory = start == 0 ? std::string(".\\") : path.substr(0, start);
    ULARGE_INTEGER available;
    return GetDiskFreeSpaceExA(directory.c_str(), &available, nullptr, nullptr) &&
           available.QuadPart == 0;
}

// In text mode the C runtime would change line ends and take Ctrl-Z in the input as its end, which
// ruins binary data.
void UseBinaryStdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

size_t FileNameStart(const std::string& path) {
    // The colon covers drive-relative paths: "C:a.bin" gives 2, "C:\out\a.bin" gives 7, and a bare
    // name gives 0.
    const size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? 0 : separator + 1;
}

bool ErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// Bare names, subdirectories included, sorted because the system's order depends on the file
// system. A directory that can't be listed looks like an empty one.
std::vector<std::string> ListDirectory(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (std::strcmp(entry.cFileName, ".") != 0 && std::strcmp(entry.cFileName, "..") != 0) {
                names.push_back(entry.cFileName);
            }
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void WatchStopSignals() {
    // Cleared before watching starts: a signal left from an earlier run would make Read stop at
    // once.
    InterlockedExchange(&g_stopSignal, 0);
    InterlockedExchange(&g_watching, 1);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void UnwatchStopSignals() {
    // This releases a handler waiting in its SIGTERM loop. The noted signal stays, so StopSignal
    // still answers afterwards.
    InterlockedExchange(&g_watching, 0);
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

int StopSignal() { return static_cast<int>(InterlockedCompareExchange(&g_stopSignal, 0, 0)); }

// Meaningful only once StopSignal is nonzero; with no signal it also says SIGTERM.
std::string StopSignalName() { return StopSignal() == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace muxora::tool
