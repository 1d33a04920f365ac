#include "formats/ts/ts_structures.h"

#include <cstring>

#include "ZTLMuxora.h"
#include "core/crc32.h"

namespace muxora {
namespace {

struct CodecStreamType {
    uint32_t codec;
    uint8_t streamType;
};

constexpr CodecStreamType kVideoStreamTypes[] = {
    {VC_NONE, 0},
    {VC_DEVICE, kStreamTypeDeviceVideo},
    {VC_MPEG2, kStreamTypeMpeg2Video},
    {VC_MPEG4, kStreamTypeMpeg4Video},
    {VC_MJPEG, kStreamTypeMjpeg},
    {VC_H264, kStreamTypeH264},
};

constexpr CodecStreamType kAudioStreamTypes[] = {
    {AC_NONE, 0},
    {AC_G711U, 0x91},
    {AC_G711A, 0x90},
    {AC_G722, 0x92},
    {AC_MPEG, 0x03},
};

// MPEG-2 audio is read as MPEG audio.
constexpr CodecStreamType kMoreAudioStreamTypes[] = {{AC_MPEG, 0x04}};

constexpr uint8_t kReadableVideoTypes[] = {0x02, 0x10, 0x1B, 0xB0, 0xB1};
constexpr uint8_t kReadableAudioTypes[] = {0x03, 0x04, 0x90, 0x91, 0x92, 0x96, 0x99, 0x9C};

template <size_t N>
bool LookUpStreamType(const CodecStreamType (&table)[N], uint32_t codec, uint8_t* streamType) {
    for (const CodecStreamType& entry : table) {
        if (entry.codec == codec) {
            *streamType = entry.streamType;
            return true;
        }
    }
    return false;
}

template <size_t N>
bool LookUpCodec(const CodecStreamType (&table)[N], uint32_t streamType, uint32_t* codec) {
    for (const CodecStreamType& entry : table) {
        if (entry.streamType != 0 && entry.streamType == streamType) {
            *codec = entry.codec;
            return true;
        }
    }
    return false;
}

template <size_t N>
bool Contains(const uint8_t (&table)[N], uint32_t value) {
    for (uint8_t entry : table) {
        if (entry == value) return true;
    }
    return false;
}

constexpr uint32_t kPsiHeaderSize = 4 + 1 + 1;  // packet header, length, flags
constexpr uint32_t kPatSectionSize = 16;
constexpr uint32_t kPmtFixedSize = 12;
constexpr uint32_t kCrcSize = 4;

// Packet header, an adaptation field of stuffing that fills the packet up to
// the section, and pointer_field 0.
uint8_t* WritePsiLead(uint8_t* p, uint32_t pid, uint32_t continuity, uint32_t sectionLength) {
    WriteTsPacketHeader(p, true, pid, true, continuity);
    const uint32_t stuffing = kTsPacketSize - kPsiHeaderSize - 1 - sectionLength;
    PutU8(p + 4, stuffing + 1);
    PutU8(p + 5, 0x00);
    std::memset(p + 6, 0xFF, stuffing);
    uint8_t* section = p + kPsiHeaderSize + stuffing;
    PutU8(section, 0x00);
    return section + 1;
}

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

bool ReadSectionHead(ByteReader& r, SectionHead* head, ByteReader* body) {
    head->tableId = r.U8();
    const uint32_t flags = r.U16BE();
    if (!r.ok() || (flags & 0x4000) != 0) return false;
    head->length = flags & 0x0FFF;
    if (head->length < 5 + kCrcSize || head->length > r.remaining()) return false;
    ByteReader section = r.Sub(head->length);
    head->idField = section.U16BE();
    section.U8();  // version_number, current_next_indicator
    head->sectionNumber = section.U8();
    head->lastSectionNumber = section.U8();
    *body = section.Sub(section.remaining() - kCrcSize);
    return body->ok();
}

// Program or ES descriptors; false when one overruns the loop.
bool ReadDescriptors(ByteReader loop, bool ownStream, TsPmtInfo* pmt) {
    while (loop.remaining() > 0) {
        const uint32_t tag = loop.U8();
        const uint32_t length = loop.U8();
        const uint8_t* body = loop.Take(length);
        if (!loop.ok()) return false;
        const bool marked = length >= 2 && GetU16BE(body) == kCompanyMark;  // bytes 2-3
        if (tag == kTagDeviceTime && marked) {
            pmt->own = true;
            pmt->hasDeviceTime = ReadDeviceTimeDescriptor(body, length, &pmt->deviceTime);
        } else if (tag == kTagCompany && marked) {
            pmt->own = true;
        } else if (tag == kTagVideo && (ownStream || pmt->own)) {
            pmt->hasVideoDescriptor = ReadVideoDescriptor(body, length, &pmt->video);
        } else if (tag == kTagAudio && (ownStream || pmt->own)) {
            pmt->hasAudioDescriptor = ReadAudioDescriptor(body, length, &pmt->audio);
        }
        // 0x44 carries nothing a reader uses; other tags are skipped.
    }
    return true;
}

}  // namespace

bool VideoStreamTypeFor(uint32_t videoCodec, uint8_t* streamType) {
    return LookUpStreamType(kVideoStreamTypes, videoCodec, streamType);
}
bool AudioStreamTypeFor(uint32_t audioCodec, uint8_t* streamType) {
    return LookUpStreamType(kAudioStreamTypes, audioCodec, streamType);
}
uint32_t VideoCodecForStreamType(uint32_t streamType) {
    uint32_t codec = VC_NONE;
    LookUpCodec(kVideoStreamTypes, streamType, &codec);
    return codec;
}
uint32_t AudioCodecForStreamType(uint32_t streamType) {
    uint32_t codec = AC_NONE;
    if (!LookUpCodec(kAudioStreamTypes, streamType, &codec)) {
        LookUpCodec(kMoreAudioStreamTypes, streamType, &codec);
    }
    return codec;
}
bool IsVideoStreamType(uint32_t streamType) { return Contains(kReadableVideoTypes, streamType); }
bool IsAudioStreamType(uint32_t streamType) { return Contains(kReadableAudioTypes, streamType); }

void TakeDeviceTime(const FrameInfo& info, TsDeviceTime* t) {
    static_cast<DeviceTimeDescriptor&>(*t) = DeviceTimeOf(info, t->lowBits);
}

bool ReadDeviceTimeDescriptor(const uint8_t* body, uint32_t length, TsDeviceTime* t) {
    if (length < kDeviceTimeDescriptorSize - 2 || GetU16BE(body) != kCompanyMark) return false;
    static_cast<DeviceTimeDescriptor&>(*t) = ReadDeviceTimeBody(body);
    return true;
}

void WriteVideoDescriptor(ByteWriter& w, const TsVideoDescriptor& v) {
    w.U8(kTagVideo);
    w.U8(kVideoDescriptorSize - 2);
    w.U16BE(0x0000);
    w.U8(0x60);
    w.U8(0x00);
    w.U16BE(v.width);
    w.U16BE(v.height);
    w.U8((v.interlaced & 1) << 7 | (v.bFrameCount & 3) << 5 | (v.attribute & 1) << 4 | 2);
    w.U8(0x1F);
    w.U8(0xFF);
    w.U8((v.frameInterval >> 15) & 0xFF);
    w.U8((v.frameInterval >> 7) & 0xFF);
    w.U8((v.frameInterval & 0x7F) << 1);
}

bool ReadVideoDescriptor(const uint8_t* body, uint32_t length, TsVideoDescriptor* v) {
    if (length < kVideoDescriptorSize - 2) return false;
    const uint8_t* b = body - 2;
    v->width = GetU16BE(b + 6);
    v->height = GetU16BE(b + 8);
    v->interlaced = b[10] >> 7;
    v->bFrameCount = (b[10] >> 5) & 3;
    v->attribute = (b[10] >> 4) & 1;
    const uint32_t interval = GetU16BE(b + 13) << 7 | b[15] >> 1;
    v->frameInterval = (interval == 0 || interval > 1440000) ? kDefaultFrameInterval90k : interval;
    return true;
}

void WriteAudioDescriptor(ByteWriter& w, const TsAudioDescriptor& a) {
    w.U8(kTagAudio);
    w.U8(kAudioDescriptorSize - 2);
    w.U16BE(0x0000);
    w.U8((a.channelsMinus1 | 0xFE) & 0xFF);
    w.U8((a.sampleRate >> 14) & 0xFF);
    w.U8((a.sampleRate >> 6) & 0xFF);
    w.U8((a.sampleRate << 2 | 3) & 0xFF);
    w.U8((a.bitRate >> 14) & 0xFF);
    w.U8((a.bitRate >> 6) & 0xFF);
    w.U8((a.bitRate << 2 | 3) & 0xFF);
    w.U8(0xFF);
}

bool ReadAudioDescriptor(const uint8_t* body, uint32_t length, TsAudioDescriptor* a) {
    if (length < kAudioDescriptorSize - 2) return false;
    const uint8_t* b = body - 2;
    a->channelsMinus1 = b[4] & 1;
    a->sampleRate = GetU24BE(b + 5) >> 2;
    a->bitRate = GetU24BE(b + 8) >> 2;
    return true;
}

void WriteTsPacketHeader(uint8_t* p, bool unitStart, uint32_t pid, bool adaptation,
                         uint32_t continuity) {
    PutU8(p, kTsSyncByte);
    PutU16BE(p + 1, (unitStart ? 0x4000u : 0u) | (pid & 0x1FFF));
    PutU8(p + 3, (adaptation ? 0x30u : 0x10u) | (continuity & 0x0F));
}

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
    w.U16BE(0xB000 | (kPatSectionSize - 3));
    w.U16BE(kTsTransportStreamId);
    w.U8(0xC1 | (version & 0x1F) << 1);
    w.U8(0x00);
    w.U8(0x00);
    w.U16BE(kTsProgramNumber);
    w.U16BE(0xE000 | kTsPmtPid);
    WriteCrc(w, 0);
}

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

