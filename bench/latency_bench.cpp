// Live latency through the public C API: an H.264 stream, packed by the
// library into a device's RTP packets, transport stream and program stream
// (by way of the legacy device stream, so that they carry its time and
// mark) and into a plain transport stream, is fed back one frame's packets
// per call at the frame rate (25 fps), as a device sends it; the target is
// RTP through the callback. A frame's latency runs from the call that
// brings its last byte to its first output packet (a new RTP time stamp;
// frames leave in decode order, so the k-th new time stamp is the k-th
// frame fed). Prints the median and the 99th percentile.
//
//   latency_bench INPUT.264 [FRAMES]   (default 250 frames per input)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ZTLMuxora.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The output of a transform: its header record and its data records.
struct Records {
    uint8_t header[MUXORA_HEADER_SIZE] = {};
    std::vector<Bytes> data;
    static void Keep(OutputData* out, MUXORA_USER user) {
        auto* self = reinterpret_cast<Records*>(user);
        if (out->dataType == OUTPUT_HEADER) {
            for (uint32_t i = 0; i < MUXORA_HEADER_SIZE && i < out->dataLength; ++i) {
                self->header[i] = out->pData[i];
            }
            return;
        }
        self->data.emplace_back(out->pData, out->pData + out->dataLength);
    }
};

