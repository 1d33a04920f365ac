#include "formats/ts/ts_packer.h"

#include <cmath>
#include <cstring>

#include "codec/h264_analysis.h"
#include "core/media_header.h"

namespace muxora {
namespace {

constexpr uint32_t kTsPayloadSize = kTsPacketSize - 4;

// A whole number of 45 kHz or 90 kHz ticks for a float interval in
// milliseconds; `fallback` when the product is no usable count.
uint32_t TicksFor(float intervalMs, double ticksPerMs, uint32_t limit, uint32_t fallback) {
    // Range is checked before the cast, which is undefined for a value uint32_t cannot hold;
    // isfinite also turns NaN away. The fraction is cut off, and `limit` itself already gives
    // `fallback`. At 90 ticks per ms, 40 ms gives 3600.
    const double ticks = static_cast<double>(intervalMs) * ticksPerMs;
    if (!std::isfinite(ticks) || ticks < 0.0 || ticks >= limit) return fallback;
    return static_cast<uint32_t>(ticks);
}


// The PES bytes of one packet come from the PES header first, then the frame.
void CopyPesBytes(uint8_t* dst, uint32_t n, const uint8_t*& header, uint32_t& headerLeft,
                  const uint8_t*& payload) {
    // The reference parameters move on with the copy, so the next call continues where this one
    // stopped. With 20 header bytes left and n = 184, 20 come from the header and 164 from the
    // frame.
    const uint32_t fromHeader = n < headerLeft ? n : headerLeft;
    if (fromHeader > 0) {
        std::memcpy(dst, header, fromHeader);
        header += fromHeader;
        headerLeft -= fromHeader;
    }
    if (n > fromHeader) {
        std::memcpy(dst + fromHeader, payload, n - fromHeader);
        payload += n - fromHeader;
    }
}

// An adaptation field that leaves `payload` bytes for the packet: its
// fields, then stuffing (the first stuffing byte 0xFE when `endMark`).
void WriteAdaptationField(uint8_t* p, uint32_t payload, const uint8_t* fields,
                          uint32_t fieldsSize, bool endMark) {
    // The length byte does not count itself, hence the 1. `payload` may be at most 183 -
    // fieldsSize, or the stuffing count below wraps: with one field byte, 182 gives a field length
    // of 1 and no stuffing.
    const uint32_t fieldLength = kTsPayloadSize - 1 - payload;
    PutU8(p, fieldLength);
    std::memcpy(p + 1, fields, fieldsSize);
    const uint32_t stuffing = fieldLength - fieldsSize;
    std::memset(p + 1 + fieldsSize, 0xFF, stuffing);
    if (endMark && stuffing > 0) p[1 + fieldsSize] = 0xFE;
}

// A tick count since the first frame (taken as signed) on the output
// clock, which runs kTsClockLead45k ahead.
uint32_t OnClock(uint32_t sinceFirst45k) {
    const int64_t at = int64_t{static_cast<int32_t>(sinceFirst45k)} + kTsClockLead45k;
    return at > 0 ? static_cast<uint32_t>(at) : 0;
}

}  // namespace

TsPacker::TsPacker() : PackerBase(kTsOutputBufferSize) { UseHeaderRecord(); }

TsPacker::~TsPacker() { Release(); }

uint32_t TsPacker::Init() {
    Release();
    params_ = TsMuxParams{};
    muxer_ = TsMuxer{};
    return PackerBase::Init();
}

uint32_t TsPacker::Release() {
    out_.file().Close();
    return PackerBase::Release();
}

uint32_t TsPacker::SetMediaInfo(const void* header, uint32_t packSize) {
    if (header == nullptr) return MUXORA_E_PARA;
    // Changes go to a copy, so a header refused below leaves `header_` and `params_` as they were.
    MediaInfoHeader copy = header_;
    if (HasMagic(header, kMagicMediaInfo)) {
        copy = ReadMediaInfoHeader(header);
    } else if (HasMagic(header, kMagicLegacyDevice) || HasMagic(header, kMagicLegacyMpeg4) ||
               HasMagic(header, kMagicLegacyMpeg4G711)) {
        TakeLegacyHeader(header, &copy);
    } else {
        return MUXORA_E_SUPPORT;
    }
    // Our own format in every header we send, whichever header we were given.
    copy.systemFormat = SF_TS;

    uint8_t videoType = 0;
    uint8_t audioType = 0;
    if (!VideoStreamTypeFor(copy.videoCodec, &videoType)) return MUXORA_E_SUPPORT;
    if (!AudioStreamTypeFor(copy.audioCodec, &audioType)) {
        // Audio without a stream type is left out: neither the PMT nor the
        // header announces it, and its frames are refused.
        copy.audioCodec = AC_NONE;
        copy.audioChannels = 0;
        copy.audioBitsPerSample = 0;
        copy.audioSampleRate = 0;
        copy.audioBitRate = 0;
        audioType = 0;
    }
    header_ = copy;
    // Starts from all three streams and takes away those without a stream type; the private stream
    // always stays.
    params_.streams = TsMuxParams::kVideo | TsMuxParams::kAudio | TsMuxParams::kPrivate;
    if (videoType == 0) params_.streams &= ~uint32_t{TsMuxParams::kVideo};
    if (audioType == 0) params_.streams &= ~uint32_t{TsMuxParams::kAudio};
    TsProgramMap& map = params_.map;
    map.version = muxer_.psiCounter;
    map.videoStreamType = videoType;
    map.audioStreamType = audioType;
    map.privateStream = true;
    map.video = TsVideoDescriptor{};
    map.audio.channelsMinus1 = copy.audioChannels - 1u;
    map.audio.sampleRate = copy.audioSampleRate;
    map.audio.bitRate = copy.audioBitRate;
    // Has to agree with the pcrDue choice in InputFrame: video frames carry the PCR, and audio
    // frames do so only when there is no video.
    map.pcrPid = videoType != 0 ? kTsVideoPid : audioType != 0 ? kTsAudioPid : kTsPrivatePid;
    params_.packSize = EffectivePackSize(packSize);
    return MUXORA_OK;
}

uint32_t TsPacker::OpenTargetFile(const char* path) {
    if (uint32_t rc = CreateTargetFile(path)) return rc;
    // Only noted here: the header is written by the next InputFrame, after the codec check that
    // may still change it.
    fileHeaderDue_ = true;
    state_ = STAGE_RUNNING;
    return MUXORA_OK;
}

uint32_t TsPacker::Stop() {
    // The result is kept and the state below reset even when this fails. `muxer_` is not reset, so
    // the continuity counters run on into the next output; Init is what restarts them.
    const uint32_t rc = StopOutput();
    firstFrame_ = true;
    times_.Reset();
    framesSinceStart_ = 0;
    fileHeaderDue_ = false;
    codecChecked_ = false;
    return rc;
}

uint32_t TsPacker::SetOutputCallback(OutputDataCallback callback, MUXORA_USER user) {
    if (callback == nullptr) return MUXORA_E_PARA;
    return PackerBase::SetOutputCallback(callback, user);
}

uint32_t TsPacker::RegisterOutputCallback(OutputDataCallback callback, MUXORA_USER user) {
    if (callback == nullptr) return MUXORA_E_PARA;
    return PackerBase::RegisterOutputCallback(callback, user);
}

// A switch waits for an I frame; without video it happens at the next frame.
uint32_t TsPacker::SwitchIfDue(uint32_t frameType) {
    if (!switch_.pending() || (frameType != FRAME_I && HasVideo())) return MUXORA_OK;
    return SwitchIfPending();
}

// Device streams whose frames carry start codes are H.264.
void TsPacker::CheckCodecOnce(const uint8_t* data, uint32_t length) {
    codecChecked_ = true;
    if (params_.map.videoStreamType != kStreamTypeDeviceVideo || length < 4) return;
    const bool startCode = GetU24BE(data) == 0x000001 || GetU32BE(data) == 0x00000001;
    if (!startCode) return;
    params_.map.videoStreamType = kStreamTypeH264;
    header_.videoCodec = VC_H264;
}

void TsPacker::TimeFrame(const FrameInfo& info, bool video, FrameTarget* target) {
    if (firstFrame_) {
        firstTimeStamp_ = info.timeStamp;
        firstFrame_ = false;
    }
    const PesTimes t = video ? times_.Video(info.timeStamp, info.frameInterval)
                             : times_.Other(info.timeStamp);
    // The clock starts a lead before the first frame: what shows before it
    // (audio placed by decode time, AAC priming, leading B pictures) keeps its
    // place; a frame earlier still is held at 0, never wrapped.
    const uint32_t base = Clock45k(firstTimeStamp_);
    target->pts45 = OnClock(t.pts45k - base);
    target->dts45 = OnClock(t.dts45k - base);
    target->pcr45 = OnClock(t.clock45k - base);
}

void TsPacker::TakeVideoDescriptor(const FrameInfo& info) {
    params_.map.video =
        VideoDescriptorOf(info, info.descriptorVersion, info.videoAttribute,
                          TicksFor(info.frameInterval, 90.0, 1u << 23, kDefaultFrameInterval90k));
}

void TsPacker::WriteProgramTables() {
    // Refreshed for each PMT, as the map still holds the version of its last use. The PAT goes
    // first because it names the PID of the PMT.
    params_.map.version = muxer_.psiCounter;
    WritePatPacket(out_.Reserve(kTsPacketSize), muxer_.psiCounter, muxer_.psiCounter);
    WritePmtPacket(out_.Reserve(kTsPacketSize), muxer_.psiCounter, params_.map);
}

uint32_t TsPacker::InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) {
    if (info == nullptr || (data == nullptr && length > 0)) return MUXORA_E_PARA;
    if (!out_.allocated()) return MUXORA_E_PRECONDITION;
    const uint32_t type = info->frameType;
    if (type < FRAME_I || type > FRAME_PRIVATE) return MUXORA_E_SUPPORT;

    if (type == FRAME_AUDIO && (params_.streams & TsMuxParams::kAudio) == 0) return MUXORA_E_SUPPORT;
    if (type == FRAME_AUDIO && header_.audioCodec == AC_AAC) {
        // Raw AAC goes out with its ADTS header (ISO/IEC 13818-7, 6.2).
        const uint32_t rc =
            adts_.Frame(data, length, header_.audioSampleRate, header_.audioChannels);
        if (rc != MUXORA_OK) return rc;
        data = adts_.data();
        length = adts_.size();
    }

    const uint32_t switchResult = SwitchIfDue(type);
    const bool video = type == FRAME_I || type == FRAME_P || type == FRAME_B;
    if (type == FRAME_I && !codecChecked_) CheckCodecOnce(data, length);
    if (type == FRAME_I && header_.videoCodec == VC_H264) times_.StateDepth(H264ReorderDepthOf(data, length));
    FrameTarget target{&muxer_.video, 0, 0, 0, type == FRAME_I, type == FRAME_B, true, info->frameNumber};
    TimeFrame(*info, video, &target);
    if (type == FRAME_AUDIO) {
        target.stream = &muxer_.audio;
        target.pcrDue = !HasVideo();
    } else if (type == FRAME_PRIVATE) {
        target.stream = &muxer_.privateData;
        target.pcrDue = false;
    }
    TakeDeviceTime(*info, &params_.map.deviceTime);
    if (type == FRAME_I) TakeVideoDescriptor(*info);

    uint32_t result = switchResult;
    if (fileHeaderDue_) {
        fileHeaderDue_ = false;
        const uint32_t rc = WriteFileHeader();
        if (result == MUXORA_OK) result = rc;
    }
    out_.Begin(video ? OUTPUT_VIDEO : type == FRAME_AUDIO ? OUTPUT_AUDIO : OUTPUT_PRIVATE);
    const bool tablesDue =
        type == FRAME_I || (!HasVideo() && framesSinceStart_ % kTsAudioOnlyPsiPeriod == 0);
    if (tablesDue) WriteProgramTables();
    PackFrame(data, length, target);
    ++framesSinceStart_;
    const uint32_t written = out_.Finish();
    return result != MUXORA_OK ? result : written;
}