bool ReadPatSection(ByteReader r, TsPatInfo* pat) {
    SectionHead head;
    ByteReader entries(nullptr, 0);
    if (!ReadSectionHead(r, &head, &entries)) return false;
    while (entries.remaining() >= 4) {
        const uint32_t program = entries.U16BE();
        const uint32_t pid = entries.U16BE() & 0x1FFF;
        if (program != 0) {
            pat->programNumber = program;
            pat->pmtPid = pid;
        }
    }
    if (head.sectionNumber == head.lastSectionNumber) pat->complete = true;
    return true;
}

bool ReadPmtSection(ByteReader r, uint32_t programNumber, bool ownSoFar, TsPmtInfo* pmt) {
    SectionHead head;
    ByteReader body(nullptr, 0);
    if (!ReadSectionHead(r, &head, &body)) return false;
    if (head.idField != programNumber) return true;
    pmt->matched = true;
    body.U16BE();  // PCR_PID
    const uint32_t programInfoLength = body.U16BE() & 0x0FFF;
    if (!body.ok() || programInfoLength > body.remaining()) return false;
    if (!ReadDescriptors(body.Sub(programInfoLength), ownSoFar, pmt)) return false;
    while (body.remaining() > 0) {
        const uint32_t streamType = body.U8();
        const uint32_t pid = body.U16BE() & 0x1FFF;
        const uint32_t infoLength = body.U16BE() & 0x0FFF;
        if (!body.ok() || infoLength > body.remaining()) return false;
        ByteReader info = body.Sub(infoLength);
        if (IsVideoStreamType(streamType)) {
            pmt->hasVideo = true;
            pmt->videoPid = pid;
            pmt->videoStreamType = streamType;
        } else if (IsAudioStreamType(streamType)) {
            pmt->hasAudio = true;
            pmt->audioPid = pid;
            pmt->audioStreamType = streamType;
        }
        if ((ownSoFar || pmt->own) && !ReadDescriptors(info, true, pmt)) return false;
    }
    if (head.sectionNumber == head.lastSectionNumber) pmt->complete = true;
    return true;
}

