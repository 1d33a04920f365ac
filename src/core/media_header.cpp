/*
 * Builds, copies and converts the 40-byte stream headers by value, using memcpy so that the source
 * bytes need no alignment. The two conversions do not round-trip fully: H.264 takes the device
 * magic and comes back as VC_DEVICE, and fields without a legacy counterpart come back zero.
 */
#include "core/media_header.h"

#include <cstring>

namespace muxora {

bool HasMagic(const void* header, const char (&magic)[4]) {
    return header != nullptr && std::memcmp(header, magic, 4) == 0;
}

MediaInfoHeader NewMediaInfoHeader() {
    MediaInfoHeader h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.magic, kMagicMediaInfo, 4);
    return h;
}

MediaInfoHeader ReadMediaInfoHeader(const void* bytes) {
    MediaInfoHeader h;
    std::memcpy(&h, bytes, sizeof h);
    return h;
}

LegacyHeader ReadLegacyHeader(const void* bytes) {
    LegacyHeader h;
    std::memcpy(&h, bytes, sizeof h);
    return h;
}

LegacyHeader LegacyFromMediaInfo(const MediaInfoHeader& info) {
    LegacyHeader legacy;
    std::memset(&legacy, 0, sizeof legacy);
    const char* magic = kMagicLegacyMpeg4;
    // MPEG-4 with audio other than G.711, and any video codec not named here, keeps the plain
    // MPEG-4 magic.
    if (info.videoCodec == VC_DEVICE || info.videoCodec == VC_H264) {
        magic = kMagicLegacyDevice;
    } else if (info.videoCodec == VC_MPEG4 &&
               (info.audioCodec == AC_G711U || info.audioCodec == AC_G711A)) {
        magic = kMagicLegacyMpeg4G711;
    }
    std::memcpy(legacy.magic, magic, 4);
    // One channel becomes 0x1001; MediaInfoFromLegacy takes the low byte and gets 1 back.
    legacy.audioChannelWord = static_cast<uint16_t>(info.audioChannels + 0x1000u);
    legacy.audioBits = info.audioBitsPerSample;
    legacy.audioSampleRate = info.audioSampleRate;
    legacy.audioCodec = info.audioCodec;
    return legacy;
}

MediaInfoHeader MediaInfoFromLegacy(const LegacyHeader& legacy, uint32_t sourceFormat) {
    MediaInfoHeader info = NewMediaInfoHeader();
    const bool device = HasMagic(legacy.magic, kMagicLegacyDevice);
    info.systemFormat = static_cast<uint16_t>(sourceFormat);
    info.videoCodec = static_cast<uint16_t>(device ? VC_DEVICE : VC_MPEG4);
    info.audioCodec = static_cast<uint16_t>(legacy.audioCodec & 0xFFFFu);
    info.audioChannels = static_cast<uint8_t>(legacy.audioChannelWord & 0xFFu);
    info.audioBitsPerSample = static_cast<uint8_t>(legacy.audioBits & 0xFFu);
    info.audioSampleRate = legacy.audioSampleRate;
    // This codec on a device stream gets a fixed rate; the others get the uncompressed product, so
    // 16 bits, 1 channel and 8000 Hz give 128000.
    if (device && legacy.audioCodec == 0x1011u) {
        info.audioBitRate = 16000;
    } else {
        info.audioBitRate = uint32_t{info.audioBitsPerSample} * info.audioChannels *
                            info.audioSampleRate;
    }
    return info;
}

}  // namespace muxora
