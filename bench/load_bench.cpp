// Many live transforms in one process (bench/load_driver.h):
//
//   load_bench INPUT.ps [TRANSFORMS [SECONDS [FEEDERS [MBIT_PER_SECOND]]]]
//
// INPUT.ps is a program stream with its 40-byte header (muxora convert
// writes one); every transform packs it, looped, into a transport stream at
// the given bit rate (defaults: 500 transforms, 60 s, 8 feeders, 4 Mbit/s).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "load_driver.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: load_bench INPUT.ps [TRANSFORMS [SECONDS [FEEDERS [MBIT_PER_SECOND]]]]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() <= MUXORA_HEADER_SIZE) {
        std::fprintf(stderr, "load_bench: %s holds no stream\n", argv[1]);
        return 1;
    }
    muxora::load::LoadOptions o;
    if (argc > 2) o.transforms = static_cast<uint32_t>(std::atoi(argv[2]));
    if (argc > 3) o.seconds = std::atof(argv[3]);
    if (argc > 4) o.feeders = static_cast<uint32_t>(std::atoi(argv[4]));
    if (argc > 5) o.megabitsPerSecond = std::atof(argv[5]);
    const std::vector<uint8_t> header(file.begin(), file.begin() + MUXORA_HEADER_SIZE);
    const std::vector<uint8_t> stream(file.begin() + MUXORA_HEADER_SIZE, file.end());
    const muxora::load::LoadResult r = muxora::load::RunLoad(header, stream, o);
    muxora::load::PrintLoad(r, o);
    return r.framesLost == 0 && r.expectedVideo > 0 ? 0 : 1;
}
