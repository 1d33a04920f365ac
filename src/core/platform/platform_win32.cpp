// Win32 implementation of the platform layer, and the DLL's entry point.

// Before the system headers: their FILE_BEGIN, FILE_CURRENT and FILE_END
// macros have the values of our FileOrigin names.
#include "core/platform/platform.h"
#include "core/platform/platform_common.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <process.h>

#include <cerrno>
#include <ctime>
#include <new>
#include <string>

// The loader's notifications: only the process attach is of interest, and
// there the library asks not to hear of threads starting and ending. The
// handle table is built by the runtime's static construction before this.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}

namespace muxora {

// ---- Files -------------------------------------------------------------

namespace {

// The errno value of a write the system refused.
int ErrnoOfWriteFailure(DWORD code) {
    switch (code) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_LOCK_VIOLATION: return EACCES;
        default: return EIO;
    }
}

}  // namespace

struct PlatformFile {
    HANDLE handle;
    int writeError;
};

FileHandle FileOpen(const char* path, uint32_t mode) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    DWORD access;
    DWORD disposition;
    if (mode == FILE_MODE_READ) {
        access = GENERIC_READ;
        disposition = OPEN_EXISTING;
    } else if (mode == FILE_MODE_CREATE) {
        access = GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
    } else {
        return nullptr;
    }
    // A directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS, so
    // it is refused here as on the other systems.
    HANDLE handle = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* file = new (std::nothrow) PlatformFile{handle, 0};
    if (file == nullptr) CloseHandle(handle);
    return file;
}

uint32_t FileRead(FileHandle file, uint32_t count, void* buffer) {
    if (file == nullptr || count == 0 || buffer == nullptr) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!ReadFile(file->handle, out + done, count - done, &n, nullptr) || n == 0) break;
        done += n;
    }
    return done;
}

uint32_t FileWrite(FileHandle file, uint32_t count, const void* buffer) {
    if (file == nullptr || count == 0 || buffer == nullptr) return 0;
    const uint32_t allowed = TakeWriteAllowance(count);
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < allowed) {
        DWORD n = 0;
        if (!WriteFile(file->handle, in + done, allowed - done, &n, nullptr)) {
            file->writeError = ErrnoOfWriteFailure(GetLastError());
            return done;
        }
        if (n == 0) {
            file->writeError = ENOSPC;
            return done;
        }
        done += n;
    }
    if (done < count) file->writeError = errno = WriteLimitError();
    return done;
}

int FileWriteError(FileHandle file) { return file != nullptr ? file->writeError : 0; }

FileIdentity FileIdentityOf(FileHandle file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (file == nullptr || !GetFileInformationByHandle(file->handle, &info)) return FileIdentity{};
    FileIdentity id;
    id.volume = info.dwVolumeSerialNumber;
    id.index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    return id;
}

FileIdentity FileIdentityOfPath(const char* path) {
    if (path == nullptr || path[0] == '\0') return FileIdentity{};
    // Opened for no access: the identity only, whoever has the file open.
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FileIdentity{};
    PlatformFile file{handle, 0};
    const FileIdentity id = FileIdentityOf(&file);
    CloseHandle(handle);
    return id;
}

bool FileRemove(const char* path) { return path != nullptr && DeleteFileA(path) != 0; }

// An existing file must open for writing (opening changes nothing); a new
// one needs its directory.
bool FileCanCreate(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
        HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        CloseHandle(handle);
        return true;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return false;  // a missing directory is another code
    const char* separator = nullptr;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\' || *p == ':') separator = p;
    }
    if (separator == nullptr) return true;  // the current directory
    std::string directory(path, static_cast<size_t>(separator - path) + 1);
    const DWORD dirAttributes = GetFileAttributesA(directory.c_str());
    return dirAttributes != INVALID_FILE_ATTRIBUTES && (dirAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const char* path) {
    return path != nullptr && path[0] != '\0' && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

uint64_t FileSeek(FileHandle file, int64_t distance, uint32_t origin) {
    if (file == nullptr) return kFileSeekError;
    if (origin > FILE_END) return kFileSeekBadOrigin;
    const DWORD method = origin;  // the system's move methods have our values
    LARGE_INTEGER move;
    move.QuadPart = distance;
    LARGE_INTEGER pos;
    if (!SetFilePointerEx(file->handle, move, &pos, method)) return kFileSeekError;
    return static_cast<uint64_t>(pos.QuadPart);
}

int64_t FileSize(FileHandle file) {
    if (file == nullptr) return -1;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file->handle, &size)) return -1;
    return size.QuadPart;
}

void FileClose(FileHandle file) {
    if (file == nullptr) return;
    CloseHandle(file->handle);
    delete file;
}

// ---- Threads -----------------------------------------------------------

struct PlatformThread {
    HANDLE handle;
    DWORD id;
};

namespace {

struct ThreadStart {
    ThreadProc proc;
    void* arg;
};

unsigned __stdcall ThreadTrampoline(void* p) {
    const ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    start.proc(start.arg);
    return 0;
}

}  // namespace

// Through the runtime's thread start, so that its per-thread data is set up.
ThreadHandle ThreadCreate(ThreadProc proc, void* arg) {
    if (proc == nullptr) return nullptr;
    auto* t = new (std::nothrow) PlatformThread{};
    auto* start = new (std::nothrow) ThreadStart{proc, arg};
    unsigned id = 0;
    uintptr_t handle = 0;
    if (t != nullptr && start != nullptr)
        handle = _beginthreadex(nullptr, 0, ThreadTrampoline, start, 0, &id);
    if (handle == 0) {
        delete start;
        delete t;
        return nullptr;
    }
    t->handle = reinterpret_cast<HANDLE>(handle);
    t->id = id;
    // Best effort: a refused raise leaves the thread at normal priority.
    (void)SetThreadPriority(t->handle, THREAD_PRIORITY_HIGHEST);
    return t;
}

