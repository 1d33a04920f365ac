// The mp4 parser in file mode, through a temporary file, into every target.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return muxora_fuzz::FuzzFileSource(data, size, SF_MP4);
}
