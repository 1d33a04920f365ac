// What the muxora tool needs of the transport stream family: detection by
// the sync bytes and the PMT, and a counter of the frames the packer hands
// out.
#include <cstdio>
#include <string>
#include <vector>

#include "codec/audio_headers.h"
#include "core/media_header.h"
#include "core/stage_factories.h"
#include "formats/ts/ts_structures.h"

namespace muxora {

namespace {

constexpr uint32_t kSyncRun = 5;           // packets in a row that make a stream
constexpr uint32_t kTsPidCount = 1u << 13;

// Offset of the first of kSyncRun sync bytes `spacing` apart, or -1.
ptrdiff_t FindSyncRun(const uint8_t* data, size_t size, size_t spacing) {
    for (size_t start = 0; start < spacing && start + spacing * (kSyncRun - 1) < size; ++start) {
        uint32_t k = 0;
        while (k < kSyncRun && data[start + k * spacing] == kTsSyncByte) ++k;
        if (k == kSyncRun) return static_cast<ptrdiff_t>(start);
    }
    return -1;
}

// The section that a packet's payload starts, or an empty reader.
ByteReader SectionOf(const uint8_t* p) {
    const TsPacketHeader h = ReadTsPacketHeader(p);
    if (!h.unitStart || (h.adaptationControl & 1) == 0) return ByteReader(nullptr, 0);
    uint32_t start = 4;
    if (h.adaptationControl == 3) start = 5 + p[4];
    if (start >= kTsPacketSize) return ByteReader(nullptr, 0);
    const uint32_t pointer = p[start];
    if (start + 1 + pointer >= kTsPacketSize) return ByteReader(nullptr, 0);
    return ByteReader(p + start + 1 + pointer, kTsPacketSize - start - 1 - pointer);
}

// Video codings of ISO/IEC 13818-1, Table 2-34, that no parser here reads.
struct OtherVideo {
    uint8_t streamType;
    const char* name;
};
constexpr OtherVideo kOtherVideo[] = {
    {0x01, "MPEG-1 video"}, {0x1E, "MPEG-2 auxiliary video"}, {0x1F, "H.264 SVC video"},
    {0x20, "H.264 MVC video"}, {0x24, "HEVC video"}, {0x33, "VVC video"}, {0x42, "AVS video"},
    {0xEA, "VC-1 video"},
};

// "HEVC video (stream type 0x24) is not supported", for a program whose
// only video no parser reads.
std::string UnreadVideo(const TsPmtInfo& pmt) {
    for (uint32_t k = 0; k < pmt.otherStreams && !pmt.hasVideo; ++k) {
        for (const OtherVideo& v : kOtherVideo) {
            if (v.streamType != pmt.otherStreamTypes[k]) continue;
            char type[8];
            std::snprintf(type, sizeof type, "0x%02X", v.streamType);
            return std::string(v.name) + " (stream type " + type + ") is not supported";
        }
    }
    return "";
}

void TakeProgram(const TsPmtInfo& pmt, MediaInfoHeader* header) {
    header->videoCodec = static_cast<uint16_t>(pmt.hasVideo ? VideoCodecForStreamType(pmt.videoStreamType)
                                                            : VC_NONE);
    header->audioCodec = static_cast<uint16_t>(pmt.hasAudio ? AudioCodecForStreamType(pmt.audioStreamType)
                                                            : AC_NONE);
    if (header->audioCodec == AC_NONE) return;
    if (pmt.hasAudioDescriptor) {
        header->audioChannels = static_cast<uint8_t>(pmt.audio.channelsMinus1 + 1);
        header->audioSampleRate = pmt.audio.sampleRate;
        header->audioBitRate = pmt.audio.bitRate;
    } else if (header->audioCodec != AC_MPEG) {
        header->audioChannels = 1;  // G.711 and G.722 as the devices send them
        header->audioSampleRate = 8000;
        header->audioBitRate = 64000;
    }
    if (header->audioCodec == AC_G711A || header->audioCodec == AC_G711U) {
        header->audioBitsPerSample = 8;
    }
}

// Rate, channels and bit rate of AAC or MPEG audio from the frame header at
// the start of the first PES on the audio PID that shows one in its packet;
// false when none is in the bytes.
bool TakeAudioHeader(const uint8_t* data, size_t size, uint32_t audioPid, MediaInfoHeader* header) {
    for (size_t at = 0; at + kTsPacketSize <= size; at += kTsPacketSize) {
        const uint8_t* p = data + at;
        if (p[0] != kTsSyncByte) return false;
        const TsPacketHeader h = ReadTsPacketHeader(p);
        if (h.pid != audioPid || !h.unitStart || (h.adaptationControl & 1) == 0) continue;
        const uint32_t start = h.adaptationControl == 3 ? 5u + p[4] : 4u;
        if (start >= kTsPacketSize) continue;
        TsPesInfo pes;
        if (ReadPesHeader(p + start, kTsPacketSize - start, &pes) != ReadResult::kOk) continue;
        const uint8_t* frame = p + start + pes.headerLength;
        if (TakeAudioFrameHeader(frame, kTsPacketSize - start - pes.headerLength, header)) {
            return true;
        }
    }
    return false;
}

// Streams of 192- or 204-byte packets are taken, with a note that they
// cannot be read.
bool SniffOtherPacketSizes(const uint8_t* data, size_t size, SniffResult* out) {
    for (size_t spacing : {size_t{192}, size_t{204}}) {
        if (FindSyncRun(data, size, spacing) >= 0) {
            out->header = SniffedHeader(SF_TS, VC_NONE);
            out->note = "transport streams of " + std::to_string(spacing) +
                        "-byte packets are not supported, only 188-byte ones";
            out->unsupported = out->note;
            return true;
        }
    }
    return false;
}

// Sync bytes every 188 bytes; the codecs and audio parameters from the PMT.
bool SniffTransportStream(const uint8_t* data, size_t size, SniffResult* out) {
    const ptrdiff_t start = FindSyncRun(data, size, kTsPacketSize);
    if (start < 0) return SniffOtherPacketSizes(data, size, out);
    out->header = SniffedHeader(SF_TS, VC_NONE);
    TsPatInfo pat;
    for (size_t at = static_cast<size_t>(start); at + kTsPacketSize <= size; at += kTsPacketSize) {
        const uint8_t* p = data + at;
        if (p[0] != kTsSyncByte) break;
        const uint32_t pid = ReadTsPacketHeader(p).pid;
        ByteReader section = SectionOf(p);
        if (section.remaining() == 0) continue;
        if (pid == kTsPatPid && *section.cursor() == 0x00) {
            ReadPatSection(section, &pat);
        } else if (pat.complete && pid == pat.pmtPid && *section.cursor() == 0x02) {
            TsPmtInfo pmt;
            if (ReadPmtSection(section, pat.programNumber, false, &pmt) && pmt.matched) {
                TakeProgram(pmt, &out->header);
                const uint32_t codec = out->header.audioCodec;
                if (pmt.hasAudio && !pmt.hasAudioDescriptor &&
                    (codec == AC_AAC || codec == AC_MPEG) &&
                    !TakeAudioHeader(data + at, size - at, pmt.audioPid, &out->header)) {
                    // A live source waits for it: the targets' headers need the rate.
                    out->note = "no audio frame header was found behind the program map table";
                }
                out->unsupported = UnreadVideo(pmt);
                return true;
            }
        }
    }
    out->note = "no program map table was found in the first megabyte";
    return true;
}

// The first transport packet of a frame opens a PES packet and carries the
// frame number as transport private data; I frames set random_access and
// follow the PAT and PMT. Records that continue a large frame begin with
// packets without the number.
class TsFrameCounter final : public FrameCounter {
public:
    TsFrameCounter() : FrameCounter(kClock45kRate) {}