void WritePts(uint8_t* p, uint32_t pts45) {
    const uint64_t v = uint64_t{pts45} << 1;
    PutU8(p, 0x21 | ((v >> 29) & 0x0E));
    PutU8(p + 1, static_cast<uint32_t>(v >> 22));
    PutU8(p + 2, static_cast<uint32_t>(v >> 14) | 1);
    PutU8(p + 3, static_cast<uint32_t>(v >> 7));
    PutU8(p + 4, static_cast<uint32_t>(v << 1) | 1);
}

void WritePcr(uint8_t* p, uint32_t pts45) {
    PutU32BE(p, pts45);  // the top 32 of the 33 base bits; the lowest is 0
    PutU8(p + 4, 0x7E);
    PutU8(p + 5, 0x00);
}

uint32_t WritePesHeader(uint8_t* p, const TsPesHeader& h) {
    const uint32_t ptsSize = h.withPts ? 5 : 0;
    PutU24BE(p, 0x000001);
    PutU8(p + 3, h.streamId);
    PutU16BE(p + 4, h.payloadLength + ptsSize + h.stuffing + 3);
    PutU8(p + 6, 0x80 | (h.referenceFrame ? 0x08 : 0x00) | (h.withPts ? 0x04 : 0x00));
    PutU8(p + 7, h.withPts ? 0x80 : 0x00);
    PutU8(p + 8, ptsSize + h.stuffing);
    uint8_t* q = p + 9;
    if (h.withPts) {
        WritePts(q, h.pts45);
        q += 5;
    }
    std::memset(q, 0xFF, h.stuffing - 1);
    q[h.stuffing - 1] = h.marker;
    return 9 + ptsSize + h.stuffing;
}

