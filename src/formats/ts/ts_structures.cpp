/*
 * Turns PSI sections, packet headers, PES headers and descriptors into bytes and back, for both
 * packing and parsing. Writers fill a caller's buffer and trust the sizes they are given; readers
 * check lengths before they use the bytes and answer kResync when a structure does not hold
 * together. PAT and PMT packets are built back to front: the section length is computed first, so
 * that stuffing can push the section to the packet's end. On reading, the PAT yields the program
 * number and PID with which the PMT is then found and matched.
 */
#include "formats/ts/ts_structures.h"

#include <cstring>

#include "ZTLMuxora.h"
#include "core/crc32.h"

namespace muxora {
namespace {

constexpr uint32_t kPsiHeaderSize = 4 + 1 + 1;  // packet header, length, flags
// Eight bytes from table_id to last_section_number, one program entry of four and the CRC of four.
constexpr uint32_t kPatSectionSize = 16;
// From table_id to program_info_length, that is, the part before any descriptor or stream entry.
constexpr uint32_t kPmtFixedSize = 12;
constexpr uint32_t kCrcSize = 4;

// Packet header, an adaptation field of stuffing that fills the packet up to
// the section, and pointer_field 0.
uint8_t* WritePsiLead(uint8_t* p, uint32_t pid, uint32_t continuity, uint32_t sectionLength) {
    WriteTsPacketHeader(p, true, pid, true, continuity);
    // Unsigned arithmetic: a section longer than 181 bytes would wrap around, so the section must
    // fit in one packet. For the 16-byte PAT this gives 188 - 6 - 1 - 16 = 165 bytes, and the
    // section ends exactly at byte 188.
    const uint32_t stuffing = kTsPacketSize - kPsiHeaderSize - 1 - sectionLength;
    // adaptation_field_length does not count itself but does count the flags byte, hence one more
    // than the stuffing.
    PutU8(p + 4, stuffing + 1);
    PutU8(p + 5, 0x00);
    std::memset(p + 6, 0xFF, stuffing);
    uint8_t* section = p + kPsiHeaderSize + stuffing;
    PutU8(section, 0x00);
    return section + 1;
}

// The CRC covers everything from table_id to the byte before it, so this must be the last write of
// a section. sectionStart lets the section begin behind other bytes already in the writer.
void WriteCrc(ByteWriter& w, size_t sectionStart) {
    const uint8_t* start = w.data() + sectionStart;
    w.U32BE(Crc32Mpeg2(start, w.size() - sectionStart));
}

// table_id to last_section_number; false when the section is malformed.
struct SectionHead {
    uint32_t tableId = 0;
    uint32_t length = 0;  // section_length
    uint32_t idField = 0;  // transport_stream_id or program_number
    uint32_t sectionNumber = 0, lastSectionNumber = 0;
};

// Cuts the section out of r and leaves in body only what lies between the fixed head and the CRC.
// A section has to lie wholly within the bytes given; one that continues in a later packet yields
// kResync.
ReadResult ReadSectionHead(ByteReader& r, SectionHead* head, ByteReader* body) {
    head->tableId = r.U8();
    const uint32_t flags = r.U16BE();
    if (!r.ok() || (flags & 0x4000) != 0) return ReadResult::kResync;
    head->length = flags & 0x0FFF;
    // section_length counts the five head bytes read below and the CRC, so less than 9 cannot be
    // valid. This also keeps the subtraction for body from going below zero.
    if (head->length < 5 + kCrcSize || head->length > r.remaining()) return ReadResult::kResync;
    ByteReader section = r.Sub(head->length);
    head->idField = section.U16BE();
    section.U8();  // version_number, current_next_indicator
    head->sectionNumber = section.U8();
    head->lastSectionNumber = section.U8();
    *body = section.Sub(section.remaining() - kCrcSize);
    return ReadResult::Check(body->ok());
}

// Program or ES descriptors; kResync when one overruns the loop.
ReadResult ReadDescriptors(ByteReader loop, bool ownStream, TsPmtInfo* pmt) {
    // The order of descriptors matters: video and audio tags are taken only once the stream is
    // known to be ours, through ownStream or a marked descriptor earlier in the loop. In a foreign
    // stream the same tag numbers may mean something else.
    while (loop.remaining() > 0) {
        const uint32_t tag = loop.U8();
        const uint32_t length = loop.U8();
        const uint8_t* body = loop.Take(length);
        if (!loop.ok()) return ReadResult::kResync;
        // The length test comes first because a descriptor body may be empty, and two bytes are
        // needed for the mark.
        const bool marked = length >= 2 && GetU16BE(body) == kCompanyMark;  // bytes 2-3
        if (tag == kTagDeviceTime && marked) {
            // The mark alone makes the stream ours. A body too short for the time only leaves
            // hasDeviceTime false and does not fail the section.
            pmt->own = true;
            pmt->hasDeviceTime =
                static_cast<bool>(ReadDeviceTimeDescriptor(body, length, &pmt->deviceTime));
        } else if (tag == kTagCompanyMark && marked) {
            pmt->own = true;
        } else if (tag == kTagVideo && (ownStream || pmt->own)) {
            pmt->hasVideoDescriptor =
                static_cast<bool>(ReadVideoDescriptor(body, length, &pmt->video));
        } else if (tag == kTagAudio && (ownStream || pmt->own)) {
            pmt->hasAudioDescriptor =
                static_cast<bool>(ReadAudioDescriptor(body, length, &pmt->audio));
        }
        // 0x44 carries nothing a reader uses; other tags are skipped.
    }
    return ReadResult::kOk;
}

}  // namespace

// This and the lookups below fix the carrier to the transport stream, so that packing and parsing
// translate codes under the same carrier.
bool VideoStreamTypeFor(uint32_t videoCodec, uint8_t* streamType) {
    return StreamTypeForCodec(StreamCarrier::kTransportStream, StreamKind::kVideo, videoCodec,
                              streamType);
}
bool AudioStreamTypeFor(uint32_t audioCodec, uint8_t* streamType) {
    return StreamTypeForCodec(StreamCarrier::kTransportStream, StreamKind::kAudio, audioCodec,
                              streamType);
}
uint32_t VideoCodecForStreamType(uint32_t streamType) {
    return CodecForStreamType(StreamCarrier::kTransportStream, StreamKind::kVideo, streamType);
}
uint32_t AudioCodecForStreamType(uint32_t streamType) {
    return CodecForStreamType(StreamCarrier::kTransportStream, StreamKind::kAudio, streamType);
}
bool IsVideoStreamType(uint32_t streamType) {
    return StreamKindOf(StreamCarrier::kTransportStream, streamType) == StreamKind::kVideo;
}
bool IsAudioStreamType(uint32_t streamType) {
    return StreamKindOf(StreamCarrier::kTransportStream, streamType) == StreamKind::kAudio;
}

void TakeDeviceTime(const FrameInfo& info, TsDeviceTime* t) {
    // Assigns only the base part of *t. t->lowBits goes into the conversion, so it must hold its
    // value before the call.
    static_cast<DeviceTimeDescriptor&>(*t) = DeviceTimeOf(info, t->lowBits);
}

ReadResult ReadDeviceTimeDescriptor(const uint8_t* body, uint32_t length, TsDeviceTime* t) {
    // The size constant includes the tag and length bytes, which body no longer has. The length is
    // tested first so that a short body is not read for its mark.
    if (length < kDeviceTimeDescriptorSize - 2 || GetU16BE(body) != kCompanyMark) {
        return ReadResult::kResync;
    }
    static_cast<DeviceTimeDescriptor&>(*t) = ReadDeviceTimeBody(body);
    return ReadResult::kOk;
}

void WriteVideoDescriptor(ByteWriter& w, const TsVideoDescriptor& v) {
    WriteVideoDescriptor(w, v, kPmtVideoForm);
}

ReadResult ReadVideoDescriptor(const uint8_t* body, uint32_t length, TsVideoDescriptor* v) {
    if (!ReadVideoDescriptorBody(ByteReader(body, length), v)) return ReadResult::kResync;
    // The interval read is passed through the default rule here, so callers get the adjusted value
    // and not the raw field.
    v->frameInterval = FrameIntervalOrDefault(v->frameInterval);
    return ReadResult::kOk;
}

void WriteAudioDescriptor(ByteWriter& w, const TsAudioDescriptor& a) {
    // The shared descriptor holds a channel count, the structure here the count less one:
    // channelsMinus1 of 1 is written as 2 channels. ReadAudioDescriptor undoes this.
    WriteAudioDescriptor(w, AudioDescriptor{a.channelsMinus1 + 1, a.sampleRate, a.bitRate});
}

ReadResult ReadAudioDescriptor(const uint8_t* body, uint32_t length, TsAudioDescriptor* a) {
    AudioDescriptor d;
    if (length < kAudioDescriptorSize - 2 || !ReadAudioDescriptorBody(ByteReader(body, length), &d)) {
        return ReadResult::kResync;
    }
    a->channelsMinus1 = d.channels - 1;
    a->sampleRate = d.sampleRate;
    a->bitRate = d.bitRate;
    return ReadResult::kOk;
}

void WriteTsPacketHeader(uint8_t* p, bool unitStart, uint32_t pid, bool adaptation,
                         uint32_t continuity) {
    PutU8(p, kTsSyncByte);
    PutU16BE(p + 1, (unitStart ? 0x4000u : 0u) | (pid & 0x1FFF));
    // 0x30 announces an adaptation field followed by payload, 0x10 payload alone. The counter has
    // four bits, so a caller may keep counting: 17 is written as 1.
    PutU8(p + 3, (adaptation ? 0x30u : 0x10u) | (continuity & 0x0F));
}

// Needs four readable bytes and does not look at the sync byte; callers compare p[0] themselves.
TsPacketHeader ReadTsPacketHeader(const uint8_t* p) {
    TsPacketHeader h;
    h.unitStart = (p[1] & 0x40) != 0;
    h.pid = GetU16BE(p + 1) & 0x1FFF;
    h.adaptationControl = (p[3] >> 4) & 3;
    h.continuity = p[3] & 0x0F;
    return h;
}

void WritePatPacket(uint8_t* p, uint32_t continuity, uint32_t version) {
    ByteWriter w(WritePsiLead(p, kTsPatPid, continuity, kPatSectionSize), kPatSectionSize);
    w.U8(0x00);  // program_association_section
    // section_length counts from behind itself, so the three bytes up to its end are taken off: 16
    // - 3 = 13 gives 0xB00D.
    w.U16BE(0xB000 | (kPatSectionSize - 3));
    w.U16BE(kTsTransportStreamId);
    // The version has five bits, above the current_next_indicator in bit 0: version 3 gives 0xC7.
    w.U8(0xC1 | (version & 0x1F) << 1);
    w.U8(0x00);
    w.U8(0x00);
    w.U16BE(kTsProgramNumber);
    w.U16BE(0xE000 | kTsPmtPid);
    WriteCrc(w, 0);
}

// Must agree byte for byte with WritePmtSection, since the result sets section_length, the
// writer's size and the stuffing. Each stream entry costs five bytes (type, PID, ES info length)
// plus its descriptor; a change to one function needs the same change in the other.
uint32_t PmtSectionLength(const TsProgramMap& map) {
    uint32_t length = kPmtFixedSize + kDeviceTimeDescriptorSize + kCrcSize;
    if (map.videoStreamType != 0) length += 5 + kVideoDescriptorSize;
    if (map.audioStreamType != 0) length += 5 + kAudioDescriptorSize;
    if (map.privateStream) length += 5;
    return length;
}

void WritePmtSection(ByteWriter& w, const TsProgramMap& map) {
    const size_t start = w.size();
    w.U8(0x02);  // TS_program_map_section
    w.U16BE(0xB000 | ((PmtSectionLength(map) - 3) & 0x3FF));
    w.U16BE(kTsProgramNumber);
    w.U8(0xC1 | (map.version & 0x1F) << 1);
    w.U8(0x00);
    w.U8(0x00);
    w.U16BE(0xE000 | map.pcrPid);
    w.U16BE(0xF000 | kDeviceTimeDescriptorSize);
    WriteDeviceTimeDescriptor(w, map.deviceTime);
    if (map.videoStreamType != 0) {
        w.U8(map.videoStreamType);
        w.U16BE(0xE000 | kTsVideoPid);
        w.U16BE(0xF000 | kVideoDescriptorSize);
        WriteVideoDescriptor(w, map.video);
    }
    if (map.audioStreamType != 0) {
        w.U8(map.audioStreamType);
        w.U16BE(0xE000 | kTsAudioPid);
        w.U16BE(0xF000 | kAudioDescriptorSize);
        WriteAudioDescriptor(w, map.audio);
    }
    // The private stream has no descriptor, so its ES info length is zero and PmtSectionLength
    // adds just five bytes for it.
    if (map.privateStream) {
        w.U8(kTsPrivateStreamType);
        w.U16BE(0xE000 | kTsPrivatePid);
        w.U16BE(0xF000);
    }
    WriteCrc(w, start);
}

void WritePmtPacket(uint8_t* p, uint32_t continuity, const TsProgramMap& map) {
    const uint32_t length = PmtSectionLength(map);
    ByteWriter w(WritePsiLead(p, kTsPmtPid, continuity, length), length);
    WritePmtSection(w, map);
}

// Adds to *pat, so the sections of a longer table can be fed in one after another. If several
// programs are listed, the last one read wins.
ReadResult ReadPatSection(ByteReader r, TsPatInfo* pat) {
    SectionHead head;
    ByteReader entries(nullptr, 0);
    if (!ReadSectionHead(r, &head, &entries)) return ReadResult::kResync;
    while (entries.remaining() >= 4) {
        const uint32_t program = entries.U16BE();
        const uint32_t pid = entries.U16BE() & 0x1FFF;
        // Program number 0 points to the network information table, not to a PMT.
        if (program != 0) {
            pat->programNumber = program;
            pat->pmtPid = pid;
        }
    }
    if (head.sectionNumber == head.lastSectionNumber) pat->complete = true;
    return ReadResult::kOk;
}

// A section of another program gives kOk with matched left as it was, so callers must test matched
// as well. ownSoFar carries the knowledge from earlier sections that the stream is ours. On
// kResync, *pmt may already be partly filled.
ReadResult ReadPmtSection(ByteReader r, uint32_t programNumber, bool ownSoFar, TsPmtInfo* pmt) {
    SectionHead head;
    ByteReader body(nullptr, 0);
    if (!ReadSectionHead(r, &head, &body)) return ReadResult::kResync;
    if (head.idField != programNumber) return ReadResult::kOk;
    pmt->matched = true;
    body.U16BE();  // PCR_PID
    const uint32_t programInfoLength = body.U16BE() & 0x0FFF;
    if (!body.ok() || programInfoLength > body.remaining()) return ReadResult::kResync;
    if (!ReadDescriptors(body.Sub(programInfoLength), ownSoFar, pmt)) return ReadResult::kResync;
    while (body.remaining() > 0) {
        const uint32_t streamType = body.U8();
        const uint32_t pid = body.U16BE() & 0x1FFF;
        const uint32_t infoLength = body.U16BE() & 0x0FFF;
        if (!body.ok() || infoLength > body.remaining()) return ReadResult::kResync;
        ByteReader info = body.Sub(infoLength);
        if (IsVideoStreamType(streamType)) {
            pmt->hasVideo = true;
            pmt->videoPid = pid;
            pmt->videoStreamType = streamType;
        } else if (IsAudioStreamType(streamType)) {
            pmt->hasAudio = true;
            pmt->audioPid = pid;
            pmt->audioStreamType = streamType;
        } else if (pmt->otherStreams < sizeof pmt->otherStreamTypes) {
            pmt->otherStreamTypes[pmt->otherStreams++] = static_cast<uint8_t>(streamType);
        }
        // The program descriptors were read before this loop, so pmt->own is already settled by
        // them. For foreign streams the ES descriptors are skipped unread.
        if ((ownSoFar || pmt->own) && !ReadDescriptors(info, true, pmt)) return ReadResult::kResync;
    }
    if (head.sectionNumber == head.lastSectionNumber) pmt->complete = true;
    return ReadResult::kOk;
}

// Returns the header size, where the payload goes. h.stuffing must be at least 1, because its last
// byte carries the marker. With 1000 payload bytes, a PTS of 5 and stuffing of 2, the length field
// holds 1000 + 5 + 2 + 3 = 1010, p[8] holds 7 and the result is 16.
uint32_t WritePesHeader(uint8_t* p, const TsPesHeader& h) {
    // A DTS may not stand without a PTS, so withDts alone writes neither.
    const bool withDts = h.withPts && h.withDts;
    const uint32_t ptsSize = withDts ? 2 * kPtsSize : h.withPts ? kPtsSize : 0;
    PutU24BE(p, 0x000001);
    PutU8(p + 3, h.streamId);
    // The extra 3 are the two flag bytes and the header length byte, which follow this field. The
    // sum has to fit in 16 bits.
    PutU16BE(p + 4, h.payloadLength + ptsSize + h.stuffing + 3);
    PutU8(p + 6, 0x80 | (h.referenceFrame ? 0x08 : 0x00) | (h.withPts ? 0x04 : 0x00));
    PutU8(p + 7, withDts ? 0xC0 : h.withPts ? 0x80 : 0x00);
    PutU8(p + 8, ptsSize + h.stuffing);
    uint8_t* q = p + 9;
    if (withDts) {
        PutPtsDts(q, h.pts45, h.dts45);
    } else if (h.withPts) {
        PutPts(q, h.pts45);
    }
    q += ptsSize;
    std::memset(q, 0xFF, h.stuffing - 1);
    // The marker is the last header byte, so a reader finds it at headerLength - 1, directly
    // before the payload.
    q[h.stuffing - 1] = h.marker;
    return 9 + ptsSize + h.stuffing;
}

ReadResult ReadPesHeader(const uint8_t* p, uint32_t length, TsPesInfo* pes) {
    if (length < 9 || GetU24BE(p) != 0x000001 || (p[6] & 0x80) == 0) return ReadResult::kResync;
    const uint32_t headerDataLength = p[8];
    // The whole header must lie in the bytes given, which for a packet's payload means within that
    // packet. packetLength, by contrast, is only reported and not compared with length.
    if (9 + headerDataLength > length) return ReadResult::kResync;
    pes->headerLength = 9 + headerDataLength;
    pes->packetLength = GetU16BE(p + 4);
    pes->hasPts = (p[7] & 0x80) != 0;
    if (!pes->hasPts) return ReadResult::kOk;
    if (headerDataLength < kPtsSize) return ReadResult::kResync;
    pes->pts45 = ReadPts(p + 9);
    // Flags that promise a DTS without room for both stamps are treated as PTS only. dts45 then
    // equals pts45, so it can be used whenever hasPts is set.
    pes->hasDts = (p[7] & 0xC0) == 0xC0 && headerDataLength >= 2 * kPtsSize;
    pes->dts45 = pes->hasDts ? ReadPts(p + 9 + kPtsSize) : pes->pts45;
    return ReadResult::kOk;
}

// field starts at the flags byte, behind adaptation_field_length, and length is that field's
// value.
TsAdaptationInfo ReadAdaptationField(const uint8_t* field, uint32_t length) {
    TsAdaptationInfo info;
    ByteReader r(field, length);
    const uint32_t flags = r.U8();
    info.randomAccess = r.ok() && (flags & 0x40) != 0;
    info.discontinuity = (flags & 0x80) != 0;
    // The optional fields follow one another in this order, so each one present must be skipped to
    // reach the private data.
    if (flags & 0x10) r.Skip(6);  // PCR
    if (flags & 0x08) r.Skip(6);  // OPCR
    if (flags & 0x04) r.Skip(1);  // splice_countdown
    if (flags & 0x02) {
        const uint32_t privateLength = r.U8();
        const uint8_t* data = r.Take(privateLength);
        // The number is the first four private bytes, big-endian; longer private data is accepted
        // and its rest ignored, shorter data counts as no number.
        if (r.ok() && privateLength >= 4) {
            info.hasPrivateNumber = true;
            info.privateNumber = GetU32BE(data);
        }
    }
    return info;
}

}  // namespace muxora
