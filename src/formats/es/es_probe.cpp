// What the muxora tool needs of bare elementary video: one record per video
// coding, each detected by the first start codes of the stream. Sources
// only: bare video is fed in pieces and is no target.
#include "codec/start_code.h"
#include "core/stage_factories.h"

namespace muxora {

namespace {

// The code byte after the first start code of a bare video stream.
bool FirstCode(const uint8_t* data, size_t size, uint8_t* code) {
    ptrdiff_t at = FindStartCode3From(data, size, 0);
    if (at < 0 || static_cast<size_t>(at) > 64) return false;  // video starts at once
    *code = data[at + 3];
    return true;
}

// The code byte of the start code after the one at `at`, or -1.
int NextCode(const uint8_t* data, size_t size, ptrdiff_t at) {
    ptrdiff_t next = FindStartCode3From(data, size, static_cast<size_t>(at) + 3);
    return next < 0 ? -1 : data[next + 3];
}

bool SniffMpeg2Video(const uint8_t* data, size_t size, SniffResult* out) {
    uint8_t code;
    if (!FirstCode(data, size, &code) || code != 0xB3) return false;
    out->header = SniffedHeader(SF_ELEMENTARY, VC_MPEG2);
    return true;
}

// Visual object sequence or visual object first; or a video object
// (00 to 1F) followed by its video object layer (20 to 2F); or a layer
// followed by a group of VOPs or a VOP. H.264 units whose header byte falls
// in these ranges (an access unit delimiter 09, say) are not followed so.
bool SniffMpeg4Visual(const uint8_t* data, size_t size, SniffResult* out) {
    uint8_t code;
    if (!FirstCode(data, size, &code)) return false;
    ptrdiff_t at = FindStartCode3From(data, size, 0);
    int next = NextCode(data, size, at);
    bool mpeg4 = code == 0xB0 || code == 0xB5 ||
                 (code <= 0x1F && next >= 0x20 && next <= 0x2F) ||
                 (code >= 0x20 && code <= 0x2F && (next == 0xB3 || next == 0xB6));
    if (!mpeg4) return false;
    out->header = SniffedHeader(SF_ELEMENTARY, VC_MPEG4);
    return true;
}

// Any NAL unit type of ITU-T H.264, Table 7-1 (1 to 23) first, with
// forbidden_zero_bit clear.
bool SniffH264(const uint8_t* data, size_t size, SniffResult* out) {
    uint8_t code;
    if (!FirstCode(data, size, &code) || (code & 0x80) != 0) return false;
    uint8_t type = code & 0x1F;
    if (type < 1 || type > 23) return false;
    out->header = SniffedHeader(SF_ELEMENTARY, VC_H264);
    return true;
}

}  // namespace

const FamilyProbe kMpeg2VideoProbe = {"mpeg2", SF_ELEMENTARY, SniffMpeg2Video};
const FamilyProbe kMpeg4VisualProbe = {"mpeg4", SF_ELEMENTARY, SniffMpeg4Visual};
const FamilyProbe kH264Probe = {"h264", SF_ELEMENTARY, SniffH264};

}  // namespace muxora