bool ReadPesHeader(const uint8_t* p, uint32_t length, TsPesInfo* pes) {
    if (length < 9 || GetU24BE(p) != 0x000001 || (p[6] & 0x80) == 0) return false;
    const uint32_t headerDataLength = p[8];
    if (9 + headerDataLength > length) return false;
    pes->headerLength = 9 + headerDataLength;
    pes->hasPts = (p[7] & 0x80) != 0;
    if (!pes->hasPts) return true;
    if (headerDataLength < 5) return false;
    const uint8_t* t = p + 9;
    const uint64_t pts = uint64_t{(t[0] >> 1) & 7u} << 30 | uint64_t{GetU16BE(t + 1) >> 1} << 15 |
                         (GetU16BE(t + 3) >> 1);
    pes->pts45 = static_cast<uint32_t>(pts >> 1);
    return true;
}

TsAdaptationInfo ReadAdaptationField(const uint8_t* field, uint32_t length) {
    TsAdaptationInfo info;
    ByteReader r(field, length);
    const uint32_t flags = r.U8();
    if (flags & 0x10) r.Skip(6);  // PCR
    if (flags & 0x08) r.Skip(6);  // OPCR
    if (flags & 0x04) r.Skip(1);  // splice_countdown
    if (flags & 0x02) {
        const uint32_t privateLength = r.U8();
        const uint8_t* data = r.Take(privateLength);
        if (r.ok() && privateLength >= 4) {
            info.hasPrivateNumber = true;
            info.privateNumber = GetU32BE(data);
        }
    }
    return info;
}

}  // namespace muxora
