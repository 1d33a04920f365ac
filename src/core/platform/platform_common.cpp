// The parts of the platform layer that are the same on every system: the
// memory helpers and the write-limit test seam.
#include "core/platform/platform_common.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/platform/platform.h"

namespace muxora {

// ---- Write limit (test seam) -------------------------------------------

namespace {

std::atomic<uint64_t> g_writeLimit{kNoWriteLimit};
std::atomic<uint64_t> g_writeCalls{0};
std::atomic<uint64_t> g_failingWrite{0};  // 0: none
std::atomic<int> g_writeLimitError{ENOSPC};

}  // namespace

uint32_t TakeWriteAllowance(uint32_t count) {
    // Calls are numbered from 1, so a failing number of 0 matches none. The call that fails whole
    // returns before the limit is read and uses up none of it.
    const uint64_t call = g_writeCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (call == g_failingWrite.load(std::memory_order_relaxed)) return 0;
    uint64_t left = g_writeLimit.load(std::memory_order_relaxed);
    for (;;) {
        if (left == kNoWriteLimit) return count;
        uint64_t take = left < count ? left : count;
        // A failed exchange loads the current limit into left, and take is worked out afresh, so
        // two threads cannot spend the same bytes. With 10 left and a count of 16, take is 10 and
        // the limit becomes 0; the next write gets 0.
        if (g_writeLimit.compare_exchange_weak(left, left - take, std::memory_order_relaxed)) {
            return static_cast<uint32_t>(take);
        }
    }
}

void FileSetWriteLimitForTest(uint64_t bytes, int error) {
    g_writeLimitError.store(error != 0 ? error : ENOSPC);
    g_writeLimit.store(bytes);
}

int WriteLimitError() { return g_writeLimitError.load(); }

void SetCallerErrno(int error) { errno = error; }

uint64_t FileWriteCallsForTest() { return g_writeCalls.load(std::memory_order_relaxed); }

void FileFailWriteForTest(uint64_t call) { g_failingWrite.store(call, std::memory_order_relaxed); }

// ---- Memory ------------------------------------------------------------

void MemFill(void* buffer, uint8_t value, size_t count) {
    if (buffer != nullptr && count != 0) std::memset(buffer, value, count);
}

void MemZero(void* buffer, size_t count) { MemFill(buffer, 0, count); }

void MemCopy(void* dst, const void* src, size_t count) {
    if (dst != nullptr && src != nullptr && count != 0) std::memcpy(dst, src, count);
}

void MemMove(void* dst, const void* src, size_t count) {
    if (dst != nullptr && src != nullptr && count != 0) std::memmove(dst, src, count);
}

void* AlignedAlloc(size_t size, size_t alignment) {
    // A power of two has a single bit set: 8 & 7 is 0 and passes, while 12 & 11 is 8 and is
    // refused.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    // Keeps the sum passed to malloc from wrapping round to a small size.
    if (size > SIZE_MAX - alignment - sizeof(void*)) return nullptr;
    void* raw = std::malloc(size + alignment + sizeof(void*));
    if (raw == nullptr) return nullptr;
    uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    // Rounding up starts one pointer past raw, so the word before the block lies inside the
    // allocation. With 8-byte pointers, raw at 992 and alignment 64, first is 1000, aligned is
    // 1024 and raw is stored at 1016.
    uintptr_t aligned = (first + alignment - 1) & ~(uintptr_t{alignment} - 1);
    std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &raw, sizeof(void*));
    return reinterpret_cast<void*>(aligned);
}

void AlignedFree(void* block) {
    if (block == nullptr) return;
    void* raw;
    // Reads back the word AlignedAlloc stored, so only blocks from there may come here.
    std::memcpy(&raw, static_cast<uint8_t*>(block) - sizeof(void*), sizeof(void*));
    std::free(raw);
}

}  // namespace muxora
