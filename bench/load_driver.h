// Many live transforms in one process: each is fed one stream through
// ZTL_MUXORA_InputData at a fixed bit rate, paced in real time, by a few
// feeder threads; the callback counts the frames and discards the bytes.
// Used by the load benchmark (bench/load_bench.cpp) and, small, by a test
// under ThreadSanitizer.
#pragma once

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ZTLMuxora.h"

namespace muxora::load {

using Clock = std::chrono::steady_clock;

struct LoadOptions {
    uint32_t transforms = 500;
    uint32_t feeders = 8;
    double seconds = 60;
    double megabitsPerSecond = 4;
    uint32_t targetType = SF_TS;
    uint32_t tickMs = 10;
};

struct LoadResult {
    uint32_t transforms = 0;
    uint64_t passes = 0;               // whole passes over the stream each transform got
    uint64_t expectedVideo = 0;        // video records of one transform fed them at once
    uint64_t fewestVideo = 0, mostVideo = 0;
    uint64_t framesLost = 0;           // expected minus received, over all transforms
    uint64_t failedCalls = 0;          // InputData answers other than MUXORA_OK
    double wallSeconds = 0, cpuSeconds = 0;
    double rssPerTransformAtCreate = 0, rssPerTransformAtStart = 0;  // KiB
    double vmPerTransformAtCreate = 0, vmPerTransformAtStart = 0;    // KiB
    double rssPerTransformRunning = 0;  // KiB, at the end of the feed (buffers touched)
    double latencyMedianUs = 0, latencyP99Us = 0, latencyMaxUs = 0;
    uint64_t latencySamples = 0;
};

inline double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Resident and virtual size of the process in KiB (Linux /proc).
inline void MemoryKiB(double* rss, double* vm) {
    std::ifstream statm("/proc/self/statm");
    double pagesVm = 0, pagesRss = 0;
    statm >> pagesVm >> pagesRss;
    const double page = 4096.0 / 1024.0;
    *rss = pagesRss * page;
    *vm = pagesVm * page;
}

// One transform and what its callback saw.
struct Stream {
    MUXORA_HANDLE handle = nullptr;
    std::atomic<uint64_t> video{0};
    uint64_t sent = 0;            // bytes of the current run so far
    uint64_t failed = 0;
    // Set by the feeder around each InputData: the first record of the
    // call takes the latency. Only the feeder thread and the callback it
    // runs inside InputData touch these.
    Clock::time_point callStart;
    bool awaiting = false;
    std::vector<float>* latencies = nullptr;

    static void OnOutput(OutputData* out, MUXORA_USER user) {
        Stream* s = reinterpret_cast<Stream*>(user);
        if (s->awaiting) {
            s->awaiting = false;
            const float us = std::chrono::duration<float, std::micro>(Clock::now() - s->callStart).count();
            if (s->latencies->size() < s->latencies->capacity()) s->latencies->push_back(us);
        }
        if (out->dataType == OUTPUT_VIDEO) s->video.fetch_add(1, std::memory_order_relaxed);
    }
};

inline bool CreateStream(Stream* s, const std::vector<uint8_t>& header, uint32_t targetType) {
    const TransformParams params{header.data(), MUXORA_HEADER_SIZE, targetType, 0};
    if (ZTL_MUXORA_Create(&s->handle, &params) != MUXORA_OK) return false;
    return ZTL_MUXORA_RegisterOutputDataCallBack(s->handle, &Stream::OnOutput, reinterpret_cast<MUXORA_USER>(s)) ==
           MUXORA_OK;
}

// The video records of the stream fed `passes` times at once.
inline uint64_t ReferenceVideo(const std::vector<uint8_t>& header, const std::vector<uint8_t>& stream,
                               uint64_t passes, uint32_t targetType) {
    Stream s;
    std::vector<float> none;
    s.latencies = &none;
    if (!CreateStream(&s, header, targetType) || ZTL_MUXORA_Start(s.handle, nullptr, nullptr) != MUXORA_OK) return 0;
    for (uint64_t p = 0; p < passes; ++p) {
        for (size_t at = 0; at < stream.size(); at += 4096) {
            const size_t n = std::min<size_t>(4096, stream.size() - at);
            ZTL_MUXORA_InputData(s.handle, INPUT_STREAM, stream.data() + at, static_cast<uint32_t>(n));
        }
    }
    ZTL_MUXORA_Stop(s.handle);
    ZTL_MUXORA_Release(s.handle);
    return s.video.load();
}

// Feeds its share of the streams every tick with the bytes their bit rate
// allows by then, until each has had `total` bytes.
inline void Feed(std::vector<Stream*> mine, const std::vector<uint8_t>& stream, uint64_t total,
                 double bytesPerSecond, uint32_t tickMs, Clock::time_point began) {
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
        const uint64_t due = std::min<uint64_t>(total, static_cast<uint64_t>(elapsed * bytesPerSecond));
        bool done = true;
        for (Stream* s : mine) {
            while (s->sent < due) {
                const size_t at = static_cast<size_t>(s->sent % stream.size());
                const size_t n = static_cast<size_t>(std::min<uint64_t>(due - s->sent, stream.size() - at));
                s->callStart = Clock::now();
                s->awaiting = true;
                if (ZTL_MUXORA_InputData(s->handle, INPUT_STREAM, stream.data() + at, static_cast<uint32_t>(n)) !=
                    MUXORA_OK) {
                    ++s->failed;
                }
                s->awaiting = false;
                s->sent += n;
            }
            done = done && s->sent >= total;
        }
        if (done) return;
        std::this_thread::sleep_until(began + std::chrono::milliseconds(
                                                  (static_cast<int64_t>(elapsed * 1000) / tickMs + 1) * tickMs));
    }
}

