/*
 * Turns sample time stamps into (count, delta) runs: Update extends or closes the open run, Close
 * appends it, and ClosedTotal can then sum the table.
 */
#include "formats/mp4/mp4_tables.h"

namespace muxora {

bool DurationRuns::Update(uint32_t t, uint32_t n) {
    if (n == 1) {
        prevStamp_ = t;
        return true;
    }
    uint32_t d = t - prevStamp_;
    if (n == 2) {
        curDelta_ = d;
        runEntries_ = 1;
        runLength_ = 1;
    } else {
        bool plausible = (curDelta_ == 0 || uint64_t{d} <= uint64_t{curDelta_} * 5) && d < 201;
        // A step back wraps to a huge unsigned d, so it fails the d < 201 test too.
        if (!plausible) d = curDelta_;
        if (d != curDelta_) {
            // Stamps 0, 40, 80, 113 close (2, 40) here; Close later adds (2, 33), four samples in
            // all.
            if (!pairs_.Append(DurationPair{runLength_, curDelta_})) return false;
            curDelta_ = d;
            ++runEntries_;
            runLength_ = 1;
        } else {
            ++runLength_;
        }
    }
    prevStamp_ = t;
    return true;
}

bool DurationRuns::Close(uint32_t fallbackDelta) {
    if (runEntries_ == 0) {
        pairs_.Clear();
        return pairs_.Append(DurationPair{1, fallbackDelta});
    }
    // The open run also counts the last sample, which has no successor.
    if (!pairs_.Append(DurationPair{runLength_ + 1, curDelta_})) return false;
    // Another Close would now take the fallback path and drop the runs.
    runEntries_ = 0;
    return true;
}

uint64_t DurationRuns::ClosedTotal() const {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < pairs_.count(); ++i) {
        sum += uint64_t{pairs_.data()[i].count} * pairs_.data()[i].delta;
    }
    return sum;
}

void DurationRuns::Reset() {
    pairs_.Clear();
    curDelta_ = runEntries_ = runLength_ = prevStamp_ = 0;
}

}  // namespace muxora
