// What the muxora tool needs of the program stream family: detection by the
// pack header and the first stream map, and a counter of the frames the
// packer hands out.
#include <string>
#include <vector>

#include "codec/audio_headers.h"
#include "codec/start_code.h"
#include "core/byte_io.h"
#include "core/stage_factories.h"
#include "formats/ps/ps_structures.h"

namespace muxora::ps {

namespace {


void TakeStreamMap(const StreamMapInfo& map, MediaInfoHeader* header) {
    header->videoCodec = static_cast<uint16_t>(VideoCodecForStreamType(map.videoStreamType));
    header->audioCodec = static_cast<uint16_t>(AudioCodecForStreamType(map.audioStreamType));
    if (map.audioPresent) {
        header->audioChannels = static_cast<uint8_t>(map.audioChannels);
        header->audioSampleRate = map.audioSampleRate;
        header->audioBitRate = map.audioBitRate;
    } else if (header->audioCodec != AC_NONE && header->audioCodec != AC_MPEG &&
               header->audioCodec != AC_AAC) {
        header->audioChannels = 1;  // G.711 and G.722 as the devices send them
        header->audioSampleRate = 8000;
    }
}

// A frame's record begins with its pack header, system header and map, or
// (B frames, audio and private data after the first I frame) with its first
// PES packet, which carries the PTS and the piece-start mark. A record that
// begins with a PES packet without them continues a frame too large for one
// record. I frames are the ones with a system header in front.
class PsFrameCounter final : public FrameCounter {
public:
    PsFrameCounter() : FrameCounter(kClock45kRate) {}

