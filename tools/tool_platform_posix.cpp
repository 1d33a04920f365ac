// The tool's system layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tool_platform.h"

namespace muxora::tool {

namespace {

// The mode keeps the set-id and sticky bits besides the nine permission bits. Size stays -1 for
// all but regular files, and a block device ends up as kOther.
FileFacts FactsOf(const struct stat& st) {
    FileFacts f;
    f.device = static_cast<uint64_t>(st.st_dev);
    f.inode = static_cast<uint64_t>(st.st_ino);
    f.mode = static_cast<uint32_t>(st.st_mode & 07777);
    if (S_ISREG(st.st_mode)) {
        f.kind = FileKind::kRegular;
        f.size = static_cast<int64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
        f.kind = FileKind::kDirectory;
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)) {
        f.kind = FileKind::kStream;
    } else {
        f.kind = FileKind::kOther;
    }
    return f;
}

volatile sig_atomic_t g_stopSignal = 0;
// Slots 0 and 1 keep the former actions for kStopSignals in the same order, slot 2 the one for
// SIGPIPE.
struct sigaction g_previous[3];
bool g_watching = false;
constexpr int kStopSignals[2] = {SIGINT, SIGTERM};

// Runs as a signal handler, so it does no more than store into a volatile sig_atomic_t; the
// waiting loops look at the value.
void NoteStop(int signal) { g_stopSignal = signal; }

// Opening a FIFO waits for its other end; a stop signal ends the wait.
bool OpenPath(const std::string& path, int flags, intptr_t* handle, int* error) {
    int fd;
    do {
        // The mode 0666 counts only when O_CREAT makes a new file, and the umask then narrows it.
        // EINTR from an unrelated signal repeats the open, while a noted stop signal lets it fail
        // with EINTR.
        fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR && g_stopSignal == 0);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    *handle = fd;
    return true;
}

// The umask can be read only by setting it, so the second call puts it back. With a umask of 022
// the result is 0644.
uint32_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666u & ~static_cast<uint32_t>(mask);
}

}  // namespace

bool StatPath(const std::string& path, FileFacts* facts, int* error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *facts = FileFacts();
        // A missing file is an answer, not a failure: the facts were just reset to kMissing. Other
        // errors, such as a directory that may not be searched, return false.
        if (errno == ENOENT) return true;
        *error = errno;
        return false;
    }
    *facts = FactsOf(st);
    return true;
}

std::string FollowLinks(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    // With a null buffer realpath allocates the result, which has to be freed here. It fails for a
    // link to nothing, and the link's own path is then returned.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string target = resolved;
    std::free(resolved);
    return target;
}

std::string SystemError(int error) { return std::strerror(error); }

uint64_t ProcessId() { return static_cast<uint64_t>(getpid()); }

bool ProcessIsGone(uint64_t pid) {
    // Zero would address the caller's own process group, and a number above INT_MAX could turn
    // negative in the cast and address other groups.
    if (pid == 0 || pid > static_cast<uint64_t>(INT_MAX)) return false;
    // Signal 0 only checks that the process exists. EPERM means it exists but belongs to someone
    // else, so ESRCH alone counts as gone.
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path, int* error) {
    // Leaves handle_ at -1, which is what remains if OpenPath fails, since that writes the handle
    // only on success.
    Close();
    if (path == "-") {
        handle_ = STDIN_FILENO;
        owned_ = false;
        return true;
    }
    owned_ = OpenPath(path, O_RDONLY, &handle_, error);
    return owned_;
}

bool InputFile::Facts(FileFacts* facts, int* error) const {
    struct stat st;
    if (fstat(static_cast<int>(handle_), &st) != 0) {
        *error = errno;
        return false;
    }
    *facts = FactsOf(st);
    return true;
}

