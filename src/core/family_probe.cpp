/*
 * Supports format probing with a header for a detected format, running frame counts with a time
 * span, and lookups in a list of probes that ends with a null pointer.
 */
#include "core/family_probe.h"

#include <cstring>

#include "core/media_header.h"

namespace muxora {

MediaInfoHeader SniffedHeader(uint32_t systemFormat, uint32_t videoCodec) {
    MediaInfoHeader header = NewMediaInfoHeader();
    header.systemFormat = static_cast<uint16_t>(systemFormat);
    header.videoCodec = static_cast<uint16_t>(videoCodec);
    return header;
}

void FrameCounts::Time(uint64_t tick) {
    if (!haveTime || tick < firstTick) firstTick = tick;
    if (!haveTime || tick > lastTick) lastTick = tick;
    haveTime = true;
}

void FrameCounts::Count(uint32_t dataType, bool intra, bool reference) {
    // Intra wins over reference, and a video frame that is neither counts in b.
    if (dataType == OUTPUT_VIDEO) ++(intra ? i : reference ? p : b);
    if (dataType == OUTPUT_AUDIO) ++audio;
    if (dataType == OUTPUT_PRIVATE) ++privateFrames;
}

void FrameCounts::Add(const FrameCounts& next) {
    i += next.i;
    p += next.p;
    b += next.b;
    predicted += next.predicted;
    audio += next.audio;
    privateFrames += next.privateFrames;
    if (!next.haveTime) return;
    // Only the length of next is appended, so a gap between the parts does not count: 100 to 500
    // plus 9000 to 9200 gives 100 to 700, or 0 to 200 when no time was held before.
    const uint64_t span = next.lastTick - next.firstTick;
    if (!haveTime) firstTick = lastTick = 0;
    lastTick += span;
    haveTime = true;
}

const FamilyProbe* FindProbe(const FamilyProbe* const* probes, const char* name) {
    // A null list counts as empty, and the first match wins.
    for (; probes != nullptr && *probes != nullptr; ++probes) {
        if (std::strcmp((*probes)->name, name) == 0) return *probes;
    }
    return nullptr;
}

const FamilyProbe* FindProbe(const FamilyProbe* const* probes, uint32_t systemFormat) {
    for (; probes != nullptr && *probes != nullptr; ++probes) {
        if ((*probes)->systemFormat == systemFormat) return *probes;
    }
    return nullptr;
}

}  // namespace muxora