void ThreadJoin(ThreadHandle thread) {
    if (thread != nullptr) WaitForSingleObject(thread->handle, INFINITE);
}

void ThreadClose(ThreadHandle thread) {
    if (thread == nullptr) return;
    CloseHandle(thread->handle);
    delete thread;
}

bool ThreadIsCurrent(ThreadHandle thread) {
    return thread != nullptr && thread->id == GetCurrentThreadId();
}

void ThreadSleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

// ---- Locks -------------------------------------------------------------

namespace {

CRITICAL_SECTION* Section(unsigned char* storage) {
    return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

}  // namespace

static_assert(sizeof(CRITICAL_SECTION) <= Lock::kStorageSize, "lock storage");
static_assert(alignof(CRITICAL_SECTION) <= 8, "lock alignment");

Lock::Lock() { InitializeCriticalSection(Section(storage_)); }
Lock::~Lock() { DeleteCriticalSection(Section(storage_)); }
void Lock::Enter() { EnterCriticalSection(Section(storage_)); }
bool Lock::TryEnter() { return TryEnterCriticalSection(Section(storage_)) != 0; }
void Lock::Leave() { LeaveCriticalSection(Section(storage_)); }

// ---- Periodic timer ----------------------------------------------------

// The ticks are asynchronous procedure calls of a waitable timer, run by
// the timer's thread while it sleeps alertably.
struct PeriodicTimer {
    TimerCallback callback = nullptr;
    void* user = nullptr;
    uint32_t periodMs = 40;
    volatile LONG stop = 0;
    HANDLE armed = nullptr;  // set by the thread once the timer runs or failed
    bool running = false;
    HANDLE thread = nullptr;
};

namespace {

void CALLBACK TimerTick(LPVOID p, DWORD, DWORD) {
    auto* timer = static_cast<PeriodicTimer*>(p);
    if (InterlockedCompareExchange(&timer->stop, 0, 0) == 0) timer->callback(timer->user);
}

// Queued by PeriodicTimerDestroy only to end the thread's sleep.
void CALLBACK TimerWake(ULONG_PTR) {}

DWORD WINAPI TimerThread(LPVOID p) {
    auto* timer = static_cast<PeriodicTimer*>(p);
    HANDLE waitable = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    LARGE_INTEGER due;
    due.QuadPart = -1;  // one 100-ns unit from now: the first tick at once
    timer->running =
        waitable != nullptr &&
        SetWaitableTimer(waitable, &due, static_cast<LONG>(timer->periodMs), TimerTick, timer,
                         FALSE);
    const bool running = timer->running;
    SetEvent(timer->armed);  // the creator may read running from here on
    if (running) {
        while (InterlockedCompareExchange(&timer->stop, 0, 0) == 0) SleepEx(INFINITE, TRUE);
        CancelWaitableTimer(waitable);
    }
    if (waitable != nullptr) CloseHandle(waitable);
    return 0;
}

void FreeTimer(PeriodicTimer* timer) {
    if (timer->thread != nullptr) {
        WaitForSingleObject(timer->thread, INFINITE);
        CloseHandle(timer->thread);
    }
    if (timer->armed != nullptr) CloseHandle(timer->armed);
    delete timer;
}

}  // namespace

PeriodicTimer* PeriodicTimerCreate(uint32_t periodMs, TimerCallback callback, void* user) {
    if (callback == nullptr || periodMs == 0 || periodMs > 0x7FFFFFFFu) return nullptr;
    auto* timer = new (std::nothrow) PeriodicTimer;
    if (timer == nullptr) return nullptr;
    timer->callback = callback;
    timer->user = user;
    timer->periodMs = periodMs;
    timer->armed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (timer->armed != nullptr)
        timer->thread = CreateThread(nullptr, 0, TimerThread, timer, 0, nullptr);
    if (timer->thread == nullptr) {
        FreeTimer(timer);
        return nullptr;
    }
    // A timer that could not be armed would never tick: report it as not
    // created rather than hand out a silent one.
    WaitForSingleObject(timer->armed, INFINITE);
    if (!timer->running) {
        FreeTimer(timer);
        return nullptr;
    }
    return timer;
}

void PeriodicTimerDestroy(PeriodicTimer* timer) {
    if (timer == nullptr) return;
    InterlockedExchange(&timer->stop, 1);
    // Wake the thread now instead of at the next tick; a tick that runs
    // finishes first, since the wake is queued behind it.
    QueueUserAPC(TimerWake, timer->thread, 0);
    FreeTimer(timer);
}

// ---- Local calendar clock ----------------------------------------------

bool LocalTimeNow(LocalTime* out) {
    if (out == nullptr) return false;
    // 100-ns units since 1601-01-01 (UTC).
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    constexpr uint64_t kTicksTo1970 = 116444736000000000ull;
    if (ticks < kTicksTo1970) return false;
    const uint64_t sinceEpoch = ticks - kTicksTo1970;
    const __time64_t seconds = static_cast<__time64_t>(sinceEpoch / 10000000u);
    tm local{};
    if (_localtime64_s(&local, &seconds) != 0) return false;
    out->year = static_cast<uint32_t>(local.tm_year + 1900);
    out->month = static_cast<uint32_t>(local.tm_mon + 1);
    out->day = static_cast<uint32_t>(local.tm_mday);
    out->hour = static_cast<uint32_t>(local.tm_hour);
    out->minute = static_cast<uint32_t>(local.tm_min);
    out->second = static_cast<uint32_t>(local.tm_sec);
    out->millisecond = static_cast<uint32_t>(sinceEpoch / 10000u % 1000u);
    return true;
}

}  // namespace muxora