inline LoadResult RunLoad(const std::vector<uint8_t>& header, const std::vector<uint8_t>& stream,
                          const LoadOptions& o) {
    LoadResult r;
    r.transforms = o.transforms;
    const double bytesPerSecond = o.megabitsPerSecond * 1e6 / 8;
    // Whole passes, so that each transform's frames are known.
    r.passes = std::max<uint64_t>(1, static_cast<uint64_t>(o.seconds * bytesPerSecond / stream.size() + 0.5));
    r.expectedVideo = ReferenceVideo(header, stream, r.passes, o.targetType);
    const uint64_t total = r.passes * stream.size();

    std::vector<Stream> streams(o.transforms);
    std::vector<std::vector<float>> latencies(o.feeders);
    for (auto& l : latencies) l.reserve(2000000 / o.feeders);
    double rss0, vm0, rss1, vm1, rss2, vm2;
    MemoryKiB(&rss0, &vm0);
    for (uint32_t i = 0; i < o.transforms; ++i) {
        streams[i].latencies = &latencies[i % o.feeders];
        if (!CreateStream(&streams[i], header, o.targetType)) return r;
    }
    MemoryKiB(&rss1, &vm1);
    for (Stream& s : streams) ZTL_MUXORA_Start(s.handle, nullptr, nullptr);
    MemoryKiB(&rss2, &vm2);
    r.rssPerTransformAtCreate = (rss1 - rss0) / o.transforms;
    r.vmPerTransformAtCreate = (vm1 - vm0) / o.transforms;
    r.rssPerTransformAtStart = (rss2 - rss0) / o.transforms;
    r.vmPerTransformAtStart = (vm2 - vm0) / o.transforms;

    const double cpu0 = CpuSeconds();
    const Clock::time_point began = Clock::now();
    std::vector<std::thread> feeders;
    for (uint32_t f = 0; f < o.feeders; ++f) {
        std::vector<Stream*> mine;
        for (uint32_t i = f; i < o.transforms; i += o.feeders) mine.push_back(&streams[i]);
        feeders.emplace_back(Feed, mine, std::cref(stream), total, bytesPerSecond, o.tickMs, began);
    }
    for (std::thread& t : feeders) t.join();
    double rss3, vm3;
    MemoryKiB(&rss3, &vm3);
    r.rssPerTransformRunning = (rss3 - rss0) / o.transforms;
    for (Stream& s : streams) ZTL_MUXORA_Stop(s.handle);
    r.wallSeconds = std::chrono::duration<double>(Clock::now() - began).count();
    r.cpuSeconds = CpuSeconds() - cpu0;

    r.fewestVideo = ~uint64_t{0};
    for (Stream& s : streams) {
        const uint64_t v = s.video.load();
        r.fewestVideo = std::min(r.fewestVideo, v);
        r.mostVideo = std::max(r.mostVideo, v);
        if (v < r.expectedVideo) r.framesLost += r.expectedVideo - v;
        r.failedCalls += s.failed;
        ZTL_MUXORA_Release(s.handle);
    }
    std::vector<float> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    r.latencySamples = all.size();
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        r.latencyMedianUs = all[all.size() / 2];
        r.latencyP99Us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
        r.latencyMaxUs = all.back();
    }
    return r;
}

inline void PrintLoad(const LoadResult& r, const LoadOptions& o) {
    std::printf("%u transforms, %u feeder threads, %.1f Mbit/s each, %.1f s (%llu passes over the stream)\n",
                r.transforms, o.feeders, o.megabitsPerSecond, r.wallSeconds,
                static_cast<unsigned long long>(r.passes));
    std::printf("video frames per transform: expected %llu, received %llu to %llu; lost %llu; failed calls %llu\n",
                static_cast<unsigned long long>(r.expectedVideo), static_cast<unsigned long long>(r.fewestVideo),
                static_cast<unsigned long long>(r.mostVideo), static_cast<unsigned long long>(r.framesLost),
                static_cast<unsigned long long>(r.failedCalls));
    std::printf("CPU: %.1f s in all, %.2f ms per stream per second (%.3f%% of a core per stream)\n", r.cpuSeconds,
                r.cpuSeconds / r.transforms / r.wallSeconds * 1000, r.cpuSeconds / r.transforms / r.wallSeconds * 100);
    std::printf("memory per transform: at Create %.0f KiB resident, %.0f KiB virtual; after Start %.0f KiB "
                "resident, %.0f KiB virtual; after the feed %.0f KiB resident\n",
                r.rssPerTransformAtCreate, r.vmPerTransformAtCreate, r.rssPerTransformAtStart,
                r.vmPerTransformAtStart, r.rssPerTransformRunning);
    std::printf("latency InputData -> callback: median %.1f us, 99th percentile %.1f us, most %.1f us (%llu calls)\n",
                r.latencyMedianUs, r.latencyP99Us, r.latencyMaxUs, static_cast<unsigned long long>(r.latencySamples));
}

}  // namespace muxora::load