uint32_t RtpStamp(const uint8_t* p) {
    return (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
}

// The first-packet times of the frames a transform hands out.
struct FrameTimes {
    std::vector<Clock::time_point> times;
    bool any = false;
    uint32_t last = 0;
    static void Note(OutputData* out, MUXORA_USER user) {
        auto* self = reinterpret_cast<FrameTimes*>(user);
        if (out->dataType == OUTPUT_HEADER || out->dataLength < 12) return;
        const uint32_t stamp = RtpStamp(out->pData);
        if (self->any && stamp == self->last) return;
        self->any = true;
        self->last = stamp;
        self->times.push_back(Clock::now());
    }
};

MUXORA_HANDLE Open(const void* header, uint32_t target, OutputDataCallback cb, void* user) {
    TransformParams p = {header, MUXORA_HEADER_SIZE, target, 1400};
    MUXORA_HANDLE h = nullptr;
    if (ZTL_MUXORA_Create(&h, &p) != MUXORA_OK) return nullptr;
    ZTL_MUXORA_RegisterOutputDataCallBack(h, cb, reinterpret_cast<MUXORA_USER>(user));
    if (ZTL_MUXORA_Start(h, nullptr, nullptr) != MUXORA_OK) {
        ZTL_MUXORA_Release(h);
        return nullptr;
    }
    return h;
}

bool Convert(const void* header, const Bytes& input, uint32_t target, Records* out) {
    MUXORA_HANDLE h = Open(header, target, &Records::Keep, out);
    if (h == nullptr) return false;
    for (size_t at = 0; at < input.size(); at += 1 << 16) {
        const size_t n = std::min<size_t>(input.size() - at, 1 << 16);
        ZTL_MUXORA_InputData(h, INPUT_STREAM, input.data() + at, static_cast<uint32_t>(n));
    }
    ZTL_MUXORA_Stop(h);
    ZTL_MUXORA_Release(h);
    return !out->data.empty();
}

Bytes Joined(const Records& records) {
    Bytes all;
    for (const Bytes& r : records.data) all.insert(all.end(), r.begin(), r.end());
    return all;
}

// A frame as the calls that bring it.
using Frame = std::vector<Bytes>;

// RTP packets, one per call, grouped into frames by their time stamp (the
// private packets before a key frame carry its stamp).
std::vector<Frame> RtpFrames(const Records& packets) {
    std::vector<Frame> frames;
    for (const Bytes& p : packets.data) {
        if (p.size() < 12) continue;
        if (frames.empty() || RtpStamp(frames.back().back().data()) != RtpStamp(p.data())) frames.emplace_back();
        frames.back().push_back(p);
    }
    return frames;
}

// Transport stream packets grouped into frames, in one call each: a video
// PES with a time stamp begins each, the PAT and PMT in front of it come
// with it.
std::vector<Frame> TsFrames(const Records& stream) {
    const Bytes all = Joined(stream);
    std::vector<Frame> frames(1, Frame(1));
    bool framed = false;  // the last frame has its video PES
    for (size_t at = 0; at + 188 <= all.size(); at += 188) {
        const uint8_t* p = &all[at];
        bool start = false;
        bool tables = false;
        if ((p[1] & 0x40) != 0) {
            size_t payload = 4;
            if ((p[3] & 0x20) != 0) payload += 1 + p[4];
            // A video PES with a PTS; a frame may go on in PES without one.
            const bool pes = payload + 8 <= 188 && p[payload] == 0 && p[payload + 1] == 0 && p[payload + 2] == 1;
            start = pes && (p[payload + 3] & 0xF0) == 0xE0 && (p[payload + 7] & 0x80) != 0;
            // A PAT or PMT section right after its pointer field.
            tables = !pes && payload + 2 <= 188 && p[payload] == 0 &&
                     (p[payload + 1] == 0x00 || p[payload + 1] == 0x02);
        }
        if ((start || tables) && framed) {
            frames.emplace_back(1);
            framed = false;
        }
        framed = framed || start;
        frames.back()[0].insert(frames.back()[0].end(), p, p + 188);
    }
    return frames;
}

// Program stream frames, one output record of the packer each, in one call
// each.
std::vector<Frame> PsFrames(const Records& stream) {
    std::vector<Frame> frames;
    for (const Bytes& r : stream.data) frames.emplace_back(1, r);
    return frames;
}

void Measure(const char* name, const uint8_t* header, const std::vector<Frame>& frames, size_t count) {
    FrameTimes out;
    MUXORA_HANDLE h = Open(header, SF_RTP, &FrameTimes::Note, &out);
    if (h == nullptr) {
        std::printf("%-8s cannot open the transform\n", name);
        return;
    }
    count = std::min(count, frames.size());
    std::vector<Clock::time_point> fed(count);
    const auto interval = std::chrono::milliseconds(40);
    auto next = Clock::now();
    for (size_t k = 0; k < count; ++k) {
        std::this_thread::sleep_until(next);
        for (const Bytes& call : frames[k]) {
            fed[k] = Clock::now();
            ZTL_MUXORA_InputData(h, INPUT_STREAM, call.data(), static_cast<uint32_t>(call.size()));
        }
        next += interval;
    }
    const size_t beforeStop = out.times.size();
    ZTL_MUXORA_Stop(h);
    ZTL_MUXORA_Release(h);
    std::vector<double> ms;
    for (size_t k = 0; k < count && k < beforeStop; ++k) {
        ms.push_back(std::chrono::duration<double, std::milli>(out.times[k] - fed[k]).count());
    }
    if (ms.empty()) {
        std::printf("%-8s no frame came out before Stop\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    std::printf("%-8s -> rtp  %4zu frames fed, %4zu out before Stop: median %7.3f ms, p99 %7.3f ms\n", name,
                count, beforeStop, median, p99);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: latency_bench INPUT.264 [FRAMES]\n");
        return 2;
    }
    const size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 250;
    Bytes input;
    if (FILE* f = std::fopen(argv[1], "rb")) {
        Bytes block(1 << 20);
        for (size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0;) {
            input.insert(input.end(), block.begin(), block.begin() + n);
        }
        std::fclose(f);
    }
    // A device's streams carry its time and mark: the stream goes through
    // the legacy device stream first. Without them (`plain`) a transport
    // stream is read as another writer's.
    const MediaInfoHeader es = {{'I', 'M', 'Z', 'Q'}, {}, SF_ELEMENTARY, VC_H264, AC_NONE, 0, 0, 0, 0, {}};
    Records device, rtp, ts, ps, plain;
    if (input.empty() || !Convert(&es, input, SF_LEGACY, &device)) {
        std::fprintf(stderr, "latency_bench: cannot read or pack %s\n", argv[1]);
        return 1;
    }
    const Bytes legacy = Joined(device);
    if (!Convert(device.header, legacy, SF_RTP, &rtp) || !Convert(device.header, legacy, SF_TS, &ts) ||
        !Convert(device.header, legacy, SF_PS, &ps) || !Convert(&es, input, SF_TS, &plain)) {
        std::fprintf(stderr, "latency_bench: cannot pack %s\n", argv[1]);
        return 1;
    }
    Measure("rtp", rtp.header, RtpFrames(rtp), count);
    Measure("ts", ts.header, TsFrames(ts), count);
    Measure("ps", ps.header, PsFrames(ps), count);
    Measure("plain ts", plain.header, TsFrames(plain), count);
    return 0;
}