// Cuts the frame into PES packets of at most the pack size, each a multiple
// of four bytes long when it is the frame's last.
void TsPacker::PackFrame(const uint8_t* data, uint32_t length, const FrameTarget& target) {
    const uint32_t packSize = params_.packSize;
    uint32_t remaining = length;
    bool firstPes = true;
    // The test stands at the end so that an empty frame still yields one PES, made of its header
    // alone.
    do {
        TsPesHeader pes;
        pes.streamId = target.stream->streamId;
        pes.withPts = firstPes;
        pes.withDts = target.dts45 != target.pts45;
        pes.referenceFrame = !target.bFrame;
        pes.pts45 = target.pts45;
        pes.dts45 = target.dts45;
        const uint32_t ptsSize = firstPes ? (pes.withDts ? 2 * kPtsSize : kPtsSize) : 0;
        const bool lastPes = remaining + ptsSize + 12 <= packSize;
        if (lastPes) {
            pes.payloadLength = remaining;
            // Gives 1 to 4 bytes, never 0, since the last stuffing byte carries the marker. With
            // 100 bytes left and a ptsSize of 5, 114 & 3 is 2, so 2 are added and the PES is 9 + 5
            // + 2 + 100 = 116 bytes long.
            pes.stuffing = 4 - ((remaining + ptsSize + 9) & 3);
        } else {
            // Here the header alone is brought to a multiple of four and the payload fills the
            // rest of the pack size. Without a PTS that is 9 + 3 = 12 header bytes, leaving 5108
            // of 5120.
            pes.stuffing = 4 - ((ptsSize + 1) & 3);
            pes.payloadLength = packSize - (ptsSize + pes.stuffing) - 9;
        }
        // Bit 0: more PES follow; bit 1: not the frame's first.
        pes.marker = static_cast<uint8_t>(0xFC | (lastPes ? 0 : 1) | (firstPes ? 0 : 2));
        uint8_t header[kPesMaxHeaderSize];
        const uint32_t headerSize = WritePesHeader(header, pes);
        WritePesPackets(header, headerSize, data, pes.payloadLength, target, firstPes, lastPes);
        data += pes.payloadLength;
        remaining -= pes.payloadLength;
        firstPes = false;
    } while (remaining > 0);
}

