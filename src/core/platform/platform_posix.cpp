// POSIX implementation of the platform layer.

// 64-bit off_t, lseek and fstat on 32-bit builds too: positions and sizes
// beyond 4 GiB must not wrap. Set before any system header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "core/platform/platform.h"
#include "core/platform/platform_common.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace muxora {

// ---- Files -------------------------------------------------------------

struct PlatformFile {
    int fd;
    // Holds the reason of the latest short write; a later write that succeeds does not clear it.
    int writeError;
};

FileHandle FileOpen(const char* path, uint32_t mode) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    int flags;
    if (mode == FILE_MODE_READ) {
        flags = O_RDONLY;
    } else if (mode == FILE_MODE_CREATE) {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    } else {
        return nullptr;
    }
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st;
    // open accepts a directory for reading, so it takes this check to refuse one.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto* file = new (std::nothrow) PlatformFile{fd, 0};
    if (file == nullptr) ::close(fd);
    return file;
}

uint32_t FileRead(FileHandle file, uint32_t count, void* buffer) {
    if (file == nullptr || count == 0 || buffer == nullptr) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // One read may return less than asked, so it is repeated until count is reached. End of file
    // and an error both end the loop, and the caller sees just the shorter count.
    while (done < count) {
        ssize_t n = ::read(file->fd, out + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

bool FileCanCreate(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    struct stat st;
    if (::stat(path, &st) == 0) return !S_ISDIR(st.st_mode) && ::access(path, W_OK) == 0;
    // ENOENT can mean that the file or a directory on the way to it is missing; the checks below
    // tell the two apart. Other errors mean the path cannot be used.
    if (errno != ENOENT) return false;
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return ::access(".", W_OK | X_OK) == 0;
    // For a path such as "/a.bin" the part before the slash is empty, so the root is asked
    // directly.
    if (slash == path) return ::access("/", W_OK | X_OK) == 0;
    // The length leaves out the slash: for "/tmp/a.bin" the last slash is at index 4 and dir
    // becomes "/tmp".
    size_t length = static_cast<size_t>(slash - path);
    char* dir = static_cast<char*>(std::malloc(length + 1));
    if (dir == nullptr) return false;
    std::memcpy(dir, path, length);
    dir[length] = '\0';
    bool ok = ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir, W_OK | X_OK) == 0;
    std::free(dir);
    return ok;
}

bool FileExists(const char* path) {
    struct stat st;
    return path != nullptr && path[0] != '\0' && ::lstat(path, &st) == 0;
}

uint32_t FileWrite(FileHandle file, uint32_t count, const void* buffer) {
    if (file == nullptr || count == 0 || buffer == nullptr) return 0;
    const uint32_t allowed = TakeWriteAllowance(count);
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < allowed) {
        ssize_t n = ::write(file->fd, in + done, allowed - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing without an error: the device is full.
            file->writeError = n < 0 ? errno : ENOSPC;
            return done;
        }
        done += static_cast<uint32_t>(n);
    }
    // Reached once the system has taken all of the allowed bytes, so a shortfall here comes from
    // the test limit alone. With a count of 100 and 60 allowed, 60 bytes are written, 60 is
    // returned, and errno is set as a failing system call would set it.
    if (done < count) file->writeError = errno = WriteLimitError();
    return done;
}

int FileWriteError(FileHandle file) { return file != nullptr ? file->writeError : 0; }

namespace {

FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return id;
}

}  // namespace

FileIdentity FileIdentityOf(FileHandle file) {
    struct stat st;
    if (file == nullptr || ::fstat(file->fd, &st) != 0) return FileIdentity{};
    return IdentityOf(st);
}

FileIdentity FileIdentityOfPath(const char* path) {
    struct stat st;
    if (path == nullptr || path[0] == '\0' || ::stat(path, &st) != 0) return FileIdentity{};
    return IdentityOf(st);
}

bool FileRemove(const char* path) { return path != nullptr && ::unlink(path) == 0; }