    void Record(const OutputData& record) override {
        const uint8_t* p = record.pData;
        const size_t n = record.dataLength;
        size_t at = 0;
        bool systemHeader = false;
        while (at + 4 <= n && GetU24BE(p + at) == 0x000001) {
            const uint8_t id = p[at + 3];
            if (id == kPackStartCode) {
                PackHeader pack;
                if (ReadPackHeader(p + at, n - at, &pack) != ReadResult::kOk) return;
                at += pack.length;
                continue;
            }
            if (id == kSystemHeaderCode || id == kStreamMapId || id == kPaddingStreamId) {
                const uint32_t size = LengthPrefixedUnitSize(p + at, n - at);
                if (size == 0) return;
                systemHeader = systemHeader || id == kSystemHeaderCode;
                at += size;
                continue;
            }
            PesHeader pes;
            if (ReadPesHeader(p + at, n - at, &pes) != ReadResult::kOk) return;
            if (!pes.hasPts || !pes.startsFrame) return;
            counts_.Count(record.dataType, systemHeader, pes.priority);
            counts_.Time(pes.clock45k);
            return;
        }
    }
};

// Without a map, as other writers send their streams (PES packets without
// the frame marks): the video codec from the first video PES's elementary
// stream, MPEG audio or AAC (ADTS) from the first audio PES's frame header;
// with a map of another writer, which names the codecs only, the audio
// parameters from that frame header.
bool SniffForeignStreams(const uint8_t* data, size_t size, MediaInfoHeader* header) {
    bool audioRead = false;
    for (ptrdiff_t at = FindStartCode3From(data, size, 0); at >= 0;
         at = FindStartCode3From(data, size, static_cast<size_t>(at) + 3)) {
        const uint8_t id = data[at + 3];
        if (id < 0xC0 || id > 0xEF || PesCarriesFrameMarks(data + at, size - at)) continue;
        PesHeader pes;
        if (ReadForeignPesHeader(data + at, size - at, &pes) != ReadResult::kOk) continue;
        const uint8_t* payload = data + at + pes.payloadOffset;
        const size_t n = pes.totalLength - pes.payloadOffset;
        if (id >= 0xE0 && header->videoCodec == VC_NONE) {
            header->videoCodec = static_cast<uint16_t>(VideoCodecOfElementaryStream(payload, n));
        } else if (id < 0xE0 && !audioRead) {
            for (uint32_t codec : {AC_MPEG, AC_AAC}) {
                if (header->audioCodec != AC_NONE && header->audioCodec != codec) continue;
                const uint16_t named = header->audioCodec;
                header->audioCodec = static_cast<uint16_t>(codec);
                audioRead = TakeAudioFrameHeader(payload, n, header);
                if (audioRead) break;
                header->audioCodec = named;
            }
        }
        if (header->videoCodec != VC_NONE && audioRead) break;
    }
    return header->videoCodec != VC_NONE;
}

// A pack header first (ISO/IEC 13818-1 or 11172-1); the codecs and audio
// parameters from the first program stream map, or from the streams.
bool SniffProgramStream(const uint8_t* data, size_t size, SniffResult* out) {
    if (size < 12 || GetU32BE(data) != 0x000001BA) return false;
    if ((data[4] & 0xC0) != 0x40 && (data[4] & 0xF1) != 0x21) return false;
    out->header = SniffedHeader(SF_PS, VC_NONE);
    for (ptrdiff_t at = FindStartCode3From(data, size, 0); at >= 0;
         at = FindStartCode3From(data, size, static_cast<size_t>(at) + 3)) {
        if (data[at + 3] != kStreamMapId) continue;
        StreamMapInfo map;
        uint32_t version = 0, length = 0;
        if (ReadProgramStreamMap(data + at, size - at, &map, &version, &length) != ReadResult::kOk) {
            continue;
        }
        TakeStreamMap(map, &out->header);
        if (!map.deviceDescriptors && !map.audioPresent) {
            SniffForeignStreams(data, size, &out->header);
        }
        return true;
    }
    if (!SniffForeignStreams(data, size, &out->header)) {
        out->note = "a program stream without a stream map yields no frames";
    }
    return true;
}

// The audio codings a program stream of ours has a stream type for.
bool PsCarriesAudio(uint32_t audioCodec) { return AudioStreamType(audioCodec) != 0; }

// How a program stream file ends: inside a pack header or a packet whose
// length field (ISO/IEC 13818-1, 2.5.3) runs past the end. The units of the
// last 1 MiB are walked from its first pack header on; after damage (a
// unit that is none, or a length that runs over a later pack header) the
// walk goes on at the next pack header.
std::string PsCutShort(const char* path, uint64_t size) {
    std::vector<uint8_t> tail;
    uint64_t at = 0;
    if (!ReadFileSpan(path, 0, size, 1u << 20, &tail, &at)) return "";
    const uint8_t* p = tail.data();
    const size_t n = tail.size();
    auto nextPack = [&](size_t from) -> size_t {
        for (ptrdiff_t found; (found = FindStartCode3From(p, n, from)) >= 0;) {
            const size_t code = static_cast<size_t>(found);
            if (code + 3 < n && p[code + 3] == kPackStartCode) return code;
            from = code + 3;
        }
        return n;
    };
    for (size_t u = nextPack(0); u < n;) {
        if (n - u < 4) return "ends inside a start code: " + LeftOutBytes(n - u);
        if (GetU24BE(p + u) != 0x000001) {
            u = nextPack(u + 1);
            continue;
        }
        const uint8_t id = p[u + 3];
        size_t length = 0;
        if (id == kPackStartCode) {
            PackHeader pack;
            const ReadResult r = ReadPackHeader(p + u, n - u, &pack);
            if (r == ReadResult::kNeedMore) return "ends inside a pack header: " + LeftOutBytes(n - u);
            if (r != ReadResult::kOk) {
                u = nextPack(u + 1);
                continue;
            }
            length = pack.length;
        } else if (id == kProgramEndCode) {
            length = 4;
        } else if (id > kProgramEndCode) {
            if (n - u < 6) return "ends inside a packet header: " + LeftOutBytes(n - u);
            length = LengthPrefixedUnitSize(p + u, n - u);
        } else {
            u = nextPack(u + 1);
            continue;
        }
        if (length > n - u) {
            // A pack header further on: a damaged length, not a cut.
            const size_t later = nextPack(u + 4);
            if (later < n) {
                u = later;
                continue;
            }
            return "ends inside a packet of " + std::to_string(length) + " bytes: " + LeftOutBytes(n - u);
        }
        u += length;
    }
    return "";
}

}  // namespace
}  // namespace muxora::ps

namespace muxora {

const FamilyProbe kPsProbe = {"ps", SF_PS, ps::SniffProgramStream, nullptr, /*fileMode=*/true, nullptr,
                              ".ps .mpg .mpeg .vob", /*hasHeader=*/true, nullptr,
                              NewFrameCounter<ps::PsFrameCounter>, ps::PsCarriesAudio, /*fileOnly=*/false,
                              nullptr, nullptr, nullptr,
                              // audio before the first I frame
                              /*refusedFrameTypes=*/1u << FRAME_AUDIO, /*handsOnPrivate=*/true, ps::PsCutShort};

}  // namespace muxora
