// One whole conversion to or from AVI through the exported interface, in
// file mode, the way an application runs it; run_avi_bench.sh times it.
//
//   avi_bench ps2avi IN.ps OUT.avi    program stream (with its 40-byte header) to AVI
//   avi_bench avi2ps IN.avi OUT.ps    AVI to program stream
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "ZTLMuxora.h"
#include "core/media_header.h"
#include "formats/avi/avi_parser.h"

using namespace muxora;

namespace {

bool SourceHeader(const char* mode, const char* input, MediaInfoHeader* header) {
    if (std::strcmp(mode, "avi2ps") == 0) return AviParser::DescribeFile(input, header) == MUXORA_OK;
    std::FILE* f = std::fopen(input, "rb");
    if (f == nullptr) return false;
    uint8_t bytes[MUXORA_HEADER_SIZE];
    bool ok = std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes && HasMagic(bytes, kMagicMediaInfo);
    std::fclose(f);
    if (ok) *header = ReadMediaInfoHeader(bytes);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "ps2avi") != 0 && std::strcmp(argv[1], "avi2ps") != 0)) {
        std::fprintf(stderr, "usage: avi_bench ps2avi|avi2ps IN OUT\n");
        return 2;
    }
    MediaInfoHeader header{};
    if (!SourceHeader(argv[1], argv[2], &header)) {
        std::fprintf(stderr, "avi_bench: %s has no header we can read\n", argv[2]);
        return 1;
    }
    uint32_t target = std::strcmp(argv[1], "ps2avi") == 0 ? SF_AVI : SF_PS;
    TransformParams params{&header, MUXORA_HEADER_SIZE, target, 5120};
    MUXORA_HANDLE handle = nullptr;
    uint32_t rc = ZTL_MUXORA_Create(&handle, &params);
    if (rc == MUXORA_OK) rc = ZTL_MUXORA_Start(handle, argv[2], argv[3]);
    uint32_t percent = 0;
    while (rc == MUXORA_OK && percent < 100) {
        rc = ZTL_MUXORA_GetTransPercent(handle, &percent);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    uint32_t stop = handle != nullptr ? ZTL_MUXORA_Stop(handle) : MUXORA_OK;
    if (handle != nullptr) ZTL_MUXORA_Release(handle);
    if (rc == MUXORA_OK) rc = stop;
    if (rc != MUXORA_OK) {
        std::fprintf(stderr, "avi_bench: %s failed: 0x%08X\n", argv[1], rc);
        return 1;
    }
    return 0;
}
