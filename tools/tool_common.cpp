/*
 * Turns the library's numeric codes into words for messages. Formats and codecs go through small
 * tables with a fallback word, while result codes are looked up in the library and printed as
 * hexadecimal when it has no name for them.
 */
#include "tool_common.h"

#include <cstdio>

#include "core/family_probe.h"

namespace muxora::tool {

namespace {

struct CodeName {
    uint32_t code;
    const char* name;
};

constexpr CodeName kFormats[] = {
    {SF_ELEMENTARY, "es"}, {SF_LEGACY, "legacy"}, {SF_PS, "ps"},   {SF_TS, "ts"},
    {SF_RTP, "rtp"},       {SF_MP4, "mp4"},       {SF_ASF, "asf"}, {SF_AVI, "avi"},
    {SF_FRAME_RECORDS, "frame-records"},
};

constexpr CodeName kVideoCodecs[] = {
    {VC_NONE, "none"},   {VC_DEVICE, "device"}, {VC_MPEG2, "MPEG-2 video"},
    {VC_MPEG4, "MPEG-4 visual"}, {VC_MJPEG, "Motion JPEG"}, {VC_H264, "H.264"},
};

constexpr CodeName kAudioCodecs[] = {
    {AC_NONE, "none"},          {AC_MPEG, "MPEG audio"}, {AC_AAC, "AAC"},
    {AC_G711U, "G.711 mu-law"}, {AC_G711A, "G.711 A-law"}, {AC_G722, "G.722"},
};

// N is deduced from the table, so a new row needs no count changed. The result points at a string
// literal and stays valid for the whole run.
template <size_t N>
const char* LookUp(const CodeName (&table)[N], uint32_t code, const char* otherwise) {
    for (const CodeName& e : table) {
        if (e.code == code) return e.name;
    }
    return otherwise;
}

}  // namespace

std::string ResultName(uint32_t code) {
    if (const char* name = MUXORA_ResultName(code)) return name;
    char text[16];
    // Ten characters and the terminator fit in text: code 0x1F gives 0x0000001F.
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

std::string ResultText(uint32_t code) {
    return ResultName(code) + ": " + MUXORA_ResultText(code);
}

const char* FormatName(uint32_t systemFormat) { return LookUp(kFormats, systemFormat, "unknown"); }
const char* VideoCodecName(uint32_t videoCodec) { return LookUp(kVideoCodecs, videoCodec, "other"); }
const char* AudioCodecName(uint32_t audioCodec) { return LookUp(kAudioCodecs, audioCodec, "other"); }

std::string FramesByType(const FramesBeforeKey& counts) {
    constexpr const char* kNames[] = {"unknown", "I", "P", "B", "audio", "private"};
    std::string text;
    for (uint32_t type = 0; type <= FRAME_PRIVATE; ++type) {
        const uint64_t n = counts.byType[type];
        if (n == 0) continue;
        text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + kNames[type] + (n == 1 ? " frame" : " frames");
    }
    return text;
}

// True means the notice was printed. A target without a carriesAudio function makes no statement
// about audio, so nothing is reported for it. The notice goes to standard error because standard
// output may be carrying the converted stream.
bool TellAudioLeftOut(const FamilyProbe& target, uint32_t audioCodec, const std::string& inputName) {
    if (audioCodec == AC_NONE || target.carriesAudio == nullptr || target.carriesAudio(audioCodec)) return false;
    std::fprintf(stderr, "muxora: the audio of %s (%s) is left out: %s cannot carry it\n", inputName.c_str(),
                 AudioCodecName(audioCodec), target.name);
    return true;
}

}  // namespace muxora::tool
