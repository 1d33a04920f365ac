// Throughput of the start-code search over a buffer with codes far apart
// (compressed slice data: 01 bytes and zero pairs, few codes), beside
// memchr for the 01 byte and memcpy of the same bytes.
//
//   start_code_bench [MIB] [ROUNDS]   (default 64 MiB, 9 rounds; medians)
//   start_code_bench FILE [ROUNDS]    (the bytes of FILE, an H.264 stream)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "codec/start_code.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double MedianSeconds(int rounds, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Random bytes as emulation prevention leaves them (a zero pair is followed
// by 03), with a code every 64 KiB.
void MakeSliceData(std::vector<uint8_t>& data, size_t* codes) {
    const size_t size = data.size();
    std::mt19937 rng(18);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    for (size_t i = 0; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0) data[i + 2] = 3;
    }
    for (size_t at = 65536; at + 4 < size; at += 65536, ++*codes) {
        data[at] = data[at + 1] = 0;
        data[at + 2] = 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool fromFile = argc > 1 && (argv[1][0] < '0' || argv[1][0] > '9');
    size_t mib = argc > 1 && !fromFile ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    std::vector<uint8_t> data;
    size_t codes = 0;
    if (fromFile) {
        FILE* f = std::fopen(argv[1], "rb");
        if (f == nullptr) return 2;
        uint8_t piece[1 << 16];
        size_t n;
        while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) data.insert(data.end(), piece, piece + n);
        std::fclose(f);
        for (size_t i = 0; i + 3 < data.size(); ++i) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) ++codes;
        }
        mib = data.size() >> 20;
    } else {
        data.resize(mib << 20);
        MakeSliceData(data, &codes);
    }
    const size_t size = data.size();
    std::vector<uint8_t> copy(size);

    size_t found = 0;
    const double search = MedianSeconds(rounds, [&] {
        found = 0;
        size_t from = 0;
        for (;;) {
            ptrdiff_t at = muxora::FindStartCode3From(data.data(), size, from);
            if (at < 0) break;
            ++found;
            from = static_cast<size_t>(at) + 3;
        }
    });
    size_t ones = 0;
    const double scan = MedianSeconds(rounds, [&] {
        ones = 0;
        const uint8_t* p = data.data();
        const uint8_t* end = p + size;
        while (const void* hit = std::memchr(p, 1, static_cast<size_t>(end - p))) {
            ++ones;
            p = static_cast<const uint8_t*>(hit) + 1;
        }
    });
    const double move = MedianSeconds(rounds, [&] { std::memcpy(copy.data(), data.data(), size); });
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("%zu MiB, %zu codes (found %zu), %zu bytes 01\n", mib, codes, found, ones);
    std::printf("start-code search  %8.0f MB/s\n", mb / search);
    std::printf("memchr for 01      %8.0f MB/s\n", mb / scan);
    std::printf("memcpy             %8.0f MB/s\n", mb / move);
    return found == codes ? 0 : 1;
}
