// Throughput of conversions to a program or transport stream through the
// public C API: stream mode with a callback that discards the output, and
// file mode (or, for sources without one, stream mode) writing a target file.
//
//   muxora_bench es INPUT.264 TARGET [ps|ts]   bare H.264
//   muxora_bench ps INPUT.ps TARGET [ps|ts]    program stream with its 40-byte header
//   muxora_bench ts INPUT.ts TARGET [ps|ts]    transport stream with its 40-byte header
//   muxora_bench legacy INPUT.legacy TARGET [ps|ts|legacy]
//                                               legacy device stream with its 40-byte header
// The target format is ps unless named; legacy is a target too.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZTLMuxora.h"

namespace {

// Times a conversion twice through the exported C API and prints its rate per wall second and per
// CPU second. main loads the whole input, takes the media header from its front or builds one for
// bare H.264, and sets targetFormat, which Create uses for each handle. The first run feeds the
// bytes from memory and discards the output; the second writes the target file and happens only if
// the first succeeded. StreamMode pushes pieces of the input itself, while FileMode passes a path
// and polls for progress.
constexpr size_t kPiece = 1 << 20;

// The member initialisers take both readings, so the place where a Clock is declared is where the
// measured span begins.
struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = CpuSeconds();
    static double CpuSeconds() {
        timespec ts;
        // Counts the CPU time of all threads in the process, so work on other threads is included
        // and the CPU time can exceed the wall time.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return ts.tv_sec + ts.tv_nsec / 1e9;
    }
    double WallSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    }
    double CpuSpent() const { return CpuSeconds() - cpu; }
};

// Its address travels as the callback's user value, so it has to outlive the handle; StreamMode
// releases the handle before the sink goes out of scope.
struct Sink {
    uint64_t bytes = 0;
    static void Discard(OutputData* out, MUXORA_USER user) {
        reinterpret_cast<Sink*>(user)->bytes += out->dataLength;
    }
};

// Both rates are based on input bytes, so targets of different sizes stay comparable: 300 MB in,
// with 2 s of wall time and 3 s of CPU time, gives 150 MB/s and 100 MB per CPU second.
void Report(const char* what, uint64_t bytesIn, uint64_t bytesOut, const Clock& c) {
    double wall = c.WallSeconds(), cpu = c.CpuSpent();
    double mb = bytesIn / 1e6;
    std::printf("%-34s %8.1f MB in, %8.1f MB out: %8.1f MB/s, %8.1f MB per CPU second\n", what, mb,
                bytesOut / 1e6, mb / wall, mb / cpu);
}

// Returns true on success so that steps can be chained with &&, where the first failure prints its
// name and code and skips the rest.
bool Check(uint32_t rc, const char* step) {
    if (rc == MUXORA_OK) return true;
    std::fprintf(stderr, "muxora_bench: %s: 0x%08X\n", step, rc);
    return false;
}

// Set once by main before the first handle is made.
uint32_t targetFormat = SF_PS;

MUXORA_HANDLE Create(const MediaInfoHeader& header) {
    TransformParams p = {&header, MUXORA_HEADER_SIZE, targetFormat, 0};
    MUXORA_HANDLE h = nullptr;
    return Check(ZTL_MUXORA_Create(&h, &p), "create") ? h : nullptr;
}

bool Feed(MUXORA_HANDLE h, const std::vector<uint8_t>& data, size_t from) {
    // With from at 0, 2.5 MiB goes in as three calls of 1, 1 and 0.5 MiB; the last piece is
    // whatever remains.
    for (size_t at = from; at < data.size(); at += kPiece) {
        uint32_t n = static_cast<uint32_t>(std::min(kPiece, data.size() - at));
        if (!Check(ZTL_MUXORA_InputData(h, INPUT_STREAM, data.data() + at, n), "input")) return false;
    }
    return true;
}

