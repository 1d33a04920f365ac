// MP4 throughput: writing and reading files of many small samples with the
// stages themselves, so that the cost per sample shows (it stays flat when
// the sample count grows tenfold).
//
//   mp4_bench SAMPLES DIR    writes DIR/bench_SAMPLES.mp4 and reads it back
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_io.h"
#include "core/media_header.h"
#include "formats/mp4/mp4_packer.h"
#include "formats/mp4/mp4_parser.h"

using namespace muxora;

namespace {

// Seconds from a monotonic clock with an arbitrary origin, so only the difference of two calls
// means anything.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Counts what the parser hands on.
class CountingPacker : public FrameSink {
public:
    uint32_t OpenTargetFile(const char*) override { return MUXORA_OK; }
    uint32_t SwitchTargetFile(const char*) override { return MUXORA_OK; }
    // Touches neither the frame's bytes nor a file, so that the read time is the parser's own cost
    // and not a packer's.
    uint32_t InputFrame(const uint8_t*, uint32_t length, FrameInfo* info) override {
        frames.fetch_add(1, std::memory_order_relaxed);
        bytes += length;
        keys += info->frameType == FRAME_I;
        return MUXORA_OK;
    }

    // Atomic because Read polls it while the parser is still delivering. The two plain counters
    // below may be read only once Read has returned, after its Stop.
    std::atomic<uint64_t> frames{0};
    uint64_t bytes = 0;
    uint64_t keys = 0;
};

// Adds up the bytes handed to the packer, not the size of the finished file; the write throughput
// is based on that sum.
bool Write(const std::string& path, uint32_t samples, uint64_t* bytesIn) {
    Mp4Packer packer;
    MediaInfoHeader header = NewMediaInfoHeader();
    header.systemFormat = SF_ELEMENTARY;
    header.videoCodec = VC_H264;
    if (packer.SetMediaInfo(&header, 0) != MUXORA_OK) return false;
    if (packer.OpenTargetFile(path.c_str()) != MUXORA_OK) return false;
    // A key frame (SPS, PPS, IDR) every 50 frames; 200-byte slices.
    std::vector<uint8_t> key = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0xAB, 0x40,
                                0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 0, 1, 0x65};
    std::vector<uint8_t> other = {0, 0, 0, 1, 0x41};
    // The filler holds no zero byte, so no further start code can arise inside a slice. A key
    // sample is 23 + 200 = 223 bytes, the others 5 + 200 = 205.
    key.resize(key.size() + 200, 0x5A);
    other.resize(other.size() + 200, 0x5A);
    FrameInfo info{};
    info.width = 704;
    info.height = 576;
    info.frameInterval = 40.0f;
    for (uint32_t i = 0; i < samples; ++i) {
        // Sample 0 is a key, so 120 samples give three: 0, 50 and 100.
        bool isKey = i % 50 == 0;
        const std::vector<uint8_t>& f = isKey ? key : other;
        info.frameType = isKey ? FRAME_I : FRAME_P;
        // Milliseconds, in step with the 40 ms frame interval (25 fps). The 32-bit product wraps
        // past sample 107,374,182.
        info.timeStamp = 40 * i;
        if (packer.InputFrame(f.data(), static_cast<uint32_t>(f.size()), &info) != MUXORA_OK) return false;
        *bytesIn += f.size();
    }
    return packer.Stop() == MUXORA_OK;
}

// The sink has to outlive the call, and its frame count must start at zero, as the wait below
// compares it with the sample count.
bool Read(const std::string& path, uint32_t samples, CountingPacker* sink, double* openSeconds) {
    Mp4Parser parser;
    if (parser.Init() != MUXORA_OK) return false;
    MediaInfoHeader header = NewMediaInfoHeader();
    header.systemFormat = SF_MP4;
    header.videoCodec = VC_H264;
    parser.SetMediaInfo(&header, SF_PS);
    parser.SetTargetPacker(sink);
    double start = Now();
    // Timed apart from the samples; main prints this share as the moov time.
    if (parser.OpenSourceFile(path.c_str()) != MUXORA_OK) return false;
    *openSeconds = Now() - start;
    parser.Start(STAGE_RUNNING);
    // The run is over when every sample came through (or the parser failed).
    for (uint32_t percent = 0; sink->frames.load() < samples;) {
        // The percentage itself is unused: the call is here for its return code, which ends the
        // wait when the parser fails.
        if (parser.GetPercent(&percent) != MUXORA_OK) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    parser.Stop();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mp4_bench SAMPLES DIR\n");
        return 2;
    }
    uint32_t samples = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    std::string path = std::string(argv[2]) + "/bench_" + argv[1] + ".mp4";
    uint64_t bytesIn = 0;
    double t0 = Now();
    if (!Write(path, samples, &bytesIn)) {
        std::fprintf(stderr, "mp4_bench: writing %s failed\n", path.c_str());
        return 1;
    }
    // Includes the packer's Stop, so finishing the file counts as write time.
    double written = Now() - t0;
    CountingPacker sink;
    double openSeconds = 0;
    t0 = Now();
    if (!Read(path, samples, &sink, &openSeconds)) {
        std::fprintf(stderr, "mp4_bench: reading %s failed\n", path.c_str());
        return 1;
    }
    // Covers opening too, so the moov time is part of this figure and of its cost per sample.
    double read = Now() - t0;
    std::printf("%7u samples: write %7.3f s (%6.0f ns a sample, %6.1f MB/s); "
                "read %7.3f s (moov %5.3f s; %6.0f ns a sample, %6.1f MB/s); %llu frames, %llu key\n",
                samples, written, written / samples * 1e9, bytesIn / written / 1e6, read, openSeconds,
                read / samples * 1e9, sink.bytes / read / 1e6,
                static_cast<unsigned long long>(sink.frames.load()),
                static_cast<unsigned long long>(sink.keys));
    std::remove(path.c_str());
    return 0;
}
