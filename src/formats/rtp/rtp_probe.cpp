// What the muxora tool needs of the RTP family. Files of RTP packets are
// framed as in RFC 4571: every packet preceded by its length as a 16-bit
// big-endian number. Such a file begins with the packer's 40-byte header
// record, framed like a packet, unless it was written plain. The packer
// writes no file: the tool writes the records after their lengths.

#include <cstring>

#include "core/byte_io.h"
#include "core/media_header.h"
#include "core/stage_factories.h"
#include "formats/rtp/rtp_structures.h"

namespace muxora {

namespace {

constexpr uint32_t kFrameLengthSize = 2;
constexpr uint32_t kMinPacket = 12;
constexpr int kPacketsLookedAt = 64;

struct PayloadCodec {
    uint8_t payloadType;
    uint16_t videoCodec;
    uint16_t audioCodec;
};
// What each payload type the packer writes carries; 96 is H.264 unless its
// payloads begin with an MPEG-4 start code.
constexpr PayloadCodec kPayloadCodecs[] = {
    {96, VC_H264, AC_NONE},    {26, VC_MJPEG, AC_NONE},   {32, VC_MPEG2, AC_NONE},
    {113, VC_DEVICE, AC_NONE}, {0, VC_NONE, AC_G711U},    {8, VC_NONE, AC_G711A},
    {14, VC_NONE, AC_MPEG},    {98, VC_NONE, AC_G722},    {102, VC_NONE, 0x7262},
    {103, VC_NONE, 0x7260},    {104, VC_NONE, AC_AAC},
};

void NoteCodec(const uint8_t* packet, uint32_t length, MediaInfoHeader* header) {
    uint32_t pt = packet[1] & 0x7F;
    for (const PayloadCodec& c : kPayloadCodecs) {
        if (c.payloadType != pt) continue;
        if (c.videoCodec != VC_NONE && header->videoCodec == VC_NONE) {
            uint32_t start = kMinPacket + 4 * (packet[0] & 0x0F);
            bool mpeg4 = pt == 96 && length >= start + 4 &&
                         GetU24BE(packet + start) == 1 && packet[start + 3] >= 0x20;
            header->videoCodec = static_cast<uint16_t>(mpeg4 ? VC_MPEG4 : c.videoCodec);
        }
        if (c.audioCodec != AC_NONE && header->audioCodec == AC_NONE) {
            header->audioCodec = c.audioCodec;
            header->audioChannels = 1;
            header->audioBitsPerSample = 16;
            header->audioSampleRate = 8000;  // the clock the packer gives these payloads
        }
    }
}

// Recognises a framed file; the source header is the framed header record
// or, without one, the codecs the payload types and payloads show.
bool SniffRtpFile(const uint8_t* data, size_t size, SniffResult* out) {
    size_t pos = 0;
    bool withHeader = size >= kFrameLengthSize + MUXORA_HEADER_SIZE &&
                      GetU16BE(data) == MUXORA_HEADER_SIZE &&
                      HasMagic(data + kFrameLengthSize, kMagicMediaInfo);
    MediaInfoHeader header = NewMediaInfoHeader();
    if (withHeader) {
        std::memcpy(&header, data + kFrameLengthSize, MUXORA_HEADER_SIZE);
        pos = kFrameLengthSize + MUXORA_HEADER_SIZE;
    }
    int packets = 0;
    while (pos + kFrameLengthSize <= size && packets < kPacketsLookedAt) {
        uint32_t length = GetU16BE(data + pos);
        const uint8_t* packet = data + pos + kFrameLengthSize;
        if (length < kMinPacket) return false;
        if (pos + kFrameLengthSize + length > size) break;  // cut off by the sniffed part
        if ((packet[0] & 0xC0) != 0x80) return false;       // RTP version 2
        if (!withHeader) NoteCodec(packet, length, &header);
        ++packets;
        pos += kFrameLengthSize + length;
    }
    if (packets == 0 || (!withHeader && packets < 2 && pos < size)) return false;
    // A writer may put seconds of audio before the first picture: the rest
    // of the sniffed part tells the video coding.
    while (!withHeader && header.videoCodec == VC_NONE && pos + kFrameLengthSize <= size) {
        uint32_t length = GetU16BE(data + pos);
        const uint8_t* packet = data + pos + kFrameLengthSize;
        if (length < kMinPacket || pos + kFrameLengthSize + length > size || (packet[0] & 0xC0) != 0x80) {
            break;
        }
        NoteCodec(packet, length, &header);
        pos += kFrameLengthSize + length;
    }
    header.systemFormat = SF_RTP;
    out->header = header;
    out->streamOffset = withHeader ? kFrameLengthSize + MUXORA_HEADER_SIZE : 0;
    return true;
}

uint32_t WriteFrameLength(uint32_t length, uint8_t (&prefix)[kMaxRecordPrefix]) {
    PutU16BE(prefix, length);
    return kFrameLengthSize;
}

// Whether a length and the packet's first byte can begin a framed RTP
// packet as the packer writes them (RFC 4571; RFC 3550, 5.1: version 2;
// no packet beyond the packer's capacity).
bool BeginsFramedPacket(const uint8_t* data, size_t size) {
    if (size < kFrameLengthSize) return true;  // not told yet
    const uint32_t length = GetU16BE(data);
    if (length < kMinPacket || length > kRtpPacketCapacity) return false;
    return size <= kFrameLengthSize || (data[kFrameLengthSize] & 0xC0) == 0x80;
}

// Whether the packets framed from `data` on, as many as are at hand up to
// `chain`, each begin where the one before ends.
bool FramingHolds(const uint8_t* data, size_t size, int chain) {
    size_t at = 0;
    for (int k = 0; k < chain && at + kFrameLengthSize + 1 <= size; ++k) {
        if (!BeginsFramedPacket(data + at, size - at)) return false;
        at += kFrameLengthSize + GetU16BE(data + at);
    }
    return true;
}

// Whether an RTP packet (version 2) begins behind the length at `data`,
// whatever that length says.
bool PacketFollows(const uint8_t* data, size_t size) {
    return size <= kFrameLengthSize || (data[kFrameLengthSize] & 0xC0) == 0x80;
}

// One framed packet: its 16-bit length, then the packet. A damaged length
// shows by the packet after it, which must begin where the length says;
// where it does not, one byte is passed over and the cut tried again from
// there, so that the damage costs its own packet only (the packet before
// it, whose next packet begins where it says, is kept). Found again after
// damage, a packet is taken only where the framing of the next
// kChainAfterDamage packets holds too, so that bytes inside the damaged
// packet are not taken for one.
constexpr int kChainAfterDamage = 4;
bool CutFramedPacket(const uint8_t* data, size_t size, UnitCut* cut) {
    if (size < kFrameLengthSize) return false;
    const uint32_t length = GetU16BE(data);
    const size_t span = kFrameLengthSize + length;
    const bool fits = size >= span;
    const size_t nextHead = kFrameLengthSize + 1;  // the next packet's length and first byte
    bool plausible = BeginsFramedPacket(data, size);
    if (plausible && fits) {
        plausible = cut->passingOver ? FramingHolds(data, size, kChainAfterDamage)
                                     : PacketFollows(data + span, size - span);
    }
    if (plausible && !fits && !cut->atEnd) return false;  // the rest of it is still to come
    if (plausible && fits && size < span + nextHead && !cut->atEnd && size != span) return false;
    if (!plausible || !fits) {
        cut->offset = 0;
        cut->length = 0;
        cut->span = 1;
        cut->passingOver = true;
        return true;
    }
    cut->passingOver = false;
    cut->offset = kFrameLengthSize;
    cut->length = length;
    cut->span = span;
    return true;
}

// The video codings the packer has a payload format for.
bool CarriesVideo(uint32_t videoCodec) {
    return videoCodec == VC_NONE || videoCodec == VC_H264 || videoCodec == VC_DEVICE ||
           videoCodec == VC_MPEG4;
}

// One record per packet. A frame ends with the marker bit; the two
// descriptor packets (payload type 112) go before each I frame. Audio is one
// packet per frame, on its own clock, so only video times are taken. RTP
// marks I frames only: P and B frames are counted together.
class RtpFrameCounter final : public FrameCounter {
public:
    RtpFrameCounter() : FrameCounter(kVideoClockRate, /*splitsPB=*/false) {}

