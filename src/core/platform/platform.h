// Thin layer over the operating system: files, memory, threads, locks,
// a periodic timer and the local calendar clock. Nothing else in the library
// calls the OS. Failures are reported by null handles or zero counts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace muxora {

// ---- Files -------------------------------------------------------------

struct PlatformFile;
using FileHandle = PlatformFile*;

enum FileMode : uint32_t {
    FILE_MODE_READ = 1,   // open an existing file for reading
    FILE_MODE_CREATE = 2, // create for writing, replacing an existing file
};

enum FileOrigin : uint32_t {
    FILE_BEGIN = 0,
    FILE_CURRENT = 1,
    FILE_END = 2,
};

constexpr uint64_t kFileSeekError = ~uint64_t{0};
constexpr uint64_t kFileSeekBadOrigin = 0xFFFFFFFFu;

// Null for a null path or when the system refuses.
FileHandle FileOpen(const char* path, uint32_t mode);
// Bytes transferred; 0 for a null handle, count or buffer, or on failure.
uint32_t FileRead(FileHandle file, uint32_t count, void* buffer);
uint32_t FileWrite(FileHandle file, uint32_t count, const void* buffer);
// New 64-bit position; kFileSeekBadOrigin for an unknown origin,
// kFileSeekError for a null handle or a failed seek.
uint64_t FileSeek(FileHandle file, int64_t distance, uint32_t origin);
// 64-bit size, or -1 for a null handle or an error.
int64_t FileSize(FileHandle file);
void FileClose(FileHandle file);
// Whether FileOpen(path, FILE_MODE_CREATE) may succeed, without creating or
// touching anything: false when the directory is missing or not writable,
// or the path names a directory or a file that cannot be written.
bool FileCanCreate(const char* path);
// Whether anything at all is there under the path (a file, a directory, a
// link that leads nowhere).
bool FileExists(const char* path);

// Which file an open file or a path is (device and inode; volume and file
// index on Windows): the same file under any name, also through links.
// Unknown (all zero) when the system cannot tell or nothing is there.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool known() const { return volume != 0 || index != 0; }
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index == other.index;
    }
};
FileIdentity FileIdentityOf(FileHandle file);
FileIdentity FileIdentityOfPath(const char* path);
// Removes the file; false when the system refuses.
bool FileRemove(const char* path);
// The system's reason for the last write to the file that came short, as an
// errno value (ENOSPC, EIO, ...); 0 while none did.
int FileWriteError(FileHandle file);
// Leaves an errno value where the caller of the library reads it when a
// call has returned: errno.
void SetCallerErrno(int error);

// Test seam: from now on the files of this process take at most `bytes`
// more bytes, as a device that fills up would (the write that reaches the
// limit is short, later ones fail, with `error` as their reason: 0 for
// ENOSPC); kNoWriteLimit lifts the limit.
constexpr uint64_t kNoWriteLimit = ~uint64_t{0};
void FileSetWriteLimitForTest(uint64_t bytes, int error = 0);
// Test seam: the write calls of this process so far, and the one among them
// (by that count, 0 for none) that fails whole, as a transient fault of the
// device would; the writes before and after it go through.
uint64_t FileWriteCallsForTest();
void FileFailWriteForTest(uint64_t call);

// ---- Memory ------------------------------------------------------------

void MemFill(void* buffer, uint8_t value, size_t count);
void MemZero(void* buffer, size_t count);
void MemCopy(void* dst, const void* src, size_t count);
void MemMove(void* dst, const void* src, size_t count);

// alignment must be a power of two (values below the pointer size are
// raised to it); the allocation's own address is kept in the pointer-sized
// word just before the returned block.
void* AlignedAlloc(size_t size, size_t alignment);
void AlignedFree(void* block);

// ---- Threads -----------------------------------------------------------

struct PlatformThread;
using ThreadHandle = PlatformThread*;
using ThreadProc = void (*)(void* arg);

// Starts a thread and tries to raise its priority; a refused raise does not
// fail the creation. Null when the thread cannot be created.
ThreadHandle ThreadCreate(ThreadProc proc, void* arg);
// Waits without time limit for the thread to end.
void ThreadJoin(ThreadHandle thread);
void ThreadClose(ThreadHandle thread);
// True when called on the thread behind the handle.
bool ThreadIsCurrent(ThreadHandle thread);
void ThreadSleepMs(uint32_t milliseconds);

// ---- Locks -------------------------------------------------------------

// Re-entrant lock for the thread that holds it. The system's own lock lives
// in the storage below, so that this header names no system type.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void Enter();
    // Enters without waiting; false when another thread holds the lock.
    bool TryEnter();
    void Leave();

    static constexpr size_t kStorageSize = 48;

private:
    alignas(8) unsigned char storage_[kStorageSize];
};

class LockGuard {
public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_.Enter(); }
    ~LockGuard() { lock_.Leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock_;
};

// ---- Periodic timer ----------------------------------------------------

struct PeriodicTimer;
using TimerCallback = void (*)(void* user);

// The first tick comes at once, the others every periodMs, one after another
// on the timer's own thread. Null when it cannot be created.
PeriodicTimer* PeriodicTimerCreate(uint32_t periodMs, TimerCallback callback, void* user);
// Stops the timer, wakes its thread early and waits for it (a running tick
// finishes first), then frees it. Null is ignored.
void PeriodicTimerDestroy(PeriodicTimer* timer);

// ---- Local calendar clock ----------------------------------------------

struct LocalTime {
    uint32_t year, month, day, hour, minute, second, millisecond;
};

// False when the local time cannot be had.
bool LocalTimeNow(LocalTime* out);

}  // namespace muxora
