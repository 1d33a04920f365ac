// The frame-record source: a sequence of frame records, payloads, audio
// records and audio frames as the fuzzer lays them out, into every target.
#include "fuzz_support.h"

using namespace muxora_fuzz;

namespace {

// The loop below draws an index from 0 to 5 for these six entries; change both together.
constexpr uint32_t kDataTypes[] = {INPUT_FRAME_RECORD, INPUT_FRAME_PAYLOAD, INPUT_AUDIO_RECORD,
                                   INPUT_AUDIO_FRAME, INPUT_STREAM, 3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const uint32_t targetType = ConsumeTargetType(fdp);
    const bool withTarget = fdp.ConsumeBool();
    MediaInfoHeader header = ChooseMediaInfo(fdp, SF_FRAME_RECORDS);
    if (fdp.ConsumeBool()) header.videoCodec = VC_H264;
    Sink sink;
    MUXORA_HANDLE h = CreateTransform(&header, targetType, 0, &sink);
    if (h == nullptr) return 0;
    const std::string target = ScratchPath(std::string("target.") + TargetExtension(targetType));
    // The result is not checked, so if Start fails the input calls below run on a transform that
    // has not started.
    ZTL_MUXORA_Start(h, nullptr, withTarget || targetType == SF_AVI ? target.c_str() : nullptr);
    while (fdp.remaining_bytes() > 0) {
        const uint32_t type = kDataTypes[fdp.ConsumeIntegralInRange<size_t>(0, 5)];
        size_t length = fdp.ConsumeIntegralInRange<size_t>(0, 4096);
        // Half of the records get their exact size, 48 or 32 bytes; a free draw from 0 to 4096
        // would seldom hit it.
        if (type == INPUT_FRAME_RECORD && fdp.ConsumeBool()) length = 48;
        if (type == INPUT_AUDIO_RECORD && fdp.ConsumeBool()) length = 32;
        const Bytes piece = fdp.ConsumeBytes<uint8_t>(length);
        // ConsumeBytes returns fewer bytes than asked near the end of the input, so the length
        // passed is the piece's own size.
        ZTL_MUXORA_InputData(h, type, piece.empty() ? nullptr : piece.data(), static_cast<uint32_t>(piece.size()));
    }
    ZTL_MUXORA_Stop(h);
    ZTL_MUXORA_Release(h);
    return 0;
}
