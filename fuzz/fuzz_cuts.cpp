// The same stream pushed whole and in pieces the fuzzer chooses must give
// the same output, record for record: program, transport, legacy and
// elementary streams, into the stream targets (whose bytes depend on the
// frames alone).
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"

using namespace muxora_fuzz;

namespace {

// The entry point draws indexes 0 to 3 for both tables, so an added entry stays unused until that
// range grows.
constexpr uint32_t kFormats[] = {SF_PS, SF_TS, SF_LEGACY, SF_ELEMENTARY};
constexpr uint32_t kTargets[] = {SF_LEGACY, SF_PS, SF_TS, SF_RTP};

Sink Run(const void* header, uint32_t targetType, const Bytes& stream, const Feeding& feeding) {
    Sink sink;
    // Without this the sink stores only a byte sum and the record types, and the bytes could not
    // be compared.
    sink.keep = true;
    WithTransform(header, targetType, 0, &sink,
                  [&](MUXORA_HANDLE h) { PushStream(h, INPUT_STREAM, stream, feeding, targetType); });
    return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const uint32_t format = kFormats[fdp.ConsumeIntegralInRange<size_t>(0, 3)];
    const uint32_t targetType = kTargets[fdp.ConsumeIntegralInRange<size_t>(0, 3)];
    Feeding pieces = ConsumeFeeding(fdp);
    // A restart or switch falls between pieces, so its place would depend on the cutting and the
    // two runs would differ for that reason alone. A maxPiece of 0 means one push of everything,
    // hence the raise to 1.
    pieces.restarts = pieces.switches = false;
    if (pieces.maxPiece == 0) pieces.maxPiece = 1;
    MediaInfoHeader info = ChooseMediaInfo(fdp, format);
    LegacyHeader legacy = ChooseLegacyHeader(fdp);
    const bool legacyHeader = format == SF_LEGACY && fdp.ConsumeBool();
    Bytes stream = fdp.ConsumeRemainingBytes<uint8_t>();
    if (legacyHeader) {
        TakeLegacyHeader(&stream, &legacy);
    } else {
        TakeMediaInfo(&stream, format, &info);
    }
    const void* header = legacyHeader ? static_cast<const void*>(&legacy) : &info;
    const Sink whole = Run(header, targetType, stream, Feeding{});
    const Sink cut = Run(header, targetType, stream, pieces);
    // There is one entry in types per record, so equal bytes split into another number of records
    // also count as a mismatch.
    if (whole.kept != cut.kept || whole.types != cut.types) {
        std::fprintf(stderr, "format %u to %u: whole %zu bytes in %zu records, in pieces of up to %u: %zu in %zu\n",
                     format, targetType, whole.kept.size(), whole.types.size(), pieces.maxPiece, cut.kept.size(),
                     cut.types.size());
        std::abort();
    }
    return 0;
}
