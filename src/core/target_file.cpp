#include "core/target_file.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace muxora {

uint32_t TargetFile::Create(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    FileHandle file = FileOpen(path, FILE_MODE_CREATE);
    if (file == nullptr) return MUXORA_E_FILE;
    Close();
    file_ = file;
    return MUXORA_OK;
}

uint32_t TargetFile::Write(const uint8_t* data, uint32_t length) {
    if (file_ == nullptr || length == 0) return MUXORA_OK;
    if (failed_) return MUXORA_E_FILE;
    uint32_t n = FileWrite(file_, length, data);
    written_ += n;
    if (n != length) failed_ = true;
    return failure();
}

uint32_t TargetFile::WriteAt(uint64_t position, const uint8_t* data, uint32_t length) {
    if (file_ == nullptr || failed_ || position > written_) return MUXORA_E_FILE;
    bool ok = FileSeek(file_, static_cast<int64_t>(position), FILE_BEGIN) == position &&
              FileWrite(file_, length, data) == length;
    if (ok && position + length > written_) written_ = position + length;
    // Back to the end, where the next Write appends.
    if (FileSeek(file_, static_cast<int64_t>(written_), FILE_BEGIN) != written_) ok = false;
    if (!ok) failed_ = true;
    return failure();
}

void TargetFile::Close() {
    if (file_ != nullptr) FileClose(file_);
    file_ = nullptr;
    written_ = 0;
    failed_ = false;
}

void TargetFile::Swap(TargetFile& other) {
    std::swap(file_, other.file_);
    std::swap(written_, other.written_);
    std::swap(failed_, other.failed_);
}

uint32_t SwitchRequest::CheckPath(const char* path) {
    if (path == nullptr || path[0] == '\0') return MUXORA_E_PARA;
    return strnlen(path, kMaxSwitchPath) < kMaxSwitchPath ? MUXORA_OK : MUXORA_E_OVERFLOW;
}

uint32_t SwitchRequest::Request(const char* path) {
    if (uint32_t rc = CheckPath(path)) return rc;
    size_t length = std::strlen(path);
    LockGuard guard(lock_);
    std::memcpy(path_, path, length + 1);
    pending_.store(true, std::memory_order_release);
    return MUXORA_OK;
}

bool SwitchRequest::Take(char (&path)[kMaxSwitchPath]) {
    if (!pending()) return false;
    LockGuard guard(lock_);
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
    // file name (one at position 0 counts as none).
    size_t length = std::strlen(basePath);
    size_t ext = length;
    for (size_t i = length; i-- > 0;) {
        char c = basePath[i];
        if (c == '/' || c == '\\') break;
        if (c == '.' && i != 0) ext = i;
    }
    int n = std::snprintf(out, outSize, "%.*s_AutoSwitch_%u%s", static_cast<int>(ext), basePath,
                          number, basePath + ext);
    return n > 0 && static_cast<size_t>(n) < outSize;
}

}  // namespace muxora