long InputFile::Read(uint8_t* data, size_t size, int* error) {
    for (;;) {
        if (g_stopSignal != 0) return kInterrupted;
        // The signal may reach another thread: waits for data are short.
        struct pollfd wait = {static_cast<int>(handle_), POLLIN, 0};
        const int ready = poll(&wait, 1, 100);
        // A timeout goes back to the stop signal test, at most 100 ms later. A hang-up or another
        // poll error falls through to read, which reports the end or the error number.
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        const ssize_t n = read(static_cast<int>(handle_), data, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        *error = errno;
        return -1;
    }
}

void InputFile::Close() {
    // Standard input is not owned, so it is forgotten here but stays open.
    if (owned_ && handle_ >= 0) close(static_cast<int>(handle_));
    handle_ = -1;
    owned_ = false;
}

// An error at closing is lost here; a caller that must know whether the last bytes were stored
// calls Close itself first.
OutputFile::~OutputFile() {
    int ignored;
    Close(&ignored);
}

bool OutputFile::Open(const std::string& path, int* error) {
    if (path == "-") {
        handle_ = STDOUT_FILENO;
        owned_ = false;
        return true;
    }
    owned_ = OpenPath(path, O_WRONLY | O_CREAT | O_TRUNC, &handle_, error);
    return owned_;
}

bool OutputFile::OpenTemporaryBeside(const std::string& path, const std::string& extension,
                                     std::string* temporary, int* error) {
    // The path must end with the extension, or the subtraction cuts the wrong part. For "out.mp4"
    // and ".mp4" the stem is "out", and process 123 gets out.muxora-123-XXXXXX.mp4.
    const std::string stem = path.substr(0, path.size() - extension.size());
    std::vector<char> name(stem.begin(), stem.end());
    const std::string mark = ".muxora-" + std::to_string(ProcessId()) + "-XXXXXX";
    name.insert(name.end(), mark.begin(), mark.end());
    name.insert(name.end(), extension.begin(), extension.end());
    name.push_back('\0');
    // mkstemps replaces the six X in place and needs the suffix length to find them. The file is
    // created with mode 0600, so SetFileMode is what gives it wider permissions.
    const int fd = mkstemps(name.data(), static_cast<int>(extension.size()));
    if (fd < 0) {
        *error = errno;
        return false;
    }
    handle_ = fd;
    owned_ = true;
    *temporary = name.data();
    return true;
}

bool OutputFile::Write(const uint8_t* data, size_t size, int* error) {
    while (size > 0) {
        // A pipe may take only part of the data, so the loop moves on by what was written. A
        // result of 0 sets no errno and is reported as EIO rather than tried forever.
        const ssize_t n = write(static_cast<int>(handle_), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::Seekable() const {
    struct stat st;
    return handle_ >= 0 && fstat(static_cast<int>(handle_), &st) == 0 && S_ISREG(st.st_mode) &&
           lseek(static_cast<int>(handle_), 0, SEEK_CUR) >= 0;
}

bool OutputFile::Close(int* error) {
    bool ok = true;
    // EINTR counts as closed: on Linux the descriptor is already released, and closing again could
    // hit one that another thread has just been given.
    if (handle_ >= 0 && owned_ && close(static_cast<int>(handle_)) != 0 && errno != EINTR) {
        *error = errno;
        ok = false;
    }
    handle_ = -1;
    owned_ = false;
    return ok;
}

bool RenameFile(const std::string& from, const std::string& to, int* error) {
    // rename replaces the target atomically but only within one file system, which is why a
    // temporary file is made beside its target.
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    *error = errno;
    return false;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool SetFileMode(const std::string& path, uint32_t mode, int* error) {
    if (chmod(path.c_str(), mode != 0 ? mode : NewFileMode()) == 0) return true;
    *error = errno;
    return false;
}

// f_bavail counts the blocks open to unprivileged users, so a reserve kept for root still reads as
// full. When statvfs fails the answer is false.
bool FileSystemFull(const std::string& path) {
    struct statvfs vfs;
    return statvfs(path.c_str(), &vfs) == 0 && vfs.f_bavail == 0;
}

void UseBinaryStdio() {}

size_t FileNameStart(const std::string& path) {
    const size_t separator = path.find_last_of('/');
    // "dir/out.mp4" gives 4, a bare "out.mp4" gives 0, and a path ending in a separator gives its
    // own length.
    return separator == std::string::npos ? 0 : separator + 1;
}

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::vector<std::string> ListDirectory(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    // readdir gives names in no set order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

void WatchStopSignals() {
    // Cleared before the handlers go in, so a signal noted in an earlier watch does not stop this
    // one at once.
    g_stopSignal = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action once the handler is entered, so the same signal
    // sent again ends the process.
    action.sa_flags = SA_RESETHAND;  // no SA_RESTART: a blocked read returns
    for (int k = 0; k < 2; ++k) sigaction(kStopSignals[k], &action, &g_previous[k]);
    // A reader that went away is a write error with a reason, not a signal.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &g_previous[2]);
    g_watching = true;
}

// g_stopSignal is left as it is, so StopSignal() still answers after the watch has ended.
void UnwatchStopSignals() {
    if (!g_watching) return;
    for (int k = 0; k < 2; ++k) sigaction(kStopSignals[k], &g_previous[k], nullptr);
    sigaction(SIGPIPE, &g_previous[2], nullptr);
    g_watching = false;
}

int StopSignal() { return g_stopSignal; }

// Meaningful only when StopSignal() is not 0; with no signal noted it also says SIGTERM.
std::string StopSignalName() { return g_stopSignal == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace muxora::tool
