/*
 * Provides binary standard streams, a terminal test, read-only file mapping and file name
 * splitting, once for Windows and once for POSIX, chosen at compile time. FileView maps a whole
 * file in its constructor and releases it in its destructor. When mapping fails its members are
 * not assigned, and the destructor tests them before releasing.
 */
#include "tool_platform.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace muxora::tool {

#ifdef _WIN32

void UseBinaryStdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

FileView::FileView(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size;
    // A 32-bit process maps what its address space can take; larger files
    // are read in pieces.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
        static_cast<uint64_t>(size.QuadPart) < (uint64_t{1} << 30)) {
        HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping != nullptr) {
            void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            if (view != nullptr) {
                data_ = static_cast<const uint8_t*>(view);
                size_ = static_cast<size_t>(size.QuadPart);
                mapping_ = mapping;
            } else {
                CloseHandle(mapping);
            }
        }
    }
    // The mapping keeps the file open by itself, so this handle is not needed after it.
    CloseHandle(file);
}

FileView::~FileView() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    if (mapping_ != nullptr) CloseHandle(static_cast<HANDLE>(mapping_));
}

size_t FileNameStart(const std::string& path) {
    // The colon covers drive-relative paths: in "C:out.ts" it is at 1, so the name starts at 2.
    size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? 0 : separator + 1;
}

#else

void UseBinaryStdio() {}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

FileView::FileView(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    // Pipes and devices have no size to map, and mmap refuses a length of zero.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            data_ = static_cast<const uint8_t*>(map);
            size_ = static_cast<size_t>(st.st_size);
            // Only a hint for read-ahead, so its result is not checked.
            madvise(map, size_, MADV_SEQUENTIAL);
        }
    }
    // The mapping stays valid after the descriptor is closed.
    close(fd);
}

FileView::~FileView() {
    if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), size_);
}

size_t FileNameStart(const std::string& path) {
    size_t separator = path.find_last_of('/');
    return separator == std::string::npos ? 0 : separator + 1;
}

#endif

}  // namespace muxora::tool
