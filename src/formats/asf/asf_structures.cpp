/*
 * Converts between the structures of the header and the bytes of an ASF file. WriteHeaderBlock
 * nests the object writers inside one Header Object and puts the Data Object header behind it; on
 * the way back ReadHeaderObjectHead comes first and ReadHeaderObjects then walks the body.
 * ReadDataPacket decodes the packet's flags, and ReadPayload uses them to hand payloads to the
 * sink. Readers fill their output while they read and check the reader's state afterwards, so
 * after a false result the output may be partly filled.
 */
#include "formats/asf/asf_structures.h"

#include "ZTLMuxora.h"

namespace muxora::asf {
namespace {

// The widths a 2-bit length type gives a field: none, byte, word, dword.
uint32_t ReadSizedField(ByteReader& in, uint32_t lengthType) {
    // The mask lets callers pass the flags shifted but not cut to two bits. Type 0 consumes no
    // bytes and yields 0.
    switch (lengthType & 3u) {
        case 1: return in.U8();
        case 2: return in.U16LE();
        case 3: return in.U32LE();
        default: return 0;
    }
}

// Encoded width and height, reserved flags, format data size.
constexpr uint32_t kVideoInfoSize = 11;
// The sum of what WriteAudioSpread puts out: 1 + 2 + 2 + 2 + 1. WriteStreamProperties announces
// this length before the data, so the two must change together.
constexpr uint32_t kAudioSpreadSize = 8;

// Stream Properties fields behind the object header: stream type, error
// correction type, time offset, the two lengths, flags, reserved.
constexpr uint32_t kStreamPropertiesFixed = 54;

void WriteAudioSpread(ByteWriter& out, const StreamProperties& s) {
    out.U8(s.spreadSpan);
    out.U16LE(s.virtualPacketLength);
    out.U16LE(s.virtualChunkLength);
    out.U16LE(1);  // silence data length
    out.U8(0);     // silence data
}

// The first four fields make up kVideoInfoSize: 4 + 4 + 1 + 2 = 11 bytes. The bitmap header
// follows directly and is counted in the format size.
void WriteVideoInfo(ByteWriter& out, const StreamProperties& s) {
    out.U32LE(s.width);
    out.U32LE(s.height);
    out.U8(2);  // reserved flags
    out.U16LE(kBitmapInfoHeaderSize);
    BitmapInfoHeader bitmap;
    bitmap.width = static_cast<int32_t>(s.width);
    bitmap.height = static_cast<int32_t>(s.height);
    bitmap.bitCount = 24;
    bitmap.compression = s.compression;
    WriteBitmapInfoHeader(out, bitmap);
}

// Width and height are kept even when the format data is cut short or under 20 bytes; compression
// then stays as it was.
void ReadVideoInfo(ByteReader& in, StreamProperties* s) {
    s->width = in.U32LE();
    s->height = in.U32LE();
    in.Skip(1);
    uint32_t formatSize = in.U16LE();
    ByteReader bitmap = in.Sub(formatSize);
    if (!bitmap.ok() || formatSize < 20) return;
    bitmap.Skip(16);  // size, width, height, planes, bit count
    s->compression = bitmap.U32LE();
    if (formatSize <= kBitmapInfoHeaderSize) return;
    // 20 bytes are used up by now, so this moves to the end of the bitmap header. What remains of
    // formatSize is the codec's configuration: 35 bytes when formatSize is 75.
    bitmap.Skip(kBitmapInfoHeaderSize - 20);
    s->codecDataLength = static_cast<uint32_t>(bitmap.remaining());
    s->codecData = bitmap.Take(s->codecDataLength);
}

}  // namespace

void WriteFileProperties(ByteWriter& out, const FileProperties& p) {
    size_t start = BeginObject(out, kFilePropertiesObject);
    out.Fill(0, 16);  // file ID
    out.U64LE(p.fileSize);
    out.U64LE(p.creationDate);
    out.U64LE(p.dataPackets);
    out.U64LE(p.playDuration);
    out.U64LE(p.sendDuration);
    out.U64LE(p.prerollMs);
    out.U32LE(p.flags);
    out.U32LE(p.minPacketSize);
    out.U32LE(p.maxPacketSize);
    out.U32LE(p.maxBitrate);
    EndObject(out, start);
}

// Fails when the body is shorter than the 80 bytes of fixed fields; bytes behind them are ignored.
bool ReadFileProperties(ByteReader body, FileProperties* p) {
    body.Skip(16);
    p->fileSize = body.U64LE();
    p->creationDate = body.U64LE();
    p->dataPackets = body.U64LE();
    p->playDuration = body.U64LE();
    p->sendDuration = body.U64LE();
    p->prerollMs = body.U64LE();
    p->flags = body.U32LE();
    p->minPacketSize = body.U32LE();
    p->maxPacketSize = body.U32LE();
    p->maxBitrate = body.U32LE();
    return body.ok();
}

void WriteEmptyHeaderExtension(ByteWriter& out) {
    size_t start = BeginObject(out, kHeaderExtensionObject);
    WriteGuid(out, kReserved1);
    out.U16LE(6);  // reserved field 2
    out.U32LE(0);  // header extension data size
    EndObject(out, start);
}

// A kind other than audio is written as video, so the caller must not pass STREAM_OTHER.
void WriteStreamProperties(ByteWriter& out, const StreamProperties& s) {
    bool audio = s.kind == STREAM_AUDIO;
    size_t start = BeginObject(out, kStreamPropertiesObject);
    WriteGuid(out, audio ? kAudioMedia : kVideoMedia);
    WriteGuid(out, audio ? kAudioSpread : kNoErrorCorrection);
    out.U64LE(0);  // time offset
    // The size field and WriteWaveFormat must see the same format, so both use this copy with
    // extended set.
    WaveFormat wave = s.wave;
    wave.extended = true;  // WAVEFORMATEX
    out.U32LE(audio ? WaveFormatSize(wave) : kVideoInfoSize + kBitmapInfoHeaderSize);
    out.U32LE(audio ? kAudioSpreadSize : 0);
    out.U16LE(s.streamNumber & 0x7Fu);
    out.U32LE(0);
    if (audio) {
        WriteWaveFormat(out, wave);
        WriteAudioSpread(out, s);
    } else {
        WriteVideoInfo(out, s);
    }
    EndObject(out, start);
}

bool ReadStreamProperties(ByteReader body, StreamProperties* s) {
    // The fixed part is 16 + 16 + 8 + 4 + 4 + 2 + 4 = 54 bytes. Checking it first makes the 16
    // bytes behind type certain to be there before they are compared.
    if (body.remaining() < kStreamPropertiesFixed) return false;
    const uint8_t* type = body.Take(16);
    s->kind = SameGuid(type, kAudioMedia)   ? STREAM_AUDIO
              : SameGuid(type, kVideoMedia) ? STREAM_VIDEO
                                            : STREAM_OTHER;
    body.Skip(16 + 8);  // error correction type, time offset
    uint32_t typeLength = body.U32LE();
    uint32_t correctionLength = body.U32LE();
    s->streamNumber = body.U16LE() & 0x7Fu;
    body.Skip(4);
    ByteReader typeData = body.Sub(typeLength);
    ByteReader correction = body.Sub(correctionLength);
    // Fails when either announced length runs past the object. Type data merely too short for its
    // kind is no failure: the stream keeps its number and kind, with the format fields at their
    // defaults.
    if (!body.ok()) return false;
    if (s->kind == STREAM_AUDIO && typeLength >= 16) {
        ReadWaveFormat(typeData, &s->wave);
        if (correctionLength >= 5) {
            s->spreadSpan = correction.U8();
            s->virtualPacketLength = correction.U16LE();
            s->virtualChunkLength = correction.U16LE();
        }
    } else if (s->kind == STREAM_VIDEO && typeLength >= kVideoInfoSize) {
        ReadVideoInfo(typeData, s);
    }
    return true;
}

uint32_t AudioStreamPropertiesSize(WaveFormat wave) {
    wave.extended = true;
    // The constant counts a WAVEFORMATEX without codec bytes, 18 of its 104. Replacing those by
    // the real size gives 126 for a format with 22 extra bytes.
    return kAudioStreamPropertiesSize - kWaveFormatSize - 2 + WaveFormatSize(wave);
}

uint32_t HeaderObjectSize(const HeaderBlock& block) {
    return kHeaderObjectSize + kFilePropertiesSize + kHeaderExtensionSize +
           (block.hasAudio ? AudioStreamPropertiesSize(block.audio.wave) : 0) +
           (block.hasVideo ? kVideoStreamPropertiesSize : 0);
}

void WriteHeaderBlock(ByteWriter& out, const HeaderBlock& block) {
    size_t start = BeginObject(out, kHeaderObject);
    // File Properties and Header Extension are always there; each bool adds 1, so a file with both
    // streams gets 4.
    out.U32LE(2u + block.hasAudio + block.hasVideo);  // objects inside
    out.U8(1);  // reserved 1
    out.U8(2);  // reserved 2
    WriteFileProperties(out, block.file);
    WriteEmptyHeaderExtension(out);
    if (block.hasAudio) WriteStreamProperties(out, block.audio);
    if (block.hasVideo) WriteStreamProperties(out, block.video);
    EndObject(out, start);
    // Written after EndObject, because the Data Object follows the Header Object and is not part
    // of its size.
    WriteDataObjectHeader(out, block.data);
}

bool ReadHeaderObjectHead(ByteReader& in, uint64_t* size) {
    Guid guid;
    if (!ReadObjectHeader(in, &guid, size) || !SameGuid(guid, kHeaderObject)) return false;
    in.Skip(6);  // object count, reserved bytes
    return in.ok() && *size >= kHeaderObjectSize;
}

bool ReadHeaderObjects(ByteReader body, HeaderBlock* block) {
    ObjectWalker walker(body);
    Object object;
    bool haveFile = false;
    while (walker.Next(&object)) {
        if (SameGuid(object.guid, kFilePropertiesObject)) {
            haveFile = ReadFileProperties(object.body, &block->file);
        } else if (SameGuid(object.guid, kStreamPropertiesObject)) {
            // A fresh structure per object keeps fields of one stream from showing up in the next.
            StreamProperties s;
            if (!ReadStreamProperties(object.body, &s) || s.streamNumber == 0) continue;
            if (s.kind == STREAM_AUDIO && !block->hasAudio) {
                block->audio = s;
                block->hasAudio = true;
            } else if (s.kind == STREAM_VIDEO && !block->hasVideo) {
                block->video = s;
                block->hasVideo = true;
            }
        }
    }
    return haveFile;
}

// BeginObject and EndObject are not used here: the size covers the packets that follow, so the
// caller has to supply it.
void WriteDataObjectHeader(ByteWriter& out, const DataObjectHeader& d) {
    WriteGuid(out, kDataObject);
    out.U64LE(d.size);
    out.Fill(0, 16);  // file ID
    out.U64LE(d.totalPackets);
    out.U16LE(0x0101);  // reserved
}

bool ReadDataObjectHeader(ByteReader& in, DataObjectHeader* d) {
    Guid guid;
    if (!ReadObjectHeader(in, &guid, &d->size) || !SameGuid(guid, kDataObject)) return false;
    in.Skip(16);
    d->totalPackets = in.U64LE();
    in.Skip(2);
    return in.ok();
}

// The packet must have room for 14 bytes. Padding length and duration have 16-bit fields, and a
// payload count above 63 would lose its upper bits.
void WritePacketHeader(uint8_t* packet, const PacketHeader& h) {
    ByteWriter out(packet, kPacketHeaderSize + 1);
    out.U8(0x82);  // error correction data present, 2 bytes
    out.U16LE(0);
    // ReadDataPacket takes this byte apart as 0x91 >> 5, >> 1 and >> 3, each cut to two bits: 0, 0
    // and 2, so no packet length, no sequence and a 16-bit padding length.
    out.U8(0x91);  // multiple payloads, 16-bit padding length
    // In ReadPayload 0x5D >> 4, >> 2 and >> 0 give the types 1, 3 and 1, matching the field widths
    // WritePayloadHeader uses.
    out.U8(0x5D);  // byte replicated length and object number, dword offset, byte stream
    out.U16LE(h.paddingLength);
    out.U32LE(h.sendTimeMs);
    out.U16LE(h.durationMs);
    out.U8(0x80u | (h.payloadCount & 0x3Fu));  // 16-bit payload lengths
}

// Puts out exactly kPayloadHeaderSize bytes: 1 + 1 + 4 + 1 + 4 + 4 + 2 = 17. The length must fit
// 16 bits.
void WritePayloadHeader(ByteWriter& out, const PayloadHeader& p) {
    out.U8((p.streamNumber & 0x7Fu) | (p.keyFrame ? kKeyFrameBit : 0u));
    out.U8(p.mediaObjectNumber & 0xFFu);
    out.U32LE(p.offset);
    out.U8(8);  // replicated data: media object size and presentation time
    out.U32LE(p.mediaObjectSize);
    out.U32LE(p.presentationMs);
    out.U16LE(p.length);
}

namespace {

struct PacketLayout {
    uint32_t propertyFlags = 0;
    uint32_t paddingLength = 0;
    bool multiplePayloads = false;
};

// The result tells whether the payload was well formed; *stop tells separately that the sink wants
// no more, which is not an error.
bool ReadPayload(ByteReader& in, const PacketLayout& layout, uint32_t payloadLengthType,
                 PayloadSink& sink, bool* stop) {
    uint32_t flags = layout.propertyFlags;
    Payload p;
    uint32_t streamByte = in.U8();
    p.streamNumber = streamByte & 0x7Fu;
    p.keyFrame = (streamByte & kKeyFrameBit) != 0;
    p.mediaObjectNumber = ReadSizedField(in, flags >> 4);
    p.offset = ReadSizedField(in, flags >> 2);
    uint32_t replicated = ReadSizedField(in, flags);
    // A replicated length of 1 marks a compressed payload. Its one replicated byte is the time
    // step between sub-payloads, and the offset field holds the first one's presentation time.
    bool compressed = replicated == 1;
    uint32_t presentationDelta = 0;
    if (compressed) {
        presentationDelta = in.U8();
    } else if (replicated >= 8) {
        p.mediaObjectSize = in.U32LE();
        p.presentationMs = in.U32LE();
        p.hasPresentation = true;
        in.Skip(replicated - 8);
    } else if (replicated != 0) {
        return false;
    }
    uint32_t length;
    if (layout.multiplePayloads) {
        length = ReadSizedField(in, payloadLengthType);
    } else {
        // A single payload has no length field: it takes the rest of the packet up to the padding.
        if (in.remaining() < layout.paddingLength) return false;
        length = static_cast<uint32_t>(in.remaining() - layout.paddingLength);
    }
    const uint8_t* data = in.Take(length);
    if (!in.ok()) return false;
    if (!compressed) {
        p.data = data;
        p.length = length;
        *stop = !sink.Take(p);
        return true;
    }
    // Sub-payloads: a length byte each, each a whole media object.
    ByteReader sub(data, length);
    Payload piece = p;
    piece.hasPresentation = true;
    for (uint32_t i = 0; sub.remaining() > 0 && !*stop; ++i) {
        piece.length = sub.U8();
        piece.data = sub.Take(piece.length);
        if (!sub.ok()) return false;
        // Numbers wrap as a one-byte field does: starting from 254, the pieces get 254, 255, 0.
        piece.mediaObjectNumber = (p.mediaObjectNumber + i) & 0xFFu;
        piece.offset = 0;
        piece.mediaObjectSize = piece.length;
        // With 5000 in the offset field and a delta of 40, the pieces are at 5000, 5040 and 5080
        // ms.
        piece.presentationMs = p.offset + i * presentationDelta;
        *stop = !sink.Take(piece);
    }
    return true;
}

}  // namespace

bool ReadDataPacket(const uint8_t* packet, size_t size, PayloadSink& sink) {
    ByteReader in(packet, size);
    uint32_t lengthFlags = in.U8();
    if (lengthFlags & 0x80u) {
        // Error correction flags: the data length in the low four bits.
        in.Skip(lengthFlags & 0x0Fu);
        lengthFlags = in.U8();
    }
    PacketLayout layout;
    layout.propertyFlags = in.U8();
    layout.multiplePayloads = (lengthFlags & 1u) != 0;
    uint32_t packetLength = ReadSizedField(in, lengthFlags >> 5);
    // Its value is not used, but it lies between packet length and padding length and has to be
    // read past.
    ReadSizedField(in, lengthFlags >> 1);  // sequence
    layout.paddingLength = ReadSizedField(in, lengthFlags >> 3);
    in.Skip(6);  // send time, duration
    if (!in.ok()) return false;
    // A packet shorter than the fixed size is padded to it.
    if (packetLength != 0 && packetLength < size) {
        // The unused tail is counted as padding: a packet length of 3000 in 3200 bytes turns a
        // padding of 10 into 210. A packet length of 0 means none was given, and the whole size
        // counts.
        size_t extra = size - packetLength;
        if (layout.paddingLength > UINT32_MAX - extra) return false;
        layout.paddingLength += static_cast<uint32_t>(extra);
    }
    uint32_t count = 1;
    uint32_t payloadLengthType = 0;
    if (layout.multiplePayloads) {
        uint32_t payloadFlags = in.U8();
        // A count of 0 hands on nothing and is still a well-formed packet.
        count = payloadFlags & 0x3Fu;
        payloadLengthType = payloadFlags >> 6;
    }
    bool stop = false;
    for (uint32_t i = 0; i < count && !stop; ++i) {
        if (!ReadPayload(in, layout, payloadLengthType, sink, &stop)) return false;
    }
    return in.ok();
}

void WriteSimpleIndex(ByteWriter& out, const IndexEntry* entries, uint32_t count,
                      uint32_t intervalMs, uint32_t maxPacketCount) {
    size_t start = BeginObject(out, kSimpleIndexObject);
    out.Fill(0, 16);  // file ID
    // The interval is stored in 100-ns units: 1000 ms become 10000000.
    out.U64LE(uint64_t{intervalMs} * kTicksPerMs);
    out.U32LE(maxPacketCount);
    out.U32LE(count);
    for (uint32_t i = 0; i < count; ++i) {
        out.U32LE(entries[i].packetNumber);
        out.U16LE(entries[i].packetCount);
    }
    EndObject(out, start);
}

bool ReadSimpleIndex(ByteReader body, SimpleIndex* index) {
    body.Skip(16);
    index->intervalTicks = body.U64LE();
    index->maxPacketCount = body.U32LE();
    index->count = body.U32LE();
    // Dividing the bytes left avoids a product that could overflow with a large count from the
    // file. With 60 bytes left, 10 entries pass and 11 are refused.
    if (!body.ok() || body.remaining() / kSimpleIndexEntrySize < index->count) return false;
    index->entries = body.Sub(size_t{index->count} * kSimpleIndexEntrySize);
    return true;
}

}  // namespace muxora::asf
