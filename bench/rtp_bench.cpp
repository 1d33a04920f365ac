// Throughput of the RTP stages through the public C API: a bare H.264
// stream packed into RTP packets (kept in memory), and those packets, one
// per call, converted to a program stream whose output is discarded.
//
//   rtp_bench INPUT.264 [PACK_SIZE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ZTLMuxora.h"

namespace {

// Times two conversions that run one after the other, the second fed by what the first produced.
// The first run's callback stores the output in Packets, and its header record then describes the
// source of the second run, so the order cannot be swapped. Input is read into memory beforehand,
// which keeps disk time out of both figures. Each clock stops only after Stop has returned.
struct Packets {
    std::vector<uint8_t> bytes;     // all packets, back to back
    std::vector<uint32_t> lengths;  // of each packet
    uint8_t header[MUXORA_HEADER_SIZE] = {};
    static void Keep(OutputData* out, MUXORA_USER user) {
        auto* self = reinterpret_cast<Packets*>(user);
        // The header record is kept out of bytes, since the second run needs it as its source
        // description, not as stream data.
        if (out->dataType == OUTPUT_HEADER) {
            for (uint32_t i = 0; i < MUXORA_HEADER_SIZE && i < out->dataLength; ++i) {
                self->header[i] = out->pData[i];
            }
            return;
        }
        self->bytes.insert(self->bytes.end(), out->pData, out->pData + out->dataLength);
        // One length per output record lets the second run cut bytes at the same places.
        self->lengths.push_back(out->dataLength);
    }
};

struct Discard {
    uint64_t bytes = 0;
    // The header record is counted too, so the total includes its 40 bytes.
    static void Count(OutputData* out, MUXORA_USER user) {
        reinterpret_cast<Discard*>(user)->bytes += out->dataLength;
    }
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Registers the callback before Start so that the header record is not missed. Returns null on
// failure with nothing left to release; otherwise the caller must release the handle.
MUXORA_HANDLE Open(const void* header, uint32_t target, uint32_t packSize, OutputDataCallback cb,
                   void* user) {
    TransformParams p = {header, MUXORA_HEADER_SIZE, target, packSize};
    MUXORA_HANDLE h = nullptr;
    if (ZTL_MUXORA_Create(&h, &p) != MUXORA_OK) return nullptr;
    ZTL_MUXORA_RegisterOutputDataCallBack(h, cb, reinterpret_cast<MUXORA_USER>(user));
    if (ZTL_MUXORA_Start(h, nullptr, nullptr) != MUXORA_OK) {
        ZTL_MUXORA_Release(h);
        return nullptr;
    }
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: rtp_bench INPUT.264 [PACK_SIZE]\n");
        return 2;
    }
    // The library replaces sizes outside 1024..8192 with 5120, so 500 packs as 5120.
    uint32_t packSize = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 1400;
    std::vector<uint8_t> input;
    if (FILE* f = std::fopen(argv[1], "rb")) {
        std::vector<uint8_t> block(1 << 20);
        for (size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0;) {
            input.insert(input.end(), block.begin(), block.begin() + n);
        }
        std::fclose(f);
    }
    // Catches both a file that did not open and an empty one.
    if (input.empty()) {
        std::fprintf(stderr, "rtp_bench: cannot read %s\n", argv[1]);
        return 1;
    }

    MediaInfoHeader es = {{'I', 'M', 'Z', 'Q'}, {}, SF_ELEMENTARY, VC_H264, AC_NONE, 0, 0, 0, 0, {}};
    Packets packets;
    // The extra eighth leaves room for packet overhead, to limit reallocation inside the timed
    // run.
    packets.bytes.reserve(input.size() + input.size() / 8);
    MUXORA_HANDLE h = Open(&es, SF_RTP, packSize, &Packets::Keep, &packets);
    if (h == nullptr) return 1;
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < input.size(); at += 1 << 20) {
        // For 2.5 MiB the pieces are 1, 1 and 0.5 MiB, each below the 2 MiB input buffer.
        size_t n = input.size() - at < (1u << 20) ? input.size() - at : 1u << 20;
        ZTL_MUXORA_InputData(h, INPUT_STREAM, input.data() + at, static_cast<uint32_t>(n));
    }
    // Stop hands on the last frame, so it belongs to the measured work and must precede the second
    // run.
    ZTL_MUXORA_Stop(h);
    double packTime = Seconds(start);
    ZTL_MUXORA_Release(h);
    std::printf("H.264 to RTP (pack size %u)   %8.1f MB in, %8zu packets: %8.1f MB/s\n", packSize,
                input.size() / 1e6, packets.lengths.size(), input.size() / 1e6 / packTime);

    Discard out;
    h = Open(packets.header, SF_PS, 5120, &Discard::Count, &out);
    if (h == nullptr) return 1;
    start = std::chrono::steady_clock::now();
    const uint8_t* p = packets.bytes.data();
    for (uint32_t length : packets.lengths) {
        ZTL_MUXORA_InputData(h, INPUT_STREAM, p, length);
        // Lengths 1400 and 600 give offsets 0 and 1400, ending at 2000, the size of bytes.
        p += length;
    }
    ZTL_MUXORA_Stop(h);
    double parseTime = Seconds(start);
    ZTL_MUXORA_Release(h);
    std::printf("RTP to program stream         %8.1f MB in, %8.1f MB out: %8.1f MB/s\n",
                packets.bytes.size() / 1e6, out.bytes / 1e6,
                packets.bytes.size() / 1e6 / parseTime);
    return 0;
}
