/*
 * Converts between frame records and the bytes of stream descriptors, clock fields and stream
 * types. On the way out, DeviceTimeOf and VideoDescriptorOf fill plain structs from a FrameInfo,
 * and the Write functions pack such structs into a ByteWriter; on the way in, the Read functions
 * unpack a body into the same structs. Packing cuts values to their field width instead of
 * refusing them. Clock values are 45 kHz counts that stand for twice as many 90 kHz ticks. Stream
 * types and codecs are looked up in one constant table, and no state is kept between calls.
 */
#include "core/device_descriptors.h"

#include "codec/debug_trace.h"

namespace muxora {

namespace {

// A rate in the audio descriptor: 22 bits, then two marker bits.
void WriteRate(ByteWriter& w, uint32_t rate) {
    // Bits 21 to 14, 13 to 6 and 5 to 0 go out in turn. A rate of 8000 (0x1F40) becomes 00 7D 03,
    // and ReadRate shifts the two marker bits out of 0x007D03 to get 8000 back.
    w.U8(rate >> 14);
    w.U8(rate >> 6);
    w.U8((rate << 2) | 3);
}

uint32_t ReadRate(const uint8_t* p) { return (GetU24BE(p) >> 2) & 0x3FFFFF; }

// Which carrier does what with a stream table entry.
constexpr uint8_t kWrites = 1;      // writes the type for the codec
constexpr uint8_t kReadsCodec = 2;  // reads the codec behind the type
// Separate from kReadsCodec because a carrier may accept a stream without naming its codec: 0x96
// in a transport stream is taken as audio, yet CodecForStreamType gives 0 for it.
constexpr uint8_t kTakes = 4;       // takes the type as a stream of its kind
constexpr uint8_t kAll = kWrites | kReadsCodec | kTakes;

struct StreamTypeEntry {
    uint8_t streamType;
    StreamKind kind;
    uint16_t codec;
    uint8_t programStream;    // what the program stream does with it
    uint8_t transportStream;  // what the transport stream does with it
};

// First match wins: a codec is written as its first type, a type read as
// its first codec.
constexpr StreamTypeEntry kStreamTypes[] = {
    {0xB0, StreamKind::kVideo, VC_DEVICE, kAll, kAll},
    {0x02, StreamKind::kVideo, VC_MPEG2, kAll, kAll},
    {0x10, StreamKind::kVideo, VC_MPEG4, kAll, kAll},
    {0xB1, StreamKind::kVideo, VC_MJPEG, kWrites | kReadsCodec, kAll},
    {0x1B, StreamKind::kVideo, VC_H264, kAll, kAll},
    {0x90, StreamKind::kAudio, AC_G711A, kAll, kAll},
    {0x91, StreamKind::kAudio, AC_G711U, kAll, kAll},
    {0x92, StreamKind::kAudio, AC_G722, kAll, kAll},
    {0x92, StreamKind::kAudio, 0x1011, kWrites, 0},
    {0x92, StreamKind::kAudio, 0x1012, kWrites, 0},
    {0x92, StreamKind::kAudio, 0x1013, kWrites, 0},
    {0x96, StreamKind::kAudio, 0x7260, kAll, kTakes},
    {0x96, StreamKind::kAudio, 0x7261, kWrites, 0},
    {0x98, StreamKind::kAudio, 0x7262, kAll, 0},
    {0x0F, StreamKind::kAudio, AC_AAC, kAll, kAll},  // with ADTS headers
    {0x03, StreamKind::kAudio, AC_MPEG, kAll, kAll},
    {0x04, StreamKind::kAudio, AC_MPEG, kReadsCodec | kTakes, kReadsCodec | kTakes},  // MPEG-2 audio
    {0x99, StreamKind::kAudio, 0, kTakes, kTakes},
    {0x9C, StreamKind::kAudio, 0, 0, kTakes},
    {0xBD, StreamKind::kPrivate, 0, kTakes, 0},
    {0xBF, StreamKind::kPrivate, 0, kTakes, 0},
};

bool CarrierDoes(StreamCarrier carrier, const StreamTypeEntry& e, uint8_t what) {
    uint8_t does = carrier == StreamCarrier::kProgramStream ? e.programStream : e.transportStream;
    return (does & what) != 0;
}

}  // namespace

void CheckCompanyMark(uint32_t mark) {
    // A wrong mark is only traced; control returns to the caller either way, so rejecting the data
    // is up to the caller.
    if (mark != kCompanyMark) DebugTrace("Muxora: company mark is not correct!\n");
}

// ---- device time ------------------------------------------------------------

DeviceTimeDescriptor DeviceTimeOf(const FrameInfo& info, uint32_t lowBits) {
    DeviceTimeDescriptor d;
    d.companyMark = info.companyMark;
    d.descriptorVersion = info.descriptorVersion;
    d.year = info.year;
    d.month = info.month;
    d.day = info.day;
    d.hour = info.hour;
    d.minute = info.minute;
    d.second = info.second;
    d.millisecond = info.millisecond;
    d.lowBits = lowBits;
    d.privateByte = info.privateByte;
    return d;
}

void PutDeviceTime(const DeviceTimeDescriptor& d, FrameInfo* info) {
    info->companyMark = d.companyMark;
    info->descriptorVersion = d.descriptorVersion;
    info->privateByte = d.privateByte;
    info->year = d.year;
    info->month = d.month;
    info->day = d.day;
    info->hour = d.hour;
    info->minute = d.minute;
    info->second = d.second;
    info->millisecond = d.millisecond;
}

void WriteDeviceTimeDescriptor(ByteWriter& w, const DeviceTimeDescriptor& d) {
    w.U8(kTagDeviceTime);
    // The length byte counts what follows it, so the tag and the length byte itself are left out:
    // 16 - 2 = 14.
    w.U8(kDeviceTimeDescriptorSize - 2);
    w.U16BE(d.companyMark);
    w.U16BE(d.descriptorVersion);
    // 2000 is 208 modulo 256, so adding 48 cancels it: 2024 + 48 = 2072, whose low byte is 24. One
    // byte covers 2000 to 2255 when the reader adds 2000 back.
    w.U8(d.year + 48);  // year - 2000, modulo 256
    w.U8(d.month << 4 | ((d.day >> 1) & 0x0F));
    w.U8((d.day & 1) << 7 | (d.hour & 0x1F) << 2 | ((d.minute >> 4) & 3));
    w.U8((d.minute & 0x0F) << 4 | ((d.second >> 2) & 0x0F));
    // 0x20 is a fixed one bit between the seconds and the ten millisecond bits. For 999 the upper
    // five bits are 31 and the lower five are 7.
    w.U8((d.second & 3) << 6 | 0x20 | ((d.millisecond >> 5) & 0x1F));
    w.U8((d.millisecond & 0x1F) << 3 | (d.lowBits & 7));
    w.U8(d.privateByte);
    w.Fill(0xFF, 3);
}

DeviceTimeDescriptor ReadDeviceTimeBody(const uint8_t* body) {
    const uint8_t* b = body - 2;  // byte numbers count from the tag
    DeviceTimeDescriptor d;
    d.companyMark = GetU16BE(b + 2);
    d.descriptorVersion = GetU16BE(b + 4);
    d.year = b[6] + 2000u;
    d.month = b[7] >> 4u;
    d.day = (uint32_t{b[7]} << 1 | b[8] >> 7) & 0x1F;
    d.hour = (b[8] >> 2) & 0x1Fu;
    d.minute = (uint32_t{b[8]} << 4 | b[9] >> 4) & 0x3F;
    d.second = (uint32_t{b[9]} << 2 | b[10] >> 6) & 0x3F;
    // The mask drops the second bits and the fixed one bit, which the shift by 5 has moved to bit
    // 10 and above.
    d.millisecond = (uint32_t{b[10]} << 5 | b[11] >> 3) & 0x3FF;
    d.lowBits = b[11] & 7u;
    d.privateByte = b[12];
    return d;
}

// ---- company mark ------------------------------------------------------------

void WriteCompanyMarkDescriptor(ByteWriter& w) {
    w.U8(kTagCompanyMark);
    w.U8(kCompanyMarkDescriptorSize - 2);
    w.U16BE(kCompanyMark);
    // Tag, length and the two mark bytes make four, which leaves 16 bytes of zero.
    w.Fill(0, kCompanyMarkDescriptorSize - 4);
}

// ---- video --------------------------------------------------------------------

VideoDescriptor VideoDescriptorOf(const FrameInfo& info, uint32_t descriptorVersion,
                                  uint32_t attribute, uint32_t frameInterval90k) {
    VideoDescriptor v;
    v.width = info.width;
    v.height = info.height;
    v.interlaced = info.interlaced;
    // Two bits: runs of three B frames or more (x264's default) read as 3.
    v.bFrameCount = info.bFrameCount < 3 ? info.bFrameCount : 3;
    v.attribute = WrittenVideoAttribute(descriptorVersion, attribute);
    v.frameInterval = frameInterval90k;
    return v;
}

void WriteVideoDescriptor(ByteWriter& w, const VideoDescriptor& v, const VideoDescriptorForm& form) {
    const uint32_t interval = v.frameInterval;
    w.U8(kTagVideo);
    w.U8(kVideoDescriptorSize - 2);
    w.U16BE(0);
    w.U16BE(form.codingField);
    w.U16BE(v.width);
    w.U16BE(v.height);
    w.U8((v.interlaced & 1) << 7 | (v.bFrameCount & 3) << 5 | (v.attribute & 1) << 4 |
         form.flagsLowBits);
    w.U8(v.interlaced != 0 ? form.byte11Interlaced : form.byte11Progressive);
    w.U8(0xFF);
    // The default 3600 is written as 00 1C 20, with the last bit set when the form asks for the
    // marker. The longest interval accepted on reading, 1440000, fits the 23 bits.
    w.U8(interval >> 15);  // 23 bits, then the marker bit
    w.U8(interval >> 7);
    w.U8(interval << 1 | (form.intervalMarker ? 1 : 0));
}

ReadResult ReadVideoDescriptorBody(ByteReader body, VideoDescriptor* v) {
    const uint8_t* fields = body.Take(kVideoDescriptorSize - 2);
    // A short body returns before anything is stored, so *v keeps its former values.
    if (fields == nullptr) return ReadResult::kResync;
    const uint8_t* b = fields - 2;
    v->width = GetU16BE(b + 6);
    v->height = GetU16BE(b + 8);
    v->interlaced = b[10] >> 7;
    v->bFrameCount = (b[10] >> 5) & 3u;
    v->attribute = (b[10] >> 4) & 1u;
    // The marker bit is shifted out whatever its value, so both forms read alike: 00 1C 21 gives
    // 28 * 128 + 16 = 3600.
    v->frameInterval = GetU16BE(b + 13) << 7 | b[15] >> 1;
    return ReadResult::kOk;
}

// ---- audio ----------------------------------------------------------------------

void WriteAudioDescriptor(ByteWriter& w, const AudioDescriptor& a) {
    w.U8(kTagAudio);
    w.U8(kAudioDescriptorSize - 2);
    w.U16BE(0);
    // Only bit 0 of channels - 1 survives, the other seven bits being ones: mono is 0xFE and
    // stereo 0xFF.
    w.U8((a.channels - 1) | 0xFE);
    WriteRate(w, a.sampleRate);
    WriteRate(w, a.bitRate);
    w.U8(0xFF);
}

ReadResult ReadAudioDescriptorBody(ByteReader body, AudioDescriptor* a) {
    // Nine bytes are enough although the writer puts ten in the body; the closing 0xFF holds no
    // field and may be absent.
    const uint8_t* fields = body.Take(kAudioBodyFields);
    if (fields == nullptr) return ReadResult::kResync;
    const uint8_t* b = fields - 2;
    a->channels = (b[4] & 1) + 1u;
    a->sampleRate = ReadRate(b + 5);
    a->bitRate = ReadRate(b + 8);
    return ReadResult::kOk;
}

// ---- crop -------------------------------------------------------------------------

void WriteCropDescriptor(ByteWriter& w, const CropDescriptor& c) {
    w.U8(kTagCrop);
    w.U8(kCropDescriptorSize - 2);
    w.U32BE(0);
    w.U16BE(c.width);
    w.U16BE(c.height);
}

ReadResult ReadCropDescriptorBody(ByteReader body, CropDescriptor* c) {
    const uint8_t* fields = body.Take(kCropDescriptorSize - 2);
    if (fields == nullptr) return ReadResult::kResync;
    c->width = GetU16BE(fields + 4);
    c->height = GetU16BE(fields + 6);
    return ReadResult::kOk;
}

// ---- time stamps ------------------------------------------------------------------

namespace {

// A 33-bit time stamp of twice the clock behind a 4-bit prefix.
void PutTimeStamp(uint8_t* p, uint32_t prefix, uint32_t s) {
    // Doubling the clock moves each bit up one place, so bits 31 to 29 of s are time stamp bits 32
    // to 30. The 33 bits are split 3, 8, 7, 8, 7, with a marker bit after the first, third and
    // fifth byte. One second, s = 45000, behind prefix 2 gives 21 00 05 BF 21.
    PutU8(p, prefix << 4 | ((s >> 28) & 0x0E) | 0x01);
    PutU8(p + 1, s >> 21);
    PutU8(p + 2, (s >> 13) | 0x01);
    PutU8(p + 3, s >> 6);
    PutU8(p + 4, (s << 2) | 0x01);
}

}  // namespace

// The Put functions write straight to memory, so the caller must provide kPtsSize bytes here and
// twice that for PutPtsDts.
void PutPts(uint8_t* p, uint32_t s) { PutTimeStamp(p, 0x2, s); }

void WritePts(ByteWriter& w, uint32_t clock45k) {
    if (uint8_t* p = w.Take(kPtsSize)) PutPts(p, clock45k);
}

void PutPtsDts(uint8_t* p, uint32_t pts45k, uint32_t dts45k) {
    PutTimeStamp(p, 0x3, pts45k);
    PutTimeStamp(p + kPtsSize, 0x1, dts45k);
}

void WritePtsDts(ByteWriter& w, uint32_t pts45k, uint32_t dts45k) {
    // Both fields are taken in one step, so a writer without room for ten bytes gets neither, not
    // a PTS whose prefix promises a DTS that is missing.
    if (uint8_t* p = w.Take(size_t{2} * kPtsSize)) PutPtsDts(p, pts45k, dts45k);
}

uint32_t ReadPts(const uint8_t* p) {
    // Prefix and marker bits are masked or shifted out, not checked. The final halving drops time
    // stamp bit 0, so 90000 and 90001 both read as 45000.
    uint64_t v = (uint64_t{p[0]} >> 1 & 7) << 30 | uint64_t{p[1]} << 22 |
                 uint64_t{p[2]} >> 1 << 15 | uint64_t{p[3]} << 7 | uint64_t{p[4]} >> 1;
    return static_cast<uint32_t>(v >> 1);
}

void WriteScr(ByteWriter& w, uint32_t s) {
    // The base is split 3, 2, 8, 5, 2, 8, 5 around the marker bits, and its lowest bit is 0
    // because it is twice s. For s = 45000 the six bytes are 44 00 16 FC 84 01, from which ReadScr
    // rebuilds 90000 and returns 45000.
    w.U8(0x44 | ((s >> 26) & 0x38) | ((s >> 27) & 0x03));
    w.U8(s >> 19);
    w.U8(0x04 | ((s >> 11) & 0xF8) | ((s >> 12) & 0x03));
    w.U8(s >> 4);
    w.U8(0x04 | ((s & 0x0F) << 4));
    w.U8(0x01);
}

uint32_t ReadScr(const uint8_t* p) {
    uint64_t base = (uint64_t{p[0]} >> 3 & 7) << 30 | (uint64_t{p[0]} & 3) << 28 |
                    uint64_t{p[1]} << 20 | (uint64_t{p[2]} >> 3) << 15 |
                    (uint64_t{p[2]} & 3) << 13 | uint64_t{p[3]} << 5 | uint64_t{p[4]} >> 3;
    return static_cast<uint32_t>(base >> 1);
}

void WritePcr(uint8_t* p, uint32_t clock45k) {
    PutU32BE(p, clock45k);  // the top 32 of the 33 base bits; the lowest is 0
    // Bit 7 is the lowest base bit, 0 for a doubled clock; six reserved ones follow, and bit 0 is
    // the top of the nine-bit extension, also 0.
    PutU8(p + 4, 0x7E);
    PutU8(p + 5, 0x00);
}

// ---- stream types -------------------------------------------------------------------

bool StreamTypeForCodec(StreamCarrier carrier, StreamKind kind, uint32_t codec,
                        uint8_t* streamType) {
    // Answered before the search because the rows with codec 0 carry no kWrites and would end in
    // false. No codec is a success with type 0, while a failed lookup leaves *streamType
    // untouched.
    if (codec == 0) {  // VC_NONE, AC_NONE
        *streamType = 0;
        return true;
    }
    for (const StreamTypeEntry& e : kStreamTypes) {
        if (e.kind == kind && e.codec == codec && CarrierDoes(carrier, e, kWrites)) {
            *streamType = e.streamType;
            return true;
        }
    }
    return false;
}

uint32_t CodecForStreamType(StreamCarrier carrier, StreamKind kind, uint32_t streamType) {
    for (const StreamTypeEntry& e : kStreamTypes) {
        // The kReadsCodec test passes over rows that exist only for writing. In a program stream
        // 0x1011 is written as 0x92, but 0x92 reads back as AC_G722, so the round trip does not
        // keep every codec.
        if (e.kind == kind && e.streamType == streamType && CarrierDoes(carrier, e, kReadsCodec)) {
            return e.codec;
        }
    }
    return 0;
}

StreamKind StreamKindOf(StreamCarrier carrier, uint32_t streamType) {
    for (const StreamTypeEntry& e : kStreamTypes) {
        // The kind comes from the first row this carrier takes, so 0x98 is audio in a program
        // stream and kNone in a transport stream.
        if (e.streamType == streamType && CarrierDoes(carrier, e, kTakes)) return e.kind;
    }
    return StreamKind::kNone;
}

// ---- device coding frames -------------------------------------------------------------

DeviceFrameKind DeviceFrameKindOf(const uint8_t* data, size_t length) {
    if (length < 2) return DeviceFrameKind::kNone;
    switch (GetU16LE(data)) {
        case 0x1003: return DeviceFrameKind::kI;
        case 0x1004: return DeviceFrameKind::kP;
        case 0x1005: return DeviceFrameKind::kB;
        default: return DeviceFrameKind::kNone;
    }
}

}  // namespace muxora
