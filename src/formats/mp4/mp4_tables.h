// The packer's bookkeeping: tables that grow in steps of 100 entries while
// samples come in, and the runs of equal durations that become stts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "formats/mp4/mp4_structures.h"

namespace muxora {

// Entries are plain words; a step is a realloc, which the C library can
// often do without copying the table, so that long recordings stay linear.
template <typename T>
class GrowableTable {
    static_assert(std::is_trivially_copyable<T>::value, "table entries are plain data");

public:
    static constexpr uint32_t kStep = 100;

    GrowableTable() = default;
    ~GrowableTable() { Free(); }
    GrowableTable(const GrowableTable&) = delete;
    GrowableTable& operator=(const GrowableTable&) = delete;

    // Makes room for one more entry; false when memory runs short.
    bool Reserve() {
        if (count_ < capacity_) return true;
        if (capacity_ > 0xFFFFFFFFu / sizeof(T) - kStep) return false;
        size_t bytes = sizeof(T) * (size_t{capacity_} + kStep);
        void* grown = std::realloc(entries_, bytes);
        if (grown == nullptr) return false;
        entries_ = static_cast<T*>(grown);
        std::memset(entries_ + capacity_, 0, sizeof(T) * kStep);
        capacity_ += kStep;
        return true;
    }
    // Appends after a successful Reserve.
    void Push(const T& value) { entries_[count_++] = value; }
    bool Append(const T& value) {
        if (!Reserve()) return false;
        Push(value);
        return true;
    }
    T* data() { return entries_; }
    const T* data() const { return entries_; }
    uint32_t count() const { return count_; }
    T& back() { return entries_[count_ - 1]; }
    // Forgets the entries and keeps the memory.
    void Clear() { count_ = 0; }
    void Free() {
        std::free(entries_);
        entries_ = nullptr;
        count_ = capacity_ = 0;
    }

private:
    T* entries_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

// Durations in milliseconds as (count, delta) runs. The delta found at
// sample n is the duration of sample n - 1; the last sample takes the delta
// of the open run.
class DurationRuns {
public:
    // Adds the sample stamped t (n counts this sample). A jump of 201 ms or
    // more, one of more than five deltas, or a step back counts as one more
    // sample of the current delta. False when the table cannot grow.
    bool Update(uint32_t t, uint32_t n);
    // The closed runs plus the open one (with its last sample), for stts;
    // one run of `fallbackDelta` without a second sample. False when the
    // table cannot grow.
    bool Close(uint32_t fallbackDelta);
    const DurationPair* pairs() const { return pairs_.data(); }
    uint32_t pairCount() const { return pairs_.count(); }
    // After Close: the sum over all runs, the last sample's duration included.
    uint64_t ClosedTotal() const;
    uint32_t runEntries() const { return runEntries_; }
    void Reset();

private:
    GrowableTable<DurationPair> pairs_;
    uint32_t curDelta_ = 0;
    uint32_t runEntries_ = 0;
    uint32_t runLength_ = 0;
    uint32_t prevStamp_ = 0;
};

}  // namespace muxora
