// A packer's target file and its pending switch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/platform/platform.h"
#include "core/stage.h"

namespace muxora {

class TargetFile {
public:
    TargetFile() = default;
    ~TargetFile() { Close(); }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Creates the file, replacing an existing one, and closes the current
    // one. MUXORA_E_PARA for a null path, MUXORA_E_FILE when it cannot be
    // created: the current file then stays open as it was.
    uint32_t Create(const char* path);
    // Appends all bytes, or returns MUXORA_E_FILE (a short write included).
    // After a failed write the file takes no more bytes: it keeps what was
    // written before, without a gap, and every later write answers
    // MUXORA_E_FILE. Writing with no file open does nothing and succeeds.
    uint32_t Write(const uint8_t* data, uint32_t length);
    // Writes at `position` over bytes already written (a size field written
    // ahead, for one), extending the file when the bytes run past its end;
    // appending goes on at the end. MUXORA_E_FILE for a position beyond the
    // end (no holes), when the system refuses, or after a failed write.
    uint32_t WriteAt(uint64_t position, const uint8_t* data, uint32_t length);
    bool IsOpen() const { return file_ != nullptr; }
    // MUXORA_E_FILE once a write to the open file failed, else MUXORA_OK.
    uint32_t failure() const { return failed_ ? MUXORA_E_FILE : MUXORA_OK; }
    void Close();
    // Exchanges the open files (with their sizes and failures).
    void Swap(TargetFile& other);
    // Bytes appended since Create: the file's size.
    uint64_t written() const { return written_; }

private:
    FileHandle file_ = nullptr;
    uint64_t written_ = 0;
    bool failed_ = false;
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

}  // namespace muxora
