/*
 * Supports the format family records with source headers for sniffers, a bounded read of a file's
 * tail, frame tallies and lookups in the probe list. Time and Count build up one file's tally, and
 * Add joins the tally of a following file to it. Both lookups stop at the null entry, and the
 * first match wins.
 */
#include "core/family_probe.h"

#include <cstring>

#include "core/media_header.h"
#include "core/platform/platform.h"

namespace muxora {

MediaInfoHeader SniffedHeader(uint32_t systemFormat, uint32_t videoCodec) {
    MediaInfoHeader header = NewMediaInfoHeader();
    header.systemFormat = static_cast<uint16_t>(systemFormat);
    header.videoCodec = static_cast<uint16_t>(videoCodec);
    return header;
}

bool ReadFileSpan(const char* path, uint64_t from, uint64_t size, size_t most, std::vector<uint8_t>* out,
                  uint64_t* at) {
    out->clear();
    if (from > size) return false;
    // Moves the start forward so that the tail is kept: with from 0, size 1000 and most 300,
    // reading begins at 700.
    if (size - from > most) from = size - most;
    *at = from;
    FileHandle file = FileOpen(path, FILE_MODE_READ);
    if (file == nullptr) return false;
    bool ok = FileSeek(file, static_cast<int64_t>(from), FILE_BEGIN) == from;
    if (ok) {
        out->resize(static_cast<size_t>(size - from));
        // With from equal to size there is nothing to read, which counts as success.
        ok = out->empty() ||
             FileRead(file, static_cast<uint32_t>(out->size()), out->data()) == out->size();
    }
    FileClose(file);
    return ok;
}

std::string LeftOutBytes(uint64_t n) {
    return "its last " + std::to_string(n) + (n == 1 ? " byte was" : " bytes were") + " left out";
}

void FrameCounts::Time(uint64_t tick) {
    if (!haveTime || tick < firstTick) firstTick = tick;
    if (!haveTime || tick > lastTick) lastTick = tick;
    haveTime = true;
}

void FrameCounts::Count(uint32_t dataType, bool intra, bool reference) {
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
    // Only the length of the next span counts, as each file may start at its own tick: 100..400
    // followed by 1000..1200 gives 100..600.
    const uint64_t span = next.lastTick - next.firstTick;
    if (!haveTime) firstTick = lastTick = 0;
    lastTick += span;
    haveTime = true;
}

const FamilyProbe* FindProbe(const FamilyProbe* const* probes, const char* name) {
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