void TsPacker::WritePesPackets(const uint8_t* pesHeader, uint32_t headerSize,
                               const uint8_t* payload, uint32_t payloadSize,
                               const FrameTarget& target, bool firstPes, bool lastPes) {
    static constexpr uint8_t kNoFlags[1] = {0x00};
    TsStreamState& stream = *target.stream;
    uint32_t remaining = headerSize + payloadSize;
    bool firstPacket = true;
    while (remaining > 0) {
        uint8_t* p = out_.Reserve(kTsPacketSize);
        uint32_t take;
        if (firstPacket && firstPes) {
            take = WriteFirstPacketField(p + 4, remaining, target, lastPes);
        } else if (lastPes) {
            // The packet that ends the frame must keep room for a stuffing byte to hold the 0xFE
            // mark, so it takes at most 181 bytes. A rest of 184 or 183 is split after 182 and one
            // of 182 after 181, leaving 1 or 2 bytes for a final packet.
            take = remaining > 184 ? 184 : remaining >= 183 ? 182 : remaining == 182 ? 181 : remaining;
            if (take < kTsPayloadSize) WriteAdaptationField(p + 4, take, kNoFlags, 1, remaining < 182);
        } else {
            // No end mark is needed here, but 183 still cannot be sent at once: the length and
            // flags bytes leave 182, and the last byte goes into another packet.
            take = remaining >= 184 ? 184 : remaining < 182 ? remaining : 182;
            if (take < kTsPayloadSize) WriteAdaptationField(p + 4, take, kNoFlags, 1, false);
        }
        WriteTsPacketHeader(p, firstPacket, stream.pid, take < kTsPayloadSize, stream.continuity);
        stream.continuity = (stream.continuity + 1) & 0x0F;
        // Payload is set against the packet's end, right behind whatever adaptation field was
        // written. The call also moves the header and payload cursors on.
        CopyPesBytes(p + kTsPacketSize - take, take, pesHeader, headerSize, payload);
        remaining -= take;
        firstPacket = false;
    }
}

