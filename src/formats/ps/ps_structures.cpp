/*
 * Builds and parses the headers of a program stream: pack header, system header, stream map and
 * PES header. The writers append to the caller's ByteWriter; in the stream map, lengths not known
 * beforehand go out as zero and are patched once their content is written. The readers take a
 * pointer and the bytes available and answer kNeedMore, kResync or kOk. No state is kept between
 * calls except what the caller passes in, such as the map's descriptor version, which one
 * descriptor sets and a later one depends on.
 */
#include "formats/ps/ps_structures.h"

#include "codec/start_code.h"

namespace muxora::ps {

namespace {

// The interval in 90 kHz ticks; 0 for a negative one, all ones beyond 16 s.
uint32_t IntervalTicks(float frameIntervalMs) {
    double ticks = static_cast<double>(frameIntervalMs) * 90.0;
    // Negated so that NaN, for which every ordered comparison is false, also ends here.
    if (!(ticks >= 0.0)) return 0;  // negative or not a number
    // The cast cuts off fractions, so values just below the maximum plus one still give the
    // maximum; 40 ms gives 3600.
    if (ticks >= kMaxFrameInterval90k + 1.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(ticks);
}

// The basic descriptor is the device time descriptor; its low bits carry
// the PES scrambling mark.
void WriteBasicDescriptor(ByteWriter& w, const FrameInfo& f) {
    WriteDeviceTimeDescriptor(w, DeviceTimeOf(f, f.scrambling & 3));
}

void WriteVideoEntryDescriptor(ByteWriter& w, const MapContent& c) {
    const FrameInfo& f = *c.frame;
    const uint32_t interval = IntervalTicks(f.frameInterval);
    WriteVideoDescriptor(w, VideoDescriptorOf(f, c.descriptorVersion, c.videoAttribute, interval),
                         kStreamMapVideoForm);
}

void WriteAudioEntryDescriptor(ByteWriter& w, const MapContent& c) {
    WriteAudioDescriptor(w, AudioDescriptor{c.audioChannels, c.audioSampleRate, c.audioBitRate});
}

// Writes a 16-bit length at `at` counting the bytes from just after it to
// the writer's end.
void PatchLength(ByteWriter& w, size_t at) {
    // With `at` 10 and the end at 30 this writes 18: the two length bytes do not count themselves.
    if (w.ok()) PutU16BE(w.data() + at, static_cast<uint32_t>(w.size() - at - 2));
}

// One elementary stream entry; none for stream type 0. Audio-only maps
// carry no descriptors.
void WriteStreamEntry(ByteWriter& w, uint8_t type, uint8_t streamId, const MapContent& c,
                      void (*writeDescriptor)(ByteWriter&, const MapContent&)) {
    if (type == 0) return;
    w.U8(type);
    w.U8(streamId);
    size_t esInfo = w.size();
    w.U16BE(0);
    if (!c.audioOnly) writeDescriptor(w, c);
    PatchLength(w, esInfo);
}

void ReadBasicDescriptor(ByteReader body, StreamMapInfo* info, uint32_t* version) {
    // A body too short for the fixed fields leaves `info` and the version as they were.
    if (body.remaining() < kDeviceTimeBodyFields) return;
    const DeviceTimeDescriptor d = ReadDeviceTimeBody(body.Take(kDeviceTimeBodyFields));
    info->companyMark = d.companyMark;
    CheckCompanyMark(info->companyMark);
    info->descriptorVersion = d.descriptorVersion;
    *version = info->descriptorVersion;
    info->time = {d.year, d.month, d.day, d.hour, d.minute, d.second, d.millisecond};
    info->privateByte = d.privateByte;
}

void ReadMarkDescriptor(ByteReader body) {
    if (body.remaining() >= 2) CheckCompanyMark(body.U16BE());
}

void ReadVideoEntryDescriptor(ByteReader body, StreamMapInfo* info, uint32_t version) {
    VideoDescriptor v;
    if (!ReadVideoDescriptorBody(body, &v)) return;
    info->width = v.width;
    info->height = v.height;
    info->interlaced = v.interlaced;
    info->bFrameCount = v.bFrameCount;
    info->videoAttribute = version > 1 ? v.attribute : 1;
    info->frameIntervalTicks = FrameIntervalOrDefault(v.frameInterval);
    // A video descriptor cancels an earlier crop, so a crop descriptor takes effect only when it
    // follows the video descriptor.
    info->cropPresent = false;
    info->cropWidth = 0;
    info->cropHeight = 0;
}

void ReadAudioEntryDescriptor(ByteReader body, StreamMapInfo* info) {
    AudioDescriptor a;
    if (!ReadAudioDescriptorBody(body, &a)) return;
    info->audioPresent = true;
    info->audioChannels = a.channels;
    info->audioSampleRate = a.sampleRate;
    info->audioBitRate = a.bitRate;
}

void ReadCropEntryDescriptor(ByteReader body, StreamMapInfo* info) {
    CropDescriptor c;
    if (!ReadCropDescriptorBody(body, &c)) return;
    info->cropPresent = true;
    // Zero or an oversized value selects the full picture width: with a width of 1920, both 0 and
    // 2000 give 1920, while 1280 stays. The height works alike.
    info->cropWidth = (c.width == 0 || c.width > info->width) ? info->width : c.width;
    info->cropHeight = (c.height == 0 || c.height > info->height) ? info->height : c.height;
}

// Walks tag-length-body descriptors; one that does not fit ends the walk.
void ReadDescriptors(ByteReader r, StreamMapInfo* info, uint32_t* version) {
    while (r.remaining() >= 2) {
        uint32_t tag = r.U8();
        uint32_t length = r.U8();
        if (length > r.remaining()) return;
        ByteReader body = r.Sub(length);
        // Set by the tag alone, even when the body is too short to be used.
        if (tag >= kTagDeviceTime && tag <= kTagCrop) info->deviceDescriptors = true;
        switch (tag) {
            case kTagDeviceTime: ReadBasicDescriptor(body, info, version); break;
            case kTagCompanyMark: ReadMarkDescriptor(body); break;
            // Uses the version as it stands now, so a basic descriptor has to come earlier to
            // decide how the attribute is read.
            case kTagVideo: ReadVideoEntryDescriptor(body, info, *version); break;
            case kTagAudio: ReadAudioEntryDescriptor(body, info); break;
            case kTagCrop: ReadCropEntryDescriptor(body, info); break;
            default: break;
        }
    }
}

}  // namespace

uint8_t VideoStreamType(uint32_t videoCodec) {
    uint8_t type = 0;
    StreamTypeForCodec(StreamCarrier::kProgramStream, StreamKind::kVideo, videoCodec, &type);
    return type;
}
uint8_t AudioStreamType(uint32_t audioCodec) {
    uint8_t type = 0;
    StreamTypeForCodec(StreamCarrier::kProgramStream, StreamKind::kAudio, audioCodec, &type);
    return type;
}

uint32_t VideoCodecForStreamType(uint8_t streamType) {
    return CodecForStreamType(StreamCarrier::kProgramStream, StreamKind::kVideo, streamType);
}
uint32_t AudioCodecForStreamType(uint8_t streamType) {
    return CodecForStreamType(StreamCarrier::kProgramStream, StreamKind::kAudio, streamType);
}

StreamKind ClassifyStreamType(uint8_t streamType) {
    return StreamKindOf(StreamCarrier::kProgramStream, streamType);
}

void WritePackHeader(ByteWriter& w, uint32_t scr45k, uint32_t frameNumber) {
    w.U32BE(0x000001BA);
    WriteScr(w, scr45k);
    // The 22-bit rate is split into 8, 8 and 6 bits, with two marker bits at the end: 16001 gives
    // 00 FA 07.
    w.U8(kMuxRate >> 14);
    w.U8(kMuxRate >> 6);
    w.U8(((kMuxRate & 0x3F) << 2) | 3);
    w.U8(0xFE);  // reserved bits, pack_stuffing_length 6
    // Two plain stuffing bytes put the number at offset 16, where ReadPackHeader fetches it.
    w.U16BE(0xFFFF);
    w.U32BE(frameNumber);
    // 300 is written 00 00 01 2C and gets both packets, 38 bytes in all; 1 is written 00 00 00 01
    // and gets only the empty one, 26 bytes.
    if ((frameNumber >> 8) == 0x000001) {
        w.U32BE(0x00000100 | kPaddingStreamId);
        w.U16BE(6);
        w.Fill(0xFF, 6);
    }
    if ((frameNumber & 0xFFFFFF) == 0x000001 || (frameNumber >> 8) == 0x000001) {
        w.U32BE(0x00000100 | kPaddingStreamId);
        w.U16BE(0);
    }
}

ReadResult ReadPackHeader(const uint8_t* p, size_t avail, PackHeader* out) {
    if (avail < 12) return ReadResult::kNeedMore;
    // The mask keeps the four leading bits 0010 and the marker bit, and leaves out the three SCR
    // bits between them.
    if ((p[4] & 0xF1) == 0x21) {
        // ISO/IEC 11172-1 pack: SCR and mux rate in 8 bytes, no stuffing.
        out->length = 12;
        out->hasFrameNumber = false;
        return ReadResult::kOk;
    }
    if (avail < 14) return ReadResult::kNeedMore;
    if ((p[4] & 0xC0) != 0x40) return ReadResult::kResync;
    // The low three bits count 0 to 7 stuffing bytes; the written 0xFE gives 6 and a length of 20.
    uint32_t length = 14 + (p[13] & 7);
    if (avail < length) return ReadResult::kNeedMore;
    out->length = length;
    // With any other length, frameNumber keeps the caller's value.
    out->hasFrameNumber = length == kPackHeaderSize;
    if (out->hasFrameNumber) out->frameNumber = GetU32BE(p + 16);
    return ReadResult::kOk;
}

void WriteSystemHeader(ByteWriter& w) {
    w.U32BE(0x000001BB);
    w.U16BE(kSystemHeaderSize - 6);
    // The rate again, now as 7, 8 and 7 bits between two marker bits: 16001 gives 80 7D 03.
    w.U8(0x80 | (kMuxRate >> 15));
    w.U8(kMuxRate >> 7);
    w.U8(((kMuxRate & 0x7F) << 1) | 1);
    w.U8(0x04);  // audio_bound 1
    w.U8(0xE1);  // audio and video locked, video_bound 1
    w.U8(0x7F);
    // Three bytes a stream: the id, then two set bits, a scale bit and a 13-bit buffer size. E0 80
    // is 128 units of 1024 bytes, C0 08 is 8 units of 128 bytes. Another entry also changes
    // kSystemHeaderSize, from which the length above is derived.
    constexpr uint8_t kEntries[] = {0xE0, 0xE0, 0x80, 0xC0, 0xC0, 0x08,
                                    0xBD, 0xE0, 0x80, 0xBF, 0xE0, 0x80};
    w.Bytes(kEntries, sizeof kEntries);
}

void WriteProgramStreamMap(ByteWriter& w, const MapContent& c) {
    w.U32BE(0x000001BC);
    // Three lengths are left open here: the whole map, the program descriptors and the stream
    // entries. Each is patched right after the last byte it counts.
    size_t mapLength = w.size();
    w.U16BE(0);
    w.U8(0xE0);  // current_next_indicator, version 0
    w.U8(0xFF);
    size_t infoLength = w.size();
    w.U16BE(0);
    if (!c.audioOnly) {
        WriteBasicDescriptor(w, *c.frame);
        WriteCompanyMarkDescriptor(w);
    }
    PatchLength(w, infoLength);
    size_t esMapLength = w.size();
    w.U16BE(0);
    WriteStreamEntry(w, VideoStreamType(c.videoCodec), kVideoStreamId, c, WriteVideoEntryDescriptor);
    WriteStreamEntry(w, AudioStreamType(c.audioCodec), kAudioStreamId, c, WriteAudioEntryDescriptor);
    if (!c.audioOnly) {
        // Two entries without descriptors: type and stream id are the same byte, and the ES info
        // length is 0.
        w.U32BE(0xBDBD0000);
        w.U32BE(0xBFBF0000);
    }
    PatchLength(w, esMapLength);
    // Written after the entry length is patched and before the map length is, because only the map
    // length counts these four bytes.
    w.U32BE(0);  // CRC_32, not computed by this family
    PatchLength(w, mapLength);
}

ReadResult ReadProgramStreamMap(const uint8_t* p, size_t avail, StreamMapInfo* info,
                                uint32_t* descriptorVersion, uint32_t* length) {
    uint32_t total = LengthPrefixedUnitSize(p, avail);
    if (total == 0 || avail < total) return ReadResult::kNeedMore;
    // 16 is the smallest map: 6 bytes of start code and length, 2 of flags, two 2-byte lengths and
    // the 4-byte CRC.
    if (total > kMaxStreamMapSize || total < 16) return ReadResult::kResync;
    ByteReader r(p + 8, total - 8);
    uint32_t infoLength = r.U16BE();
    if (infoLength > total - 10) return ReadResult::kResync;
    ReadDescriptors(r.Sub(infoLength), info, descriptorVersion);
    if (r.remaining() < 2) return ReadResult::kResync;
    uint32_t esMapLength = r.U16BE();
    if (esMapLength > r.remaining()) return ReadResult::kResync;
    // The entries run up to the CRC_32 (not checked).
    if (r.remaining() < 4) return ReadResult::kResync;
    ByteReader entries(r.cursor(), r.remaining() - 4);
    while (entries.remaining() > 0) {
        if (entries.remaining() < 4) return ReadResult::kResync;
        uint8_t type = static_cast<uint8_t>(entries.U8());
        entries.Skip(1);  // elementary_stream_id
        uint32_t esInfoLength = entries.U16BE();
        if (esInfoLength > entries.remaining()) return ReadResult::kResync;
        // When a kind occurs more than once, the last entry's type stays; the flags add up.
        switch (ClassifyStreamType(type)) {
            case StreamKind::kVideo: info->streamFlags |= 1; info->videoStreamType = type; break;
            case StreamKind::kAudio: info->streamFlags |= 2; info->audioStreamType = type; break;
            case StreamKind::kPrivate:
                info->streamFlags |= 4;
                info->privateStreamType = type;
                break;
            case StreamKind::kNone: break;
        }
        ReadDescriptors(entries.Sub(esInfoLength), info, descriptorVersion);
    }
    *length = total;
    return ReadResult::kOk;
}

void WritePesHeader(ByteWriter& w, const PesHeaderFields& f) {
    const bool hasDts = f.hasPts && f.hasDts;
    // Counts the bytes after the length byte itself: a PTS and 2 stuffing bytes give 14 - 9 + 2 =
    // 7.
    uint32_t headerData = PesFixedHeaderSize(f.hasPts, hasDts) - 9 + f.stuffing;
    w.U24BE(0x000001);
    w.U8(f.streamId);
    // The 3 stands for the two flag bytes and the header length byte. With 7 header bytes and a
    // payload of 1000 the field is 1010; the sum has to fit 16 bits.
    w.U16BE(3 + headerData + f.payloadLength);
    w.U8(0x80 | ((f.scrambling & 3) << 4) | (f.priority ? 0x08 : 0) | (f.alignment ? 0x04 : 0));
    w.U8(hasDts ? 0xC0 : f.hasPts ? 0x80 : 0x00);
    w.U8(headerData);
    if (hasDts) {
        WritePtsDts(w, f.clock45k, f.dts45k);
    } else if (f.hasPts) {
        WritePts(w, f.clock45k);
    }
    // The test keeps `stuffing - 1` from wrapping around at 0. Marks 0x03 turn the last byte into
    // 0xFC.
    if (f.stuffing > 0) {
        w.Fill(0xFF, f.stuffing - 1);
        w.U8(0xFF & ~f.clearedMarks);
    }
}

ReadResult ReadPesHeader(const uint8_t* p, size_t avail, PesHeader* out) {
    uint32_t total = LengthPrefixedUnitSize(p, avail);
    if (total == 0 || avail < total) return ReadResult::kNeedMore;
    if (total < 9 || (p[6] & 0x80) == 0) return ReadResult::kResync;
    uint32_t headerData = p[8];
    if (total < headerData + 9) return ReadResult::kResync;
    out->totalLength = total;
    out->payloadOffset = 9 + headerData;
    out->scrambling = (p[6] >> 4) & 3;
    out->priority = (p[6] & 0x08) != 0;
    out->hasPts = p[7] > 63;
    if (out->hasPts) {
        if (headerData < kPtsSize) return ReadResult::kResync;
        out->clock45k = ReadPts(p + 9);
        // A DTS that is announced but does not fit the header data is passed over, and the PTS
        // stands in for it.
        out->hasDts = p[7] >= 0xC0 && headerData >= 2 * kPtsSize;
        out->dts45k = out->hasDts ? ReadPts(p + 9 + kPtsSize) : out->clock45k;
    }
    // The last header byte, inverted so that cleared marks read as ones: 0xFC gives piece start
    // and piece end. It holds marks only in headers that PesCarriesFrameMarks accepts; elsewhere
    // it may be part of a time stamp.
    uint8_t flags = static_cast<uint8_t>(~p[8 + headerData]);
    out->startsFrame = (flags & kMarkPieceStart) != 0;
    out->endsFrame = (flags & kMarkPieceEnd) != 0;
    out->lastOfFrame = (flags & kMarkFrameEnd) != 0;
    return ReadResult::kOk;
}

bool PesCarriesFrameMarks(const uint8_t* p, size_t avail) {
    if (avail < 9) return true;
    if ((p[6] & 0xC0) != 0x80 || (p[7] & 0x3F) != 0) return false;
    const uint32_t timeFields = (p[7] >> 6) == 2 ? 5 : (p[7] >> 6) == 3 ? 10 : 0;
    // The smallest header WritePesHeader makes with a PTS and the default stuffing just passes: 7
    // >= 5 + 2.
    return p[8] >= timeFields + 2;
}

ReadResult ReadForeignPesHeader(const uint8_t* p, size_t avail, PesHeader* out) {
    uint32_t total = LengthPrefixedUnitSize(p, avail);
    if (total == 0 || avail < total) return ReadResult::kNeedMore;
    if (total >= 9 && (p[6] & 0xC0) == 0x80) {
        if (total < 9u + p[8]) return ReadResult::kResync;
        out->totalLength = total;
        out->payloadOffset = 9 + p[8];
        // A PTS flag without room for the five bytes counts as no PTS here, where ReadPesHeader
        // asks for a resync.
        out->hasPts = p[7] > 63 && p[8] >= 5;
        if (out->hasPts) out->clock45k = ReadPts(p + 9);
        return ReadResult::kOk;
    }
    // ISO/IEC 11172-1, 2.4.3.3: stuffing, STD buffer, then PTS, PTS and DTS,
    // or the byte 0x0F.
    uint32_t at = 6;
    while (at < total && p[at] == 0xFF && at < 6 + 16) ++at;
    // Leading bits 01 mark the two-byte STD buffer field, which is skipped.
    if (at + 2 <= total && (p[at] & 0xC0) == 0x40) at += 2;
    if (at >= total) return ReadResult::kResync;
    out->hasPts = false;
    if ((p[at] & 0xE0) == 0x20) {
        // Leading bits 0010 mean a PTS alone, 0011 a PTS and a DTS. The DTS is stepped over but
        // not handed on.
        uint32_t size = (p[at] & 0x10) ? 10 : 5;
        if (at + size > total) return ReadResult::kResync;
        out->hasPts = true;
        out->clock45k = ReadPts(p + at);
        at += size;
    } else if (p[at] == 0x0F) {
        ++at;
    } else {
        return ReadResult::kResync;
    }
    out->totalLength = total;
    out->payloadOffset = at;
    return ReadResult::kOk;
}

uint32_t VideoCodecOfElementaryStream(const uint8_t* data, size_t length) {
    ptrdiff_t found = FindStartCode3(data, length);
    if (found < 0) return VC_NONE;
    const uint8_t code = data[found + 3];
    if (code == 0xB3 || code == 0xB8 || code == 0x00) return VC_MPEG2;  // or MPEG-1
    if (code == 0xB0 || code == 0xB5 || code == 0xB6 || (code >= 0x20 && code <= 0x2F)) {
        return VC_MPEG4;
    }
    const uint32_t nalType = code & 0x1F;
    // The top bit of a NAL header must be 0. 0x67, for example, is type 7, a sequence parameter
    // set; data partitions, types 2 to 4, are not accepted.
    if ((code & 0x80) == 0 && (nalType == 1 || (nalType >= 5 && nalType <= 9))) return VC_H264;
    return VC_NONE;
}

}  // namespace muxora::ps
