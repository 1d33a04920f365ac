#include "codec/start_code.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace muxora {

namespace {

#if defined(__SSE2__)
// Where 01 bytes come this close together, memchr returns too often: the
// search then looks at whole 16-byte blocks for a while instead.
constexpr size_t kNearHop = 128;
constexpr uint32_t kNearHopsToBlocks = 4;
constexpr size_t kBlockSpan = 4096;

// Position of the 01 of the first 00 00 01 whose 01 lies in [from, end),
// from >= 2, or -1: sixteen positions at a time, each tested for a 01 with
// two zeros before it.
ptrdiff_t FindPrefixEndInBlocks(const uint8_t* data, size_t from, size_t end) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    size_t i = from;
    for (; i + 16 <= end; i += 16) {
        const __m128i twoBefore = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - 2));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - 1));
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i zeros = _mm_cmpeq_epi8(_mm_or_si128(twoBefore, before), zero);
        const int hits = _mm_movemask_epi8(_mm_and_si128(zeros, _mm_cmpeq_epi8(here, one)));
        if (hits != 0) {
            const unsigned first = static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(hits)));
            return static_cast<ptrdiff_t>(i + first);
        }
    }
    for (; i < end; ++i) {
        if (data[i] == 1 && data[i - 1] == 0 && data[i - 2] == 0) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}
#endif

// Position of the 01 of the first 00 00 01 whose 01 lies in [2, limit), or
// -1. memchr finds the candidate 01 bytes at memory speed; a 01 without two
// zeros before it also rules out the two positions after it. Where the
// candidates come close together, blocks of 16 are tested instead (SSE2).
ptrdiff_t FindPrefixEnd(const uint8_t* data, size_t limit) {
    size_t i = 2;
#if defined(__SSE2__)
    uint32_t nearHops = 0;
#endif
    while (i < limit) {
#if defined(__SSE2__)
        if (nearHops == kNearHopsToBlocks) {
            const size_t end = limit - i > kBlockSpan ? i + kBlockSpan : limit;
            const ptrdiff_t found = FindPrefixEndInBlocks(data, i, end);
            if (found >= 0) return found;
            i = end;
            nearHops = 0;
            continue;
        }
#endif
        const void* hit = std::memchr(data + i, 0x01, limit - i);
        if (hit == nullptr) return -1;
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        if (data[at - 1] == 0 && data[at - 2] == 0) return static_cast<ptrdiff_t>(at);
#if defined(__SSE2__)
        nearHops = at - i < kNearHop ? nearHops + 1 : 0;
#endif
        i = at + 3;
    }
    return -1;
}

}  // namespace

ptrdiff_t FindStartCode3(const uint8_t* data, size_t length) {
    if (data == nullptr || length < 4) return -1;
    // A start code at length - 4 ends with its 01 at length - 2.
    ptrdiff_t end = FindPrefixEnd(data, length - 1);
    return end < 0 ? -1 : end - 2;
}

ptrdiff_t FindStartCode3From(const uint8_t* data, size_t length, size_t from) {
    if (from >= length) return -1;
    ptrdiff_t at = FindStartCode3(data + from, length - from);
    return at < 0 ? -1 : static_cast<ptrdiff_t>(from) + at;
}

ptrdiff_t FindStartCode4(const uint8_t* data, size_t length) {
    if (data == nullptr || length < 4) return -1;
    size_t from = 1;  // the three-byte prefix of a four-byte code starts at 1 or later
    while (from + 3 <= length) {
        ptrdiff_t end = FindPrefixEnd(data + from, length - from);
        if (end < 0) return -1;
        size_t prefix = from + static_cast<size_t>(end) - 2;
        if (data[prefix - 1] == 0) return static_cast<ptrdiff_t>(prefix - 1);
        from = prefix + 3;
    }
    return -1;
}

ptrdiff_t StartCodeWalk::Next3(size_t from) {
    if (record_ == nullptr) return FindStartCode3From(data_, length_, from);
    // Walks go front to back; one that turns back starts over.
    if (index_ > 0 && record_->prefix[index_ - 1] >= from) index_ = 0;
    while (index_ < record_->count && record_->prefix[index_] < from) ++index_;
    if (index_ == record_->count) return -1;
    const size_t at = record_->prefix[index_];
    // A code byte behind every code, inside the frame.
    return at + 3 < length_ ? static_cast<ptrdiff_t>(at) : -1;
}

ptrdiff_t StartCodeWalk::Next4(size_t from) {
    if (record_ == nullptr) {
        if (from >= length_) return -1;
        ptrdiff_t at = FindStartCode4(data_ + from, length_ - from);
        return at < 0 ? -1 : static_cast<ptrdiff_t>(from) + at;
    }
    // The zero in front of a 00 00 01 lies at `from` or later.
    for (ptrdiff_t at = Next3(from + 1); at >= 0; at = Next3(static_cast<size_t>(at) + 3)) {
        if (data_[at - 1] == 0) return at - 1;
    }
    return -1;
}

size_t StripEmulationPrevention(uint8_t* data, size_t length) {
    if (data == nullptr) return 0;
    size_t out = 0;
    uint32_t zeros = 0;
    for (size_t in = 0; in < length; ++in) {
        uint8_t b = data[in];
        if (zeros == 2 && b == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = (b == 0) ? zeros + 1 : 0;
        data[out++] = b;
    }
    return length - out;
}

size_t CopyRbsp(const uint8_t* payload, size_t length, uint8_t* out, size_t capacity) {
    const size_t n = length < capacity ? length : capacity;
    std::memcpy(out, payload, n);
    return n - StripEmulationPrevention(out, n);
}

}  // namespace muxora
