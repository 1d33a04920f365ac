/*
 * Recognises a transport stream by its evenly spaced sync bytes and fills a media header from its
 * program tables. SniffTransportStream first finds the packet phase, then walks the packets, with
 * SectionOf exposing the table section each one starts. The PAT has to come first, since it names
 * the PID and program number by which the PMT is found; TakeProgram then turns the PMT into codec
 * and audio fields. A stream without a usable PMT is still accepted, with a note.
 */
#include "detect_ts.h"

#include "core/media_header.h"
#include "formats/ts/ts_structures.h"

namespace muxora::tool {

namespace {

constexpr uint32_t kSyncRun = 5;  // packets in a row that make a stream

// Offset of the first of kSyncRun sync bytes `spacing` apart, or -1.
ptrdiff_t FindSyncRun(const uint8_t* data, size_t size, size_t spacing) {
    // Only starts within the first packet length are tried, as later ones repeat the same phases.
    // The bound covers the fifth sync byte, not its whole packet: at spacing 188 and start 0, 753
    // bytes are enough.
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
    // Bit 0 of the adaptation control says that the packet has a payload; without it there is no
    // pointer byte to read.
    if (!h.unitStart || (h.adaptationControl & 1) == 0) return ByteReader(nullptr, 0);
    uint32_t start = 4;
    // With both an adaptation field and a payload, the field's length byte at p[4] comes first. A
    // length of 7 puts the pointer byte at 12; a pointer of 0 then starts the section at 13,
    // leaving 175 bytes.
    if (h.adaptationControl == 3) start = 5 + p[4];
    if (start >= kTsPacketSize) return ByteReader(nullptr, 0);
    const uint32_t pointer = p[start];
    // Both lengths come from the stream and can reach 255, so each is checked before it is used to
    // index the packet.
    if (start + 1 + pointer >= kTsPacketSize) return ByteReader(nullptr, 0);
    return ByteReader(p + start + 1 + pointer, kTsPacketSize - start - 1 - pointer);
}

void TakeProgram(const TsPmtInfo& pmt, MediaInfoHeader* header) {
    header->videoCodec = static_cast<uint16_t>(pmt.hasVideo ? VideoCodecForStreamType(pmt.videoStreamType)
                                                            : VC_NONE);
    header->audioCodec = static_cast<uint16_t>(pmt.hasAudio ? AudioCodecForStreamType(pmt.audioStreamType)
                                                            : AC_NONE);
    // Without a known audio codec the remaining audio fields keep the values of the new header.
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

}  // namespace

bool SniffTransportStream(const uint8_t* data, size_t size, Detection* out) {
    const ptrdiff_t start = FindSyncRun(data, size, kTsPacketSize);
    if (start < 0) {
        // Tried only after 188 has failed. A match returns true with the note set and no codecs
        // filled in.
        for (size_t spacing : {size_t{192}, size_t{204}}) {
            if (FindSyncRun(data, size, spacing) >= 0) {
                out->header = NewMediaInfoHeader();
                out->header.systemFormat = SF_TS;
                out->note = "transport streams of " + std::to_string(spacing) +
                            "-byte packets are not supported, only 188-byte ones";
                return true;
            }
        }
        return false;
    }
    out->header = NewMediaInfoHeader();
    out->header.systemFormat = SF_TS;
    TsPatInfo pat;
    for (size_t at = static_cast<size_t>(start); at + kTsPacketSize <= size; at += kTsPacketSize) {
        const uint8_t* p = data + at;
        if (p[0] != kTsSyncByte) break;
        const uint32_t pid = ReadTsPacketHeader(p).pid;
        ByteReader section = SectionOf(p);
        // An empty reader has no table id to look at, so this has to precede the cursor reads
        // below.
        if (section.remaining() == 0) continue;
        if (pid == kTsPatPid && *section.cursor() == 0x00) {
            // PMT packets that arrive before the PAT is complete are passed over; a later
            // repetition is needed to fill the codecs.
            ReadPatSection(section, &pat);
        } else if (pat.complete && pid == pat.pmtPid && *section.cursor() == 0x02) {
            TsPmtInfo pmt;
            if (ReadPmtSection(section, pat.programNumber, false, &pmt) && pmt.matched) {
                TakeProgram(pmt, &out->header);
                return true;
            }
        }
    }
    out->note = "no program map table was found in the first megabyte";
    return true;
}

}  // namespace muxora::tool
