// The RTP parser: packets framed as in RFC 4571 (a 16-bit length before
// each, as the tool stores them), one InputData call per packet, into every
// target. A first record that is a MediaInfoHeader is the source header.
#include "fuzz_support.h"

using namespace muxora_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const uint32_t targetType = ConsumeTargetType(fdp);
    const uint32_t packSize = fdp.ConsumeBool() ? 0 : fdp.ConsumeIntegral<uint32_t>();
    const Feeding feeding = ConsumeFeeding(fdp);
    MediaInfoHeader header = ChooseMediaInfo(fdp, SF_RTP);
    const Bytes stream = fdp.ConsumeRemainingBytes<uint8_t>();
    std::vector<Bytes> packets;
    for (size_t at = 0; at + 2 <= stream.size();) {
        size_t length = size_t{stream[at]} << 8 | stream[at + 1];
        at += 2;
        if (length > stream.size() - at) length = stream.size() - at;
        packets.emplace_back(stream.begin() + at, stream.begin() + at + length);
        at += length;
    }
    if (!packets.empty()) {
        TakeMediaInfo(&packets.front(), SF_RTP, &header);
        if (packets.front().empty()) packets.erase(packets.begin());
    }
    Sink sink;
    WithTransform(&header, targetType, packSize, &sink,
                  [&](MUXORA_HANDLE h) { PushPackets(h, packets, feeding, targetType); });
    return 0;
}
