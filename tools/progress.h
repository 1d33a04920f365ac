// What a conversion has done so far: a status line on a terminal (a bar
// where the input's size is known, the bytes, the speed in MB/s and in
// times real time, the time left), and for programs that drive the tool
// key=value blocks in a file or on standard output (--progress).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace muxora::tool {

struct ProgressSample {
    uint64_t bytesIn = 0;
    uint64_t totalBytes = 0;  // 0: not known (a pipe)
    uint32_t percent = 0;     // of totalBytes, or as the library tells it
    uint64_t bytesOut = 0;
    uint64_t mediaMs = 0;     // the span of the frames written; 0: not known yet
};

class Progress {
public:
    // `line`: a status line on standard error when it is a terminal;
    // `report`: the key=value blocks go there (null: none).
    Progress(bool line, std::FILE* report);
    // Shown at most every quarter second (a block every half second).
    void Update(const ProgressSample& s);
    // The last block ("progress=end") and the end of the status line.
    void Done(const ProgressSample& s);

private:
    using Clock = std::chrono::steady_clock;
    struct Rates {
        double seconds = 0, mbPerSecond = 0, timesRealTime = 0;
        double secondsLeft = -1;  // -1: not known
    };
    Rates RatesOf(const ProgressSample& s) const;
    void Line(const ProgressSample& s, const Rates& r);
    void Block(const ProgressSample& s, const Rates& r, bool end);

    bool line_;
    std::FILE* report_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point lineAt_{}, blockAt_{};
    bool lineShown_ = false;
};

}  // namespace muxora::tool
