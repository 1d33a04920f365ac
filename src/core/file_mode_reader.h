// File mode of a parser: the source file, the reader thread that reads it
// step by step while the stage runs, the percent read and the first failure,
// which GetPercent reports from then on.
//
// A parser owns one FileModeReader and implements FileModeReader::Client:
//   OpenSourceFile: reader_.Open(path), its own checks of the head of the
//                   file (reader_.ReadAt / Read), then reader_.Start(state_,
//                   *this); the stage is running before the thread starts.
//   ReadStep:       reads and hands on the next piece and calls SetProgress;
//                   at the end of the file it says whether to look again
//                   after a pause (a file still being written is followed)
//                   or to end the thread; either way the percent is 100. A
//                   failure code, or a read fault, ends the run and is kept.
//   GetPercent:     return reader_.GetPercent(state_, percent).
//   Stop:           reader_.Stop() (it sets the state to stopped first and
//                   returns the kept failure), then hand on what the parser
//                   holds back.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/platform/platform.h"
#include "core/stage.h"

namespace muxora {

class FileModeReader {
public:
    // What follows a read step.
    enum class Next : uint32_t {
        kStep,      // more to read: the next step at once
        kPause,     // the end for now: 100 percent, the next step after a pause
        kFinished,  // the end: 100 percent, the thread ends
    };

    class Client {
    public:
        // One step on the reader thread; *next is kStep on entry. Returns
        // MUXORA_OK, or a failure that ends the run.
        virtual uint32_t ReadStep(Next* next) = 0;

    protected:
        ~Client() = default;
    };

    // Pause of the reader thread at the end of the file.
    static constexpr uint32_t kEndPauseMs = 10;

    FileModeReader() = default;
    ~FileModeReader() { Stop(); }
    FileModeReader(const FileModeReader&) = delete;
    FileModeReader& operator=(const FileModeReader&) = delete;

    // Opens the source (closing an earlier one). MUXORA_E_PARA for a null
    // path, MUXORA_E_FILE when it cannot be opened.
    uint32_t Open(const char* path);
    bool IsOpen() const { return file_ != nullptr; }
    // The size at opening; 0 when the system could not tell (sizeKnown()).
    uint64_t size() const { return size_; }
    bool sizeKnown() const { return sizeKnown_; }

    // The file is read up to the size it had at opening: what is appended
    // later is not read, and a file found shorter than that size, or one
    // the system fails to read, ends the run with MUXORA_E_FILE (and 100
    // percent) after the step that found it.

    // Sequential read: the bytes read, 0 at the end or on failure.
    uint32_t Read(void* buffer, uint32_t n);
    // Moves the read position; false when the system refuses.
    bool Seek(uint64_t position);
    // Exactly n bytes at a position, or false (also for bytes past the size
    // at opening).
    bool ReadAt(uint64_t position, uint32_t n, void* buffer);
    // True once a read came short of the size at opening or failed.
    bool readFault() const { return readFault_; }

    // Sets `state` running and starts the reader thread on `client`.
    // MUXORA_E_PRECONDITION without an open file, MUXORA_E_RESOURCE when no
    // thread can be had.
    uint32_t Start(StageState& state, Client& client);
    // Stops the stage behind `state` as given to Start, waits for the thread,
    // closes the file, forgets percent and failure and returns the failure
    // that ended the run (MUXORA_OK if none). Called on the reader thread (a
    // callback that stops the stage), it only stops the stage; the run ends
    // when the step returns, and the next Stop cleans up.
    uint32_t Stop();

    // Percent of `total` that is `done`, held at 100; 100 for an empty total.
    void SetProgress(uint64_t done, uint64_t total);
    // A fault that does not end the run (a frame dropped as too large): the
    // next GetPercent answers it once, and Stop answers it.
    void Tell(uint32_t code);
    // MUXORA_E_PARA for a null pointer, MUXORA_E_STOP when `state` is
    // stopped, MUXORA_E_PRECONDITION outside file mode, the kept failure
    // (with 100 percent) after a failed run, else MUXORA_OK and the percent.
    uint32_t GetPercent(const StageState& state, uint32_t* percent);
    bool active() const { return active_.load(std::memory_order_acquire); }
    uint32_t failure() const { return failure_.load(std::memory_order_acquire); }

private:
    static void ThreadEntry(void* self);
    void Run();
    void CloseFile();

    FileHandle file_ = nullptr;
    uint64_t size_ = 0;
    bool sizeKnown_ = false;
    uint64_t position_ = 0;
    bool readFault_ = false;
    Lock threadLock_;  // the handle, stored while the thread may already run
    ThreadHandle thread_ = nullptr;
    StageState* state_ = nullptr;
    Client* client_ = nullptr;
    std::atomic<uint32_t> percent_{0};
    std::atomic<uint32_t> failure_{MUXORA_OK};
    std::atomic<uint32_t> told_{MUXORA_OK};         // for the next GetPercent
    std::atomic<uint32_t> toldInRun_{MUXORA_OK};    // for Stop
    std::atomic<bool> active_{false};
};

}  // namespace muxora
