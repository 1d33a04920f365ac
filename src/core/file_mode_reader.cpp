/*
 * Reads a source file on its own thread and hands the work to a client step by step. Open fixes
 * the file and its size, Start launches Run, which calls ReadStep until the stage is stopped, a
 * step fails or the client is finished, and Stop joins the thread before it closes the file. The
 * read position and read fault carry no lock, so once started, reading belongs to the steps;
 * percent, failures and told faults are atomic because GetPercent may ask from another thread.
 */
#include "core/file_mode_reader.h"

namespace muxora {

uint32_t FileModeReader::Open(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    Stop();
    file_ = FileOpen(path, FILE_MODE_READ);
    if (file_ == nullptr) return MUXORA_E_FILE;
    int64_t size = FileSize(file_);
    sizeKnown_ = size >= 0;
    size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    position_ = 0;
    readFault_ = false;
    return MUXORA_OK;
}

uint32_t FileModeReader::Read(void* buffer, uint32_t n) {
    if (sizeKnown_) {
        // A Seek may leave position_ past size_, where the unsigned difference would wrap. With
        // size_ 1000 and position_ 900, a request for 256 is cut to 100; at 1000 it returns 0
        // without a fault.
        const uint64_t left = position_ < size_ ? size_ - position_ : 0;
        if (n > left) n = static_cast<uint32_t>(left);
        if (n == 0) return 0;
    }
    const uint32_t got = FileRead(file_, n, buffer);
    position_ += got;
    // Short of the size at opening: the file shrank, or a read failed.
    if (sizeKnown_ && got < n) readFault_ = true;
    return got;
}

bool FileModeReader::Seek(uint64_t position) {
    if (FileSeek(file_, static_cast<int64_t>(position), FILE_BEGIN) != position) return false;
    position_ = position;
    return true;
}

bool FileModeReader::ReadAt(uint64_t position, uint32_t n, void* buffer) {
    // Compared as a difference because position + n could overflow. A range past the end fails
    // before the file is touched, so it sets no read fault.
    if (sizeKnown_ && (position > size_ || n > size_ - position)) return false;
    return Seek(position) && Read(buffer, n) == n;
}

uint32_t FileModeReader::Start(StageState& state, Client& client) {
    if (file_ == nullptr) return MUXORA_E_PRECONDITION;
    state_ = &state;
    client_ = &client;
    percent_ = 0;
    failure_ = MUXORA_OK;
    told_ = MUXORA_OK;
    toldInRun_ = MUXORA_OK;
    active_ = true;
    // Set before the thread exists, since Run would end at once on a stopped state.
    state = STAGE_RUNNING;
    // A step may ask for the handle (Stop in a callback) before it is stored.
    LockGuard guard(threadLock_);
    thread_ = ThreadCreate(&FileModeReader::ThreadEntry, this);
    return thread_ != nullptr ? MUXORA_OK : MUXORA_E_RESOURCE;
}

void FileModeReader::ThreadEntry(void* self) { static_cast<FileModeReader*>(self)->Run(); }

void FileModeReader::Run() {
    // Stop on this thread forgets the stage; the run keeps its own copies.
    StageState& state = *state_;
    Client& client = *client_;
    while (state != STAGE_STOPPED) {
        Next next = Next::kStep;
        uint32_t rc = client.ReadStep(&next);
        // A client may return MUXORA_OK after a short read, so the fault is picked up here; the
        // step's own failure code goes first.
        if (rc == MUXORA_OK && readFault_) rc = MUXORA_E_FILE;
        if (rc != MUXORA_OK) {
            percent_ = 100;
            failure_.store(rc, std::memory_order_release);
            return;
        }
        if (next == Next::kStep) continue;
        percent_ = 100;
        if (next == Next::kFinished) return;
        ThreadSleepMs(kEndPauseMs);
    }
}

uint32_t FileModeReader::Stop() {
    ThreadHandle thread = nullptr;
    {
        LockGuard guard(threadLock_);
        if (thread_ != nullptr && ThreadIsCurrent(thread_)) {
            // Stopped by a callback on the reader thread: the run ends when
            // the step returns; the owner's next Stop waits for it and
            // cleans up.
            *state_ = STAGE_STOPPED;
            return failure();
        }
        thread = thread_;
        thread_ = nullptr;
    }
    // Must precede the join: a client that keeps answering kPause would otherwise keep Run looping
    // and the join waiting.
    if (state_ != nullptr) *state_ = STAGE_STOPPED;
    if (thread != nullptr) {
        ThreadJoin(thread);
        ThreadClose(thread);
    }
    CloseFile();
    state_ = nullptr;
    client_ = nullptr;
    uint32_t rc = failure_.exchange(MUXORA_OK);
    const uint32_t told = toldInRun_.exchange(MUXORA_OK);
    if (rc == MUXORA_OK) rc = told;
    told_ = MUXORA_OK;
    percent_ = 0;
    active_ = false;
    return rc;
}

void FileModeReader::CloseFile() {
    if (file_ != nullptr) FileClose(file_);
    file_ = nullptr;
    size_ = 0;
    sizeKnown_ = false;
}

void FileModeReader::SetProgress(uint64_t done, uint64_t total) {
    // Rounds down, so 999 of 1000 gives 99 and 100 appears only when done reaches total.
    uint64_t percent = total == 0 || done >= total ? 100 : done * 100 / total;
    percent_.store(static_cast<uint32_t>(percent), std::memory_order_relaxed);
}

void FileModeReader::Tell(uint32_t code) {
    uint32_t none = MUXORA_OK;
    told_.compare_exchange_strong(none, code);
    // The exchange stores a code only over MUXORA_OK, so the first fault is kept; when it fails it
    // overwrites `none`, hence the reset.
    none = MUXORA_OK;
    toldInRun_.compare_exchange_strong(none, code);
}

uint32_t FileModeReader::GetPercent(const StageState& state, uint32_t* percent) {
    if (percent == nullptr) return MUXORA_E_PARA;
    if (state == STAGE_STOPPED) return MUXORA_E_STOP;
    // Stays active after the thread ends by itself, so the result can be asked for until Stop.
    if (!active()) return MUXORA_E_PRECONDITION;
    uint32_t rc = failure();
    *percent = rc == MUXORA_OK ? percent_.load(std::memory_order_relaxed) : 100;
    if (rc == MUXORA_OK) rc = told_.exchange(MUXORA_OK);
    return rc;
}

}  // namespace muxora
