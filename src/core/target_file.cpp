/*
 * Gathers a packer's appended bytes in one buffer and sends them to its target file, and prepares
 * the paths for moving on to the next file. Appends, overwrites and closing all pass through the
 * same flush, so bytes reach the file in the order they were given. The first write fault sets a
 * flag that makes later writes refuse until the file is closed or replaced. A requested path
 * crosses from the asking thread to the packing thread under a lock.
 */
#include "core/target_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace muxora {

uint32_t TargetFile::Create(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    // The current file's bytes go first: the new file may be the same one.
    Flush();
    FileHandle file = FileOpen(path, FILE_MODE_CREATE);
    if (file == nullptr) return MUXORA_E_FILE;
    // Closing waits until the new handle exists, so a failed open leaves the current file usable.
    // It also resets the counters before the new file's state is stored.
    Close();
    file_ = file;
    path_ = path;
    cause_ = 0;
    SetIdentity(FileIdentityOf(file));
    return MUXORA_OK;
}

bool TargetFile::WriteThrough(const uint8_t* data, uint32_t length) {
    if (FileWrite(file_, length, data) == length) return true;
    NoteFailure();
    return false;
}

void TargetFile::NoteFailure() {
    failed_ = true;
    const int cause = FileWriteError(file_);
    // The first cause wins. EIO stands in when the system gives none, so a noted failure never
    // reads as 0.
    if (cause_ == 0) cause_ = cause != 0 ? cause : EIO;
}

void TargetFile::SetIdentity(const FileIdentity& id) {
    volume_.store(id.volume, std::memory_order_relaxed);
    index_.store(id.index, std::memory_order_relaxed);
}

bool TargetFile::Names(const char* path) const {
    const FileIdentity id = FileIdentityOfPath(path);
    return id.known() && id.volume == volume_.load(std::memory_order_relaxed) &&
           id.index == index_.load(std::memory_order_relaxed);
}

uint32_t TargetFile::Discard() {
    const std::string path = path_;
    // Read before Close clears the handle. path_ outlives Close, so without this check a second
    // Discard would try to remove the same path again.
    const bool open = IsOpen();
    Close();
    return !open || FileRemove(path.c_str()) ? MUXORA_OK : MUXORA_E_FILE;
}

uint32_t TargetFile::Flush() {
    if (file_ == nullptr) return MUXORA_OK;
    if (failed_) return MUXORA_E_FILE;
    uint32_t fill = fill_;
    // Emptied before the write: after a short write some of these bytes may already be in the
    // file, and a retry would repeat them.
    fill_ = 0;
    if (fill > 0) WriteThrough(buffer_, fill);
    return failure();
}

uint32_t TargetFile::Write(const uint8_t* data, uint32_t length) {
    if (file_ == nullptr || length == 0) return MUXORA_OK;
    if (failed_) return MUXORA_E_FILE;
    written_ += length;
    // fill_ never exceeds kBufferSize, so the subtraction cannot wrap, whereas fill_ + length
    // could. With 262000 bytes held, 144 fit: a write of 200 flushes first and then starts the
    // buffer afresh.
    if (length <= kBufferSize - fill_) {
        if (buffer_ == nullptr) buffer_ = static_cast<uint8_t*>(AlignedAlloc(kBufferSize, 64));
        if (buffer_ != nullptr) {
            std::memcpy(buffer_ + fill_, data, length);
            fill_ += length;
            if (fill_ == kBufferSize) Flush();
            return failure();
        }
    }
    // Too large for what is left, or no buffer to be had: what the buffer
    // holds goes first, then the bytes, straight or through the buffer.
    if (Flush() != MUXORA_OK) return MUXORA_E_FILE;
    if (length >= kBufferSize || buffer_ == nullptr) {
        WriteThrough(data, length);
    } else {
        std::memcpy(buffer_, data, length);
        fill_ = length;
    }
    return failure();
}

uint32_t TargetFile::WriteAt(uint64_t position, const uint8_t* data, uint32_t length) {
    if (file_ == nullptr || failed_ || position > written_) return MUXORA_E_FILE;
    if (Flush() != MUXORA_OK) return MUXORA_E_FILE;
    bool ok = FileSeek(file_, static_cast<int64_t>(position), FILE_BEGIN) == position &&
              FileWrite(file_, length, data) == length;
    // Only bytes past the end add to the size: with 100 written, 8 bytes at 96 make it 104, while
    // 4 bytes at 10 leave it at 100.
    if (ok && position + length > written_) written_ = position + length;
    // Back to the end, where the next Write appends.
    if (FileSeek(file_, static_cast<int64_t>(written_), FILE_BEGIN) != written_) ok = false;
    if (!ok) NoteFailure();
    return failure();
}