// The frame's first packet: an adaptation field with the PCR when due and
// the frame number as transport private data. Returns the payload size.
uint32_t TsPacker::WriteFirstPacketField(uint8_t* p, uint32_t remaining, const FrameTarget& target,
                                         bool singlePes) {
    uint8_t fields[1 + 6 + 1 + 4];
    ByteWriter w(fields, sizeof fields);
    uint32_t flags = 0x02 | (target.pcrDue ? 0x10 : 0x00);
    if (target.iFrame) flags |= singlePes ? 0x40 : 0x60;
    w.U8(flags);
    // The order is fixed by the flags: PCR first, then the private data with its length byte.
    if (target.pcrDue) WritePcr(w.Take(6), target.pcr45);
    w.U8(4);
    w.U32BE(target.frameNumber);
    const uint32_t room = kTsPayloadSize - 1 - static_cast<uint32_t>(w.size());  // 184 - A
    uint32_t take = remaining < room ? remaining : room;
    // Filling the room exactly would leave no stuffing byte for the end mark. With a PCR the room
    // is 183 - 12 = 171, so a rest of 171 sends 170 here and its last byte in a packet that can be
    // marked.
    if (singlePes && remaining == room) take = room - 1;
    WriteAdaptationField(p, take, fields, static_cast<uint32_t>(w.size()),
                         singlePes && remaining < room);
    return take;
}

}  // namespace muxora
