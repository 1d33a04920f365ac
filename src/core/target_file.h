// A packer's target file and its pending switch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/platform/platform.h"
#include "core/stage.h"

namespace muxora {

// Appended bytes gather in a buffer of kBufferSize bytes and reach the file
// in large writes: a write of kBufferSize bytes or more goes straight from
// the caller's bytes once the buffer is empty. A write error surfaces at the
// call whose flush fails: the Write that finds the buffer full, WriteAt
// (which flushes first, so it always sees the bytes appended before it),
// Flush, or Close, which a packer's Stop reaches: Stop reports it at the
// latest. The file then keeps, without a gap, every byte the system took
// before the fault, and every later call answers MUXORA_E_FILE.
class TargetFile {
public:
    static constexpr uint32_t kBufferSize = 256 * 1024;

    TargetFile() = default;
    ~TargetFile() { Close(); }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Creates the file, replacing an existing one, and closes the current
    // one, whose buffered bytes are written first (Close first to learn
    // whether that failed). MUXORA_E_PARA for a null path, MUXORA_E_FILE
    // when it cannot be created: the current file then stays open as it
    // was.
    uint32_t Create(const char* path);
    // Appends all bytes, buffered; MUXORA_E_FILE when a flush this call
    // makes is short, or after an earlier failure. Writing with no file
    // open does nothing and succeeds.
    uint32_t Write(const uint8_t* data, uint32_t length);
    // Writes at `position` over bytes already appended (a size field written
    // ahead, for one), extending the file when the bytes run past its end;
    // appending goes on at the end. Flushes the buffer first. MUXORA_E_FILE
    // for a position beyond the end (no holes), when the system refuses, or
    // after a failed write.
    uint32_t WriteAt(uint64_t position, const uint8_t* data, uint32_t length);
    // Writes the buffered bytes: MUXORA_E_FILE when that fails or failed
    // before.
    uint32_t Flush();
    bool IsOpen() const { return file_ != nullptr; }
    // MUXORA_E_FILE once a write to the open file failed, else MUXORA_OK;
    // bytes still buffered are not tried (Flush tries them).
    uint32_t failure() const { return failed_ ? MUXORA_E_FILE : MUXORA_OK; }
    // Flushes and closes the file: MUXORA_E_FILE when a write to it failed,
    // now or before; MUXORA_OK when none was open.
    uint32_t Close();
    // Exchanges the open files (with their buffers, sizes and failures).
    void Swap(TargetFile& other);
    // Whether `path` names the open file, under any name (another thread
    // may ask while this one writes).
    bool Names(const char* path) const;
    // The system's reason (an errno value) for the failed write of the
    // last file created, kept after Close; 0 while none failed.
    int failureCause() const { return cause_.load(std::memory_order_relaxed); }
    // Closes the file and removes it: a file that never got a frame is not
    // left behind. MUXORA_E_FILE when it cannot be removed.
    uint32_t Discard();
    // Bytes appended since Create, buffered ones included: the size the
    // file has once flushed.
    uint64_t written() const { return written_; }

private:
    // Writes `length` bytes at the file's end; false (and failed) when short.
    bool WriteThrough(const uint8_t* data, uint32_t length);
    void NoteFailure();
    void SetIdentity(const FileIdentity& id);

    FileHandle file_ = nullptr;
    uint8_t* buffer_ = nullptr;  // allocated at the first buffered write
    uint32_t fill_ = 0;
    uint64_t written_ = 0;
    bool failed_ = false;
    std::string path_;
    std::atomic<uint64_t> volume_{0};
    std::atomic<uint64_t> index_{0};
    std::atomic<int> cause_{0};
};

// The path of a requested switch, handed over whole from the thread that asks
// (caller or switch timer) to the thread that packs.
class SwitchRequest {
public:
    // MUXORA_E_PARA for a null or empty path, MUXORA_E_OVERFLOW for one of
    // kMaxSwitchPath characters or more; a refused path leaves an earlier
    // request in force.
    uint32_t Request(const char* path);
    static uint32_t CheckPath(const char* path);
    bool pending() const { return pending_.load(std::memory_order_acquire); }
    // Takes the pending path into `path`; false when none is pending.
    bool Take(char (&path)[kMaxSwitchPath]);
    void Clear();

private:
    Lock lock_;
    std::atomic<bool> pending_{false};
    char path_[kMaxSwitchPath] = {};
};

// The name of a packer's own N-th cut of a recording: "_AutoSwitch_N" in
// front of the base path's extension. False when it does not fit `out`.
bool AutoSwitchPath(const char* basePath, uint32_t number, char* out, size_t outSize);

// The name of a timed cut: prefix + "_YYYYMMDDhhmmss.mp4" from the local
// time (".mp4" whatever the target), or the bare prefix when there is no
// local time. A name already taken gets "_2", "_3" ... in front of ".mp4"
// (at the end without a time), so that no earlier file is replaced. False
// when no free name fits `out`.
bool TimedSwitchPath(const char* prefix, const LocalTime* now, char* out, size_t outSize);

}  // namespace muxora