// Flush also answers for an earlier failure, so rc must be taken before failed_ is reset. cause_
// and path_ are left alone, for failureCause and Discard.
uint32_t TargetFile::Close() {
    uint32_t rc = Flush();
    if (file_ != nullptr) FileClose(file_);
    AlignedFree(buffer_);
    buffer_ = nullptr;
    file_ = nullptr;
    fill_ = 0;
    written_ = 0;
    failed_ = false;
    SetIdentity(FileIdentity{});
    return rc;
}

void TargetFile::Swap(TargetFile& other) {
    std::swap(file_, other.file_);
    std::swap(buffer_, other.buffer_);
    std::swap(fill_, other.fill_);
    std::swap(written_, other.written_);
    std::swap(failed_, other.failed_);
    std::swap(path_, other.path_);
    const FileIdentity mine{volume_.load(), index_.load()};
    SetIdentity(FileIdentity{other.volume_.load(), other.index_.load()});
    other.SetIdentity(mine);
    const int cause = cause_.exchange(other.cause_.load());
    other.cause_.store(cause);
}

uint32_t SwitchRequest::CheckPath(const char* path) {
    if (path == nullptr || path[0] == '\0') return MUXORA_E_PARA;
    // The longest path accepted has 259 characters, which leaves room for the NUL that Request
    // copies along.
    return strnlen(path, kMaxSwitchPath) < kMaxSwitchPath ? MUXORA_OK : MUXORA_E_OVERFLOW;
}

uint32_t SwitchRequest::Request(const char* path) {
    if (uint32_t rc = CheckPath(path)) return rc;
    size_t length = std::strlen(path);
    LockGuard guard(lock_);
    // A later request replaces one not yet taken.
    std::memcpy(path_, path, length + 1);
    pending_.store(true, std::memory_order_release);
    return MUXORA_OK;
}

bool SwitchRequest::Take(char (&path)[kMaxSwitchPath]) {
    if (!pending()) return false;
    LockGuard guard(lock_);
    // Asked again under the lock, since Clear or another Take may have come between. The first
    // test spares the lock when nothing is pending.
    if (!pending_.load(std::memory_order_relaxed)) return false;
    std::memcpy(path, path_, kMaxSwitchPath);
    pending_.store(false, std::memory_order_release);
    return true;
}

void SwitchRequest::Clear() {
    LockGuard guard(lock_);
    pending_.store(false, std::memory_order_release);
    path_[0] = '\0';
}

bool AutoSwitchPath(const char* basePath, uint32_t number, char* out, size_t outSize) {
    // Directory and stem run up to the extension: the leftmost "." of the
    // file name (one that begins the name counts as none).
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    size_t length = std::strlen(basePath);
    size_t ext = length;
    for (size_t i = length; i-- > 0;) {
        char c = basePath[i];
        if (separator(c)) break;
        // Walking backwards, each earlier dot replaces the last: "/rec/cam.a.ts" with number 3
        // gives "/rec/cam_AutoSwitch_3.a.ts", and "/rec/.cam" gives "/rec/.cam_AutoSwitch_3".
        if (c == '.' && i != 0 && !separator(basePath[i - 1])) ext = i;
    }
    int n = std::snprintf(out, outSize, "%.*s_AutoSwitch_%u%s", static_cast<int>(ext), basePath,
                          number, basePath + ext);
    return n > 0 && static_cast<size_t>(n) < outSize;
}

bool TimedSwitchPath(const char* prefix, const LocalTime* now, char* out, size_t outSize) {
    char stamp[24] = "";
    const char* extension = "";
    if (now != nullptr) {
        std::snprintf(stamp, sizeof stamp, "_%4u%02u%02u%02u%02u%02u", now->year, now->month,
                      now->day, now->hour, now->minute, now->second);
        extension = ".mp4";
    }
    constexpr uint32_t kMaxNumber = 100000;
    for (uint32_t number = 1; number < kMaxNumber; ++number) {
        char count[16] = "";
        if (number > 1) std::snprintf(count, sizeof count, "_%u", number);
        int n = std::snprintf(out, outSize, "%s%s%s%s", prefix, stamp, count, extension);
        // A name that does not fit ends the search, as higher numbers are no shorter.
        if (n <= 0 || static_cast<size_t>(n) >= outSize) return false;
        if (!FileExists(out)) return true;
    }
    return false;
}

}  // namespace muxora