    void Record(const OutputData& record) override {
        const uint8_t* p = record.pData;
        for (size_t at = 0; at + kTsPacketSize <= record.dataLength; at += kTsPacketSize) {
            const uint8_t* packet = p + at;
            if (packet[0] != kTsSyncByte) return;
            const TsPacketHeader h = ReadTsPacketHeader(packet);
            if (h.pid == kTsPatPid || h.pid == kTsPmtPid) continue;
            CountFirstPacket(record.dataType, packet, h);
            return;
        }
    }

private:
    void CountFirstPacket(uint32_t dataType, const uint8_t* packet, const TsPacketHeader& h) {
        if (!h.unitStart || (h.adaptationControl & 2) == 0) return;
        const uint32_t fieldLength = packet[4];
        if (fieldLength == 0 || 5 + fieldLength > kTsPacketSize) return;
        if (!ReadAdaptationField(packet + 5, fieldLength).hasPrivateNumber) return;
        const bool randomAccess = (packet[5] & 0x40) != 0;
        const uint8_t* pes = packet + 5 + fieldLength;
        TsPesInfo info;
        const bool read =
            ReadPesHeader(pes, kTsPacketSize - 5 - fieldLength, &info) == ReadResult::kOk;
        counts_.Count(dataType, randomAccess, !read || (pes[6] & 0x08) != 0);
        if (read && info.hasPts) counts_.Time(info.pts45);
    }
};

// How a transport stream file ends: inside a packet, or with the last PES
// packet of a stream shorter than its PES_packet_length (ISO/IEC 13818-1,
// 2.4.3.7) says. Looks at the last 4 MiB.
std::string TsCutShort(const char* path, uint64_t size) {
    constexpr uint64_t kHead = 64 << 10;
    std::vector<uint8_t> head;
    uint64_t at = 0;
    if (!ReadFileSpan(path, 0, size < kHead ? size : kHead, kHead, &head, &at)) return "";
    const ptrdiff_t first = FindSyncRun(head.data(), head.size(), kTsPacketSize);
    if (first < 0) return "";
    const uint64_t packets = (size - static_cast<uint64_t>(first)) / kTsPacketSize;
    const uint64_t rest = (size - static_cast<uint64_t>(first)) % kTsPacketSize;
    if (rest != 0) return "ends inside a transport packet: " + LeftOutBytes(rest);
    constexpr uint64_t kTailPackets = (4u << 20) / kTsPacketSize;
    const uint64_t from =
        static_cast<uint64_t>(first) + (packets > kTailPackets ? packets - kTailPackets : 0) * kTsPacketSize;
    std::vector<uint8_t> tail;
    if (!ReadFileSpan(path, from, size, 4u << 20, &tail, &at) || at != from) return "";
    // Per PID: the bytes its last bounded PES packet declares and has.
    struct Pes {
        uint64_t declared = 0, got = 0;
    };
    std::vector<Pes> pes(kTsPidCount);
    for (size_t p = 0; p + kTsPacketSize <= tail.size(); p += kTsPacketSize) {
        const uint8_t* packet = tail.data() + p;
        if (packet[0] != kTsSyncByte) return "";  // damaged: the parser resynchronises
        const TsPacketHeader h = ReadTsPacketHeader(packet);
        if ((h.adaptationControl & 1) == 0) continue;
        uint32_t start = h.adaptationControl == 3 ? 5u + packet[4] : 4u;
        if (start >= kTsPacketSize) continue;
        Pes& s = pes[h.pid];
        if (h.unitStart) {
            TsPesInfo info;
            s = Pes{};
            if (ReadPesHeader(packet + start, kTsPacketSize - start, &info) == ReadResult::kOk &&
                info.packetLength != 0) {
                s.declared = info.packetLength + 6u;
            }
        }
        if (s.declared != 0) s.got += kTsPacketSize - start;
    }
    for (uint32_t pid = 0; pid < kTsPidCount; ++pid) {
        if (pes[pid].declared > pes[pid].got) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%X", pid);
            return "ends inside the last PES packet of PID " + std::string(hex) + ": " +
                   std::to_string(pes[pid].declared - pes[pid].got) + " of its " +
                   std::to_string(pes[pid].declared) + " bytes are missing";
        }
    }
    return "";
}

// The audio codings a transport stream of ours has a stream type for.
bool TsCarriesAudio(uint32_t audioCodec) {
    uint8_t type = 0;
    return AudioStreamTypeFor(audioCodec, &type);
}

}  // namespace

const FamilyProbe kTsProbe = {"ts", SF_TS, SniffTransportStream, nullptr, /*fileMode=*/false, nullptr,
                              ".ts .m2ts", /*hasHeader=*/true, nullptr, NewFrameCounter<TsFrameCounter>,
                              TsCarriesAudio, /*fileOnly=*/false, nullptr, nullptr, nullptr,
                              /*refusedFrameTypes=*/0, /*handsOnPrivate=*/true, TsCutShort};

}  // namespace muxora
