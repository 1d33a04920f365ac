#include "codec/start_code.h"

#include <cstring>

namespace muxora {

namespace {

// Position of the 01 of the first 00 00 01 whose 01 lies in [2, limit), or
// -1. memchr finds the candidate 01 bytes at memory speed; a 01 without two
// zeros before it also rules out the two positions after it.
ptrdiff_t FindPrefixEnd(const uint8_t* data, size_t limit) {
    size_t i = 2;
    while (i < limit) {
        const void* hit = std::memchr(data + i, 0x01, limit - i);
        if (hit == nullptr) return -1;
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        if (data[i - 1] == 0 && data[i - 2] == 0) return static_cast<ptrdiff_t>(i);
        i += 3;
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

}  // namespace muxora
