// What the muxora tool needs of the legacy device stream family: detection
// by the legacy header or the first group header, the target name and
// extension, and a counter of the frames in the groups the packer hands out.
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "core/media_header.h"
#include "core/stage_factories.h"
#include "formats/legacy/legacy_packer.h"
#include "formats/legacy/legacy_structures.h"

namespace muxora::legacy {

namespace {

constexpr uint32_t kMillisecondsPerSecond = 1000;

// Each record holds whole groups: their blocks are the frames, counted by
// block type, at the times a reader gives them.
class LegacyFrameCounter final : public FrameCounter {
public:
    LegacyFrameCounter() : FrameCounter(kMillisecondsPerSecond) {}

    void Record(const OutputData& record) override {
        const uint8_t* p = record.pData;
        const size_t n = record.dataLength;
        size_t at = 0;
        while (n - at >= kGroupHeaderSize) {
            const GroupHeader h = ReadGroupHeader(p + at);
            if (!IsGroupHeaderShape(h)) return;
            at += kGroupHeaderSize;
            for (uint32_t i = 0; i < BlocksIn(h); ++i) {
                if (n - at < kBlockHeaderSize) return;
                const BlockHeader b = ReadBlockHeader(p + at);
                at += kBlockHeaderSize;
                if (b.length > n - at) return;
                at += b.length;
                BlockFrame frame;
                if (!BlockFrameOf(h, i, b.type, &frame)) continue;
                const bool audio = frame.frameType == FRAME_AUDIO;
                counts_.Count(audio ? OUTPUT_AUDIO : OUTPUT_VIDEO, frame.frameType == FRAME_I,
                              frame.frameType != FRAME_B);
                counts_.Time(frame.timeStamp);
            }
        }
    }
};

bool IsLegacyMagic(const uint8_t* data) {
    return HasMagic(data, kMagicLegacyDevice) || HasMagic(data, kMagicLegacyMpeg4) ||
           HasMagic(data, kMagicLegacyMpeg4G711);
}

// MPEG-4 visual begins with a visual object sequence, object, VOL or VOP
// start code; other start codes are H.264; no start code is the device's
// own coding.
uint32_t VideoCodecOfBlock(const uint8_t* data, size_t size) {
    if (size < 4 || GetU24BE(data) != 0x000001) {
        if (size >= 4 && GetU32BE(data) == 0x00000001) return VC_H264;
        return VC_DEVICE;
    }
    const uint8_t code = data[3];
    if (code == 0xB0 || code == 0xB5 || code == 0xB6 || (code >= 0x20 && code <= 0x2F)) {
        return VC_MPEG4;
    }
    return VC_H264;
}

// The coding of the first video block within the sniffed bytes.
uint32_t FirstVideoCodec(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (size - at >= kGroupHeaderSize) {
        const GroupHeader h = ReadGroupHeader(data + at);
        if (!IsGroupHeaderShape(h)) break;
        at += kGroupHeaderSize;
        for (uint32_t i = 0; i < BlocksIn(h) && size - at >= kBlockHeaderSize; ++i) {
            const BlockHeader b = ReadBlockHeader(data + at);
            at += kBlockHeaderSize;
            const size_t here = b.length < size - at ? b.length : size - at;
            if (IsVideoBlockType(b.type)) return VideoCodecOfBlock(data + at, here);
            if (b.length > size - at) return VC_H264;
            at += b.length;
        }
    }
    return VC_H264;
}

// A legacy header as devices write it, or a stream that starts with a
// group header.
bool SniffLegacyStream(const uint8_t* data, size_t size, SniffResult* out) {
    if (size >= MUXORA_HEADER_SIZE && IsLegacyMagic(data)) {
        out->header = MediaInfoFromLegacy(ReadLegacyHeader(data), SF_LEGACY);
        out->streamOffset = MUXORA_HEADER_SIZE;
        return true;
    }
    if (size < kGroupHeaderSize || !IsGroupHeaderShape(ReadGroupHeader(data))) return false;
    out->header = SniffedHeader(SF_LEGACY, FirstVideoCodec(data, size));
    return true;
}

// How a legacy stream file ends: inside a group header or a block whose
// length runs past the end. The groups of the last 1 MiB are walked from
// the first group header on; after damage the walk goes on at the next.
std::string LegacyCutShort(const char* path, uint64_t size) {
    std::vector<uint8_t> tail;
    uint64_t at = 0;
    if (!ReadFileSpan(path, 0, size, 1u << 20, &tail, &at)) return "";
    const uint8_t* p = tail.data();
    const size_t n = tail.size();
    auto nextGroup = [&](size_t from) {
        for (; from + kGroupHeaderSize <= n; ++from) {
            if (IsGroupHeaderShape(ReadGroupHeader(p + from))) return from;
        }
        return n;
    };
    size_t u = at == 0 && n >= MUXORA_HEADER_SIZE && IsLegacyMagic(p) ? MUXORA_HEADER_SIZE : 0;
    for (u = nextGroup(u); u < n;) {
        if (n - u < kGroupHeaderSize) return "ends inside a group header: " + LeftOutBytes(n - u);
        const GroupHeader h = ReadGroupHeader(p + u);
        if (!IsGroupHeaderShape(h)) {
            u = nextGroup(u + 1);
            continue;
        }
        size_t block = u + kGroupHeaderSize;
        for (uint32_t i = 0; i < BlocksIn(h); ++i) {
            if (n - block < kBlockHeaderSize) return "ends inside a block header: " + LeftOutBytes(n - u);
            const uint64_t length = kBlockHeaderSize + uint64_t{ReadBlockHeader(p + block).length};
            if (length > n - block) {
                // A group header further on: a damaged length, not a cut.
                const size_t later = nextGroup(block + kBlockHeaderSize);
                if (later < n) {
                    block = later;
                    break;
                }
                return "ends inside a block of " + std::to_string(length) + " bytes: " + LeftOutBytes(n - u);
            }
            block += static_cast<size_t>(length);
        }
        u = block;
    }
    return "";
}

}  // namespace
}  // namespace muxora::legacy

namespace muxora {

const FamilyProbe kLegacyProbe = {"legacy", SF_LEGACY, legacy::SniffLegacyStream, nullptr,
                                  /*fileMode=*/true, nullptr, ".legacy", /*hasHeader=*/true,
                                  nullptr, NewFrameCounter<legacy::LegacyFrameCounter>, nullptr,
                                  /*fileOnly=*/false, LegacyPacker::CarriesVideo, nullptr, nullptr,
                                  // B frames the groups cannot place, audio larger than a block,
                                  // private frames (the format has no block for them)
                                  /*refusedFrameTypes=*/1u << FRAME_B | 1u << FRAME_AUDIO | 1u << FRAME_PRIVATE,
                                  /*handsOnPrivate=*/false, legacy::LegacyCutShort};

}  // namespace muxora