    void Record(const OutputData& record) override {
        RtpPacketView v;
        if (ReadRtpHeader(record.pData, record.dataLength, &v) != ReadResult::kOk) return;
        if (record.dataType == OUTPUT_AUDIO) ++counts_.audio;
        if (!v.marker) return;
        if (record.dataType == OUTPUT_PRIVATE) ++counts_.privateFrames;
        if (record.dataType != OUTPUT_VIDEO) return;
        if (v.payloadType == kDescriptorPayloadType) {
            iFramePending_ = true;
            return;
        }
        ++(iFramePending_ ? counts_.i : counts_.predicted);
        iFramePending_ = false;
        counts_.Time(v.timeStamp);
    }

private:
    static constexpr uint32_t kVideoClockRate = 90000;
    static constexpr uint32_t kDescriptorPayloadType = 112;
    bool iFramePending_ = false;  // descriptor packets came, the I frame follows
};

// RFC 3550, 5.1: the sequence number of a packet. The packer numbers each
// payload type of its one SSRC on its own, so a numbering is both.
bool PacketOrder(const uint8_t* packet, size_t size, uint64_t* numbering, uint16_t* sequence) {
    if (size < kMinPacket || (packet[0] & 0xC0) != 0x80) return false;
    *sequence = static_cast<uint16_t>(GetU16BE(packet + 2));
    *numbering = uint64_t{GetU32BE(packet + 8)} << 7 | (packet[1] & 0x7F);
    return true;
}

}  // namespace

namespace {

// The audio codings an RTP payload type of ours is defined for.
bool RtpCarriesAudio(uint32_t audioCodec) { return FindRtpAudioPayload(audioCodec) != nullptr; }

}  // namespace

const FamilyProbe kRtpProbe = {"rtp", SF_RTP, SniffRtpFile, nullptr, /*fileMode=*/false,
                               CutFramedPacket, ".rtp", /*hasHeader=*/true, WriteFrameLength,
                               NewFrameCounter<RtpFrameCounter>, RtpCarriesAudio, /*fileOnly=*/false,
                               CarriesVideo, /*cutName=*/nullptr, PacketOrder, /*refusedFrameTypes=*/0,
                               /*handsOnPrivate=*/true};

}  // namespace muxora
