// The transport stream parser, pushed in pieces the fuzzer chooses, into
// every target.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return muxora_fuzz::FuzzStreamSource(data, size, SF_TS);
}
