// Frames of a transport stream target, told from its first packets.
#include "formats/ts/ts_structures.h"
#include "frame_count.h"

namespace muxora::tool {

// The first transport packet of a frame opens a PES packet and carries the
// frame number as transport private data; I frames set random_access and
// follow the PAT and PMT. Records that continue a large frame begin with
// packets without the number.
void FrameCounter::TransportStream(const OutputData& record) {
    const uint8_t* p = record.pData;
    for (size_t at = 0; at + kTsPacketSize <= record.dataLength; at += kTsPacketSize) {
        const uint8_t* packet = p + at;
        if (packet[0] != kTsSyncByte) return;
        const TsPacketHeader h = ReadTsPacketHeader(packet);
        if (h.pid == kTsPatPid || h.pid == kTsPmtPid) continue;
        if (!h.unitStart || (h.adaptationControl & 2) == 0) return;
        const uint32_t fieldLength = packet[4];
        if (fieldLength == 0 || 5 + fieldLength > kTsPacketSize) return;
        if (!ReadAdaptationField(packet + 5, fieldLength).hasPrivateNumber) return;
        const bool randomAccess = (packet[5] & 0x40) != 0;
        const uint8_t* pes = packet + 5 + fieldLength;
        TsPesInfo info;
        const bool read =
            ReadPesHeader(pes, kTsPacketSize - 5 - fieldLength, &info) == ReadResult::kOk;
        CountFrame(counts_, record.dataType, randomAccess, !read || (pes[6] & 0x08) != 0);
        if (read && info.hasPts) counts_.Time(info.pts45);
        return;
    }
}

}  // namespace muxora::tool
