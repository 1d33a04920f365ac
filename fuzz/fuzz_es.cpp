// The elementary-stream sources (H.264, MPEG-4 Part 2, MPEG-2 video and the
// codecs without a source), chosen by the header's video codec, pushed in
// pieces the fuzzer chooses, into every target.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return muxora_fuzz::FuzzStreamSource(data, size, SF_ELEMENTARY);
}