bool StreamMode(const char* what, const MediaInfoHeader& header, const std::vector<uint8_t>& data,
                size_t from, const char* target) {
    MUXORA_HANDLE h = Create(header);
    if (h == nullptr) return false;
    Sink sink;
    // With a target file there is no callback, so sink.bytes stays 0 and the output size is taken
    // from the file further down.
    ZTL_MUXORA_RegisterOutputDataCallBack(h, target ? nullptr : &Sink::Discard,
                                          reinterpret_cast<MUXORA_USER>(&sink));
    // Started after Create, so setup is left out, but Stop and Release fall inside the span
    // because Report reads the clock after them.
    Clock clock;
    bool ok = Check(ZTL_MUXORA_Start(h, nullptr, target), "start") && Feed(h, data, from);
    // Runs after a failed start or feed too, so the handle is released on each path.
    ZTL_MUXORA_Stop(h);
    ZTL_MUXORA_Release(h);
    if (ok) {
        uint64_t out = sink.bytes;
        if (target != nullptr) {
            FILE* f = std::fopen(target, "rb");
            // The size is read only after Stop and Release; if the file cannot be opened, the
            // output is reported as 0.
            if (f != nullptr) { std::fseek(f, 0, SEEK_END); out = static_cast<uint64_t>(std::ftell(f)); std::fclose(f); }
        }
        // Leaves out the header in front of the stream, which was not fed.
        Report(what, data.size() - from, out, clock);
    }
    return ok;
}

bool FileMode(const char* what, const MediaInfoHeader& header, const char* input, uint64_t size,
              const char* target) {
    MUXORA_HANDLE h = Create(header);
    if (h == nullptr) return false;
    Clock clock;
    bool ok = Check(ZTL_MUXORA_Start(h, input, target), "start");
    // Ends at 100 percent or at the first failed query. The 1 ms nap is skipped once 100 is seen,
    // so polling adds about a millisecond at most.
    for (uint32_t percent = 0; ok && percent < 100;) {
        ok = Check(ZTL_MUXORA_GetTransPercent(h, &percent), "percent");
        if (percent < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ZTL_MUXORA_Stop(h);
    ZTL_MUXORA_Release(h);
    uint64_t out = 0;
    if (FILE* f = std::fopen(target, "rb")) { std::fseek(f, 0, SEEK_END); out = static_cast<uint64_t>(std::ftell(f)); std::fclose(f); }
    if (ok) Report(what, size, out, clock);
    return ok;
}

bool ReadAll(const char* path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // An empty file gives an empty vector and true; for the kinds with a header, main's size check
    // then turns it away.
    out->resize(size > 0 ? static_cast<size_t>(size) : 0);
    bool ok = std::fread(out->data(), 1, out->size(), f) == out->size();
    std::fclose(f);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    const std::string to = argc > 4 ? argv[4] : "ps";
    if ((argc != 4 && argc != 5) ||
        (kind != "es" && kind != "ps" && kind != "ts" && kind != "legacy") ||
        (to != "ps" && to != "ts" && to != "legacy")) {
        std::fprintf(stderr, "usage: muxora_bench es|ps|ts|legacy INPUT TARGET [ps|ts|legacy]\n");
        return 2;
    }
    targetFormat = to == "ts" ? SF_TS : to == "legacy" ? SF_LEGACY : SF_PS;
    std::vector<uint8_t> data;
    if (!ReadAll(argv[2], &data)) {
        std::fprintf(stderr, "muxora_bench: cannot read %s\n", argv[2]);
        return 1;
    }
    MediaInfoHeader header = {};
    std::memcpy(header.magic, "IMZQ", 4);
    const bool headed = kind != "es";
    size_t from = 0;
    if (headed) {
        // The size is tested first, so neither this compare nor the copy below reads past a short
        // file.
        if (data.size() < MUXORA_HEADER_SIZE || std::memcmp(data.data(), "IMZQ", 4) != 0) {
            std::fprintf(stderr, "muxora_bench: %s does not begin with a stream header\n", argv[2]);
            return 1;
        }
        // Replaces the whole struct, including the magic set above, with the file's own header;
        // from then makes stream mode start behind it.
        std::memcpy(&header, data.data(), MUXORA_HEADER_SIZE);
        from = MUXORA_HEADER_SIZE;
    } else {
        header.systemFormat = SF_ELEMENTARY;
        header.videoCodec = VC_H264;
    }
    const std::string name = (kind == "es" ? std::string("h264") : kind) + " -> " + to;
    bool ok = StreamMode((name + ", stream mode, discarded").c_str(), header, data, from, nullptr);
    if (kind == "ps" || kind == "legacy") {
        // The library reads the input from disk itself here, so the time includes that reading,
        // and the size passed counts the header as well.
        ok = ok && FileMode((name + ", file mode, target file").c_str(), header, argv[2], data.size(),
                            argv[3]);
    } else {
        ok = ok && StreamMode((name + ", stream mode, target file").c_str(), header, data, from,
                              argv[3]);
    }
    return ok ? 0 : 1;
}