uint64_t FileSeek(FileHandle file, int64_t distance, uint32_t origin) {
    if (file == nullptr) return kFileSeekError;
    int whence;
    switch (origin) {
        case FILE_BEGIN: whence = SEEK_SET; break;
        case FILE_CURRENT: whence = SEEK_CUR; break;
        case FILE_END: whence = SEEK_END; break;
        default: return kFileSeekBadOrigin;
    }
    static_assert(sizeof(off_t) == 8, "64-bit file positions");
    off_t pos = ::lseek(file->fd, static_cast<off_t>(distance), whence);
    if (pos < 0) return kFileSeekError;
    return static_cast<uint64_t>(pos);
}

int64_t FileSize(FileHandle file) {
    if (file == nullptr) return -1;
    struct stat st;
    if (::fstat(file->fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void FileClose(FileHandle file) {
    if (file == nullptr) return;
    ::close(file->fd);
    delete file;
}

// ---- Threads -----------------------------------------------------------

struct PlatformThread {
    pthread_t thread;
    // Set by ThreadJoin, because a pthread may be joined only once and must not be detached after
    // that.
    bool joined;
};

namespace {

// What the new thread runs; owned by that thread, so that the handle may be
// closed before the thread has even begun.
struct ThreadStart {
    ThreadProc proc;
    void* arg;
};

void* ThreadTrampoline(void* p) {
    // The record is copied and freed before proc runs, so it is not held for as long as the thread
    // lives.
    const ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    start.proc(start.arg);
    return nullptr;
}

// Best effort: an unprivileged process may not raise a thread's priority.
void TryRaisePriority(pthread_t thread) {
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(thread, &policy, &param) != 0) return;
    // The range depends on the policy the thread already has, which is kept. Under Linux's default
    // policy the highest value is 0, so nothing is raised there.
    int top = sched_get_priority_max(policy);
    if (top > param.sched_priority) {
        param.sched_priority = top;
        (void)pthread_setschedparam(thread, policy, &param);
    }
}

// Starts a thread at its inherited priority. ThreadCreate adds the raise, while the periodic timer
// calls this directly and goes without it.
ThreadHandle StartThread(ThreadProc proc, void* arg) {
    if (proc == nullptr) return nullptr;
    auto* t = new (std::nothrow) PlatformThread{};
    auto* start = new (std::nothrow) ThreadStart{proc, arg};
    // One allocation may have succeeded without the other, and deleting null does nothing. If
    // pthread_create fails, no thread has taken over start, so it is freed here.
    if (t == nullptr || start == nullptr ||
        pthread_create(&t->thread, nullptr, ThreadTrampoline, start) != 0) {
        delete start;
        delete t;
        return nullptr;
    }
    return t;
}

}  // namespace

ThreadHandle ThreadCreate(ThreadProc proc, void* arg) {
    ThreadHandle t = StartThread(proc, arg);
    if (t != nullptr) TryRaisePriority(t->thread);
    return t;
}

void ThreadJoin(ThreadHandle thread) {
    if (thread == nullptr || thread->joined) return;
    pthread_join(thread->thread, nullptr);
    thread->joined = true;
}

// Closing does not end the thread; one that was not joined is detached so
// that its resources go when it ends.
void ThreadClose(ThreadHandle thread) {
    if (thread == nullptr) return;
    if (!thread->joined) pthread_detach(thread->thread);
    delete thread;
}

bool ThreadIsCurrent(ThreadHandle thread) {
    return thread != nullptr && pthread_equal(thread->thread, pthread_self()) != 0;
}

void ThreadSleepMs(uint32_t milliseconds) {
    // Split because the nanosecond field must stay below one second: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep writes the time left into ts, so the next
    // round sleeps only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- Locks -------------------------------------------------------------

namespace {

std::recursive_mutex& LockMutex(unsigned char* storage) {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(storage));
}

}  // namespace

// The mutex is built inside Lock's raw bytes, so a system whose mutex is larger or more strictly
// aligned must fail to build here instead of overrunning the storage.
static_assert(sizeof(std::recursive_mutex) <= Lock::kStorageSize, "lock storage");
static_assert(alignof(std::recursive_mutex) <= 8, "lock alignment");

Lock::Lock() { new (storage_) std::recursive_mutex; }
// The storage is a plain byte array, so the mutex built in it by placement new has to be destroyed
// by hand.
Lock::~Lock() { LockMutex(storage_).~recursive_mutex(); }
void Lock::Enter() { LockMutex(storage_).lock(); }
bool Lock::TryEnter() { return LockMutex(storage_).try_lock(); }
void Lock::Leave() { LockMutex(storage_).unlock(); }

// ---- Periodic timer ----------------------------------------------------

struct PeriodicTimer {
    TimerCallback callback = nullptr;
    void* user = nullptr;
    uint32_t periodMs = 40;
    // Read and written under mutex while the thread runs.
    bool stop = false;
    std::mutex mutex;
    std::condition_variable wake;
    ThreadHandle thread = nullptr;
};

namespace {

void TimerThread(void* p) {
    auto* timer = static_cast<PeriodicTimer*>(p);
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(timer->periodMs);
    // The first due time is now, so the first wait ends at once.
    auto due = Clock::now();
    std::unique_lock<std::mutex> lock(timer->mutex);
    for (;;) {
        // The result is that of the predicate: true once stop is set, even if the tick is due as
        // well, and false when the due time came without it. Spurious wake-ups go back to waiting.
        if (timer->wake.wait_until(lock, due, [timer] { return timer->stop; })) return;
        // The callback runs without the mutex, so PeriodicTimerDestroy can set stop during a tick;
        // the next wait then sees it.
        lock.unlock();
        timer->callback(timer->user);
        lock.lock();
        // Due times advance from the previous due time and not from the end of the tick, so delays
        // do not add up. With a period of 40 ms, a tick due at 0 that ends at 130 moves due to 40,
        // then to 80 and 120. One late tick fires at once, and the next is due at 160.
        due += period;
        // After a long tick, keep the phase but do not fire a burst.
        auto now = Clock::now();
        while (due + period < now) due += period;
    }
}

}  // namespace

PeriodicTimer* PeriodicTimerCreate(uint32_t periodMs, TimerCallback callback, void* user) {
    if (callback == nullptr || periodMs == 0) return nullptr;
    auto* timer = new (std::nothrow) PeriodicTimer;
    if (timer == nullptr) return nullptr;
    timer->callback = callback;
    timer->user = user;
    timer->periodMs = periodMs;
    // The thread may run before this call returns, so the fields it reads are filled in above. The
    // handle itself is stored afterwards, and TimerThread does not read it.
    timer->thread = StartThread(TimerThread, timer);
    if (timer->thread == nullptr) {
        delete timer;
        return nullptr;
    }
    return timer;
}

// Must not be called from the timer's own callback, since it waits for the thread that runs it.
void PeriodicTimerDestroy(PeriodicTimer* timer) {
    if (timer == nullptr) return;
    {
        // Setting stop under the mutex keeps the change from falling between the thread's check
        // and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(timer->mutex);
        timer->stop = true;
    }
    timer->wake.notify_all();
    ThreadJoin(timer->thread);
    ThreadClose(timer->thread);
    // The thread uses the mutex, the condition and the callback fields until it ends, so the timer
    // is freed only after the join.
    delete timer;
}

// ---- Local calendar clock ----------------------------------------------

bool LocalTimeNow(LocalTime* out) {
    if (out == nullptr) return false;
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0) return false;
    // Seconds and milliseconds come from the same reading, so they cannot disagree across a
    // second's edge.
    time_t seconds = tv.tv_sec;
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return false;
    // tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2 and leaves
    // as 2024 and 3.
    out->year = static_cast<uint32_t>(local.tm_year + 1900);
    out->month = static_cast<uint32_t>(local.tm_mon + 1);
    out->day = static_cast<uint32_t>(local.tm_mday);
    out->hour = static_cast<uint32_t>(local.tm_hour);
    out->minute = static_cast<uint32_t>(local.tm_min);
    out->second = static_cast<uint32_t>(local.tm_sec);
    // Cut, not rounded: 999999 microseconds give 999, so the value never reaches 1000.
    out->millisecond = static_cast<uint32_t>(tv.tv_usec / 1000);
    return true;
}

}  // namespace muxora
