#include "detect.h"

#include <cstring>

#include "codec/start_code.h"
#include "core/media_header.h"
#include "formats/mp4/mp4_parser.h"
#include "formats/ps/ps_structures.h"
#include "detect_ts.h"
#include "rtp_framing.h"
#include "tool_common.h"

namespace muxora::tool {

namespace {

// Offset of the first 00 00 01 prefix at or after `from` whose code byte is
// inside the data, or -1.
ptrdiff_t FindPrefix(const uint8_t* data, size_t size, size_t from) {
    if (from >= size) return -1;
    ptrdiff_t at = FindStartCode3(data + from, size - from);
    return at < 0 ? -1 : static_cast<ptrdiff_t>(from) + at;
}

void SetHeader(Detection* out, uint32_t systemFormat, uint32_t videoCodec) {
    out->header = NewMediaInfoHeader();
    out->header.systemFormat = static_cast<uint16_t>(systemFormat);
    out->header.videoCodec = static_cast<uint16_t>(videoCodec);
}

// A pack header first; the codecs and audio parameters from the first
// program stream map.
bool SniffProgramStream(const uint8_t* data, size_t size, Detection* out) {
    if (size < 14 || GetU32BE(data) != 0x000001BA || (data[4] & 0xC0) != 0x40) return false;
    SetHeader(out, SF_PS, VC_NONE);
    for (ptrdiff_t at = FindPrefix(data, size, 0); at >= 0;
         at = FindPrefix(data, size, static_cast<size_t>(at) + 3)) {
        if (data[at + 3] != ps::kStreamMapId) continue;
        ps::StreamMapInfo map;
        uint32_t version = 0, length = 0;
        if (ps::ReadProgramStreamMap(data + at, size - at, &map, &version, &length) !=
            ps::ReadResult::kOk) {
            continue;
        }
        out->header.videoCodec = static_cast<uint16_t>(ps::VideoCodecForStreamType(map.videoStreamType));
        out->header.audioCodec = static_cast<uint16_t>(ps::AudioCodecForStreamType(map.audioStreamType));
        if (map.audioPresent) {
            out->header.audioChannels = static_cast<uint8_t>(map.audioChannels);
            out->header.audioSampleRate = map.audioSampleRate;
            out->header.audioBitRate = map.audioBitRate;
        } else if (out->header.audioCodec != AC_NONE) {
            out->header.audioChannels = 1;
            out->header.audioSampleRate = 8000;
        }
        return true;
    }
    out->note = "a program stream without a stream map yields no frames";
    return true;
}

// The code byte after the first start code of a bare video stream.
bool FirstCode(const uint8_t* data, size_t size, uint8_t* code) {
    ptrdiff_t at = FindPrefix(data, size, 0);
    if (at < 0 || static_cast<size_t>(at) > 64) return false;  // video starts at once
    *code = data[at + 3];
    return true;
}

bool SniffMpeg2Video(const uint8_t* data, size_t size, Detection* out) {
    uint8_t code;
    if (!FirstCode(data, size, &code) || code != 0xB3) return false;
    SetHeader(out, SF_ELEMENTARY, VC_MPEG2);
    return true;
}

// The code byte of the start code after the one at `at`, or -1.
int NextCode(const uint8_t* data, size_t size, ptrdiff_t at) {
    ptrdiff_t next = FindPrefix(data, size, static_cast<size_t>(at) + 3);
    return next < 0 ? -1 : data[next + 3];
}

// Visual object sequence or visual object first; or a video object
// (00 to 1F) followed by its video object layer (20 to 2F); or a layer
// followed by a group of VOPs or a VOP. H.264 units whose header byte falls
// in these ranges (an access unit delimiter 09, say) are not followed so.
bool SniffMpeg4Visual(const uint8_t* data, size_t size, Detection* out) {
    uint8_t code;
    if (!FirstCode(data, size, &code)) return false;
    ptrdiff_t at = FindPrefix(data, size, 0);
    int next = NextCode(data, size, at);
    bool mpeg4 = code == 0xB0 || code == 0xB5 ||
                 (code <= 0x1F && next >= 0x20 && next <= 0x2F) ||
                 (code >= 0x20 && code <= 0x2F && (next == 0xB3 || next == 0xB6));
    if (!mpeg4) return false;
    SetHeader(out, SF_ELEMENTARY, VC_MPEG4);
    return true;
}

bool SniffH264(const uint8_t* data, size_t size, Detection* out) {
    uint8_t code;
    if (!FirstCode(data, size, &code) || (code & 0x80) != 0) return false;
    uint8_t type = code & 0x1F;
    // slices, SEI, parameter sets, access unit delimiter
    if (type != 1 && type != 5 && (type < 6 || type > 9)) return false;
    SetHeader(out, SF_ELEMENTARY, VC_H264);
    return true;
}

// A file type box first (ISO/IEC 14496-12, 4.3); the codecs come from the
// moov, read from the file by Detect.
bool SniffMp4(const uint8_t* data, size_t size, Detection* out) {
    if (size < 8 || std::memcmp(data + 4, "ftyp", 4) != 0) return false;
    SetHeader(out, SF_MP4, VC_H264);
    return true;
}

}  // namespace

const std::vector<Sniffer>& Sniffers() {
    // Asked in this order; a format whose signature is surer comes first.
    static const std::vector<Sniffer> kSniffers = {
        {"ps", SF_PS, true, SniffProgramStream},
        {"ts", SF_TS, false, SniffTransportStream},
        {"mp4", SF_MP4, true, SniffMp4},
        {"rtp", SF_RTP, false, SniffRtpFile},
        {"mpeg2", SF_ELEMENTARY, false, SniffMpeg2Video},
        {"mpeg4", SF_ELEMENTARY, false, SniffMpeg4Visual},
        {"h264", SF_ELEMENTARY, false, SniffH264},
    };
    return kSniffers;
}

const Sniffer* FindSniffer(const std::string& name) {
    for (const Sniffer& s : Sniffers()) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

namespace {

bool HasStreamHeader(const std::vector<uint8_t>& head) {
    if (head.size() < MUXORA_HEADER_SIZE) return false;
    return HasMagic(head.data(), kMagicMediaInfo) || HasMagic(head.data(), kMagicLegacyDevice) ||
           HasMagic(head.data(), kMagicLegacyMpeg4) || HasMagic(head.data(), kMagicLegacyMpeg4G711);
}

bool FileModeOf(uint32_t systemFormat) {
    for (const Sniffer& s : Sniffers()) {
        if (s.systemFormat == systemFormat) return s.fileMode;
    }
    return false;
}

}  // namespace

bool Detect(const std::vector<uint8_t>& head, const std::string& forced, Detection* out,
            std::string* error, const std::string& path) {
    *out = Detection();
    if (HasStreamHeader(head)) {
        out->leadingHeader = true;
        out->streamOffset = MUXORA_HEADER_SIZE;
    }
    const uint8_t* stream = head.data() + out->streamOffset;
    size_t size = head.size() - out->streamOffset;
    for (const Sniffer& s : Sniffers()) {
        if (!forced.empty() && forced != s.name) continue;
        if (s.sniff(stream, size, out)) {
            out->format = s.name;
            out->fileMode = s.fileMode;
            break;
        }
    }
    if (out->leadingHeader) {
        // The header the device software wrote describes the stream best.
        std::memcpy(&out->header, head.data(), MUXORA_HEADER_SIZE);
        if (HasMagic(head.data(), kMagicMediaInfo)) {
            if (out->format.empty()) out->format = FormatName(out->header.systemFormat);
            out->fileMode = FileModeOf(out->header.systemFormat);
        } else if (out->format.empty()) {
            out->format = "legacy";
        }
        return true;
    }
    if (out->format.empty()) {
        *error = forced.empty() ? "the format is not recognised (name it with --from)"
                                : "it does not look like " + forced;
        return false;
    }
    if (out->header.systemFormat == SF_MP4 && !path.empty()) {
        uint32_t rc = Mp4Parser::DescribeFile(path.c_str(), &out->header);
        if (rc != MUXORA_OK) {
            *error = std::string("its MP4 boxes cannot be read: ") + ResultName(rc);
            return false;
        }
    }
    return true;
}

}  // namespace muxora::tool
