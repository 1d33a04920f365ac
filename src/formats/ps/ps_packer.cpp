#include "formats/ps/ps_packer.h"

#include <cstring>
#include <new>

#include "codec/h264_analysis.h"
#include "codec/start_code.h"
#include "core/media_header.h"

namespace muxora {

using namespace ps;

namespace {

// A frame in the device coding starts with one of these little-endian words.
bool HasDeviceFrameTag(const uint8_t* data, uint32_t length) {
    return DeviceFrameKindOf(data, length) != DeviceFrameKind::kNone;
}

bool BeginsWithStartCode4(const uint8_t* data, uint32_t length) {
    return length >= 4 && GetU32BE(data) == 0x00000001;
}

// Position of the next four-byte start code 00 00 00 01 at or after `from`,
// or `length` when there is none.
uint32_t NextStartCode4(StartCodeWalk& walk, uint32_t length, uint32_t from) {
    ptrdiff_t at = walk.Next4(from);
    return at < 0 ? length : static_cast<uint32_t>(at);
}

constexpr uint32_t kPrivateFrameKinds[] = {2, 3, 4, 5, 7, 8, 9, 11};

bool IsPrivateFrameKind(uint32_t kind) {
    for (uint32_t k : kPrivateFrameKinds) {
        if (k == kind) return true;
    }
    return false;
}

uint8_t StreamIdFor(uint32_t frameType) {
    if (frameType == FRAME_AUDIO) return kAudioStreamId;
    if (frameType == FRAME_PRIVATE) return kPrivateStream1;
    return kVideoStreamId;
}

// Indexed by frameType, so the range check in InputFrameWithCodes has to come before the lookup.
constexpr uint32_t kOutputTypes[] = {0, OUTPUT_VIDEO, OUTPUT_VIDEO, OUTPUT_VIDEO, OUTPUT_AUDIO,
                                     OUTPUT_PRIVATE};

}  // namespace

PsPacker::PsPacker() : PackerBase(kOutputCapacity) {
    header_ = NewMediaInfoHeader();
    header_.systemFormat = SF_PS;
    UseHeaderRecord();
}

PsPacker::~PsPacker() {
    Stop();
    Release();
}

uint32_t PsPacker::SetMediaInfo(const void* header, uint32_t packSize) {
    if (header == nullptr) return MUXORA_E_PARA;
    bool legacyDevice = HasMagic(header, kMagicLegacyDevice);
    if (legacyDevice || HasMagic(header, kMagicLegacyMpeg4G711)) {
        TakeLegacyHeader(header, &header_);
    } else {
        header_ = ReadMediaInfoHeader(header);
    }
    header_.systemFormat = SF_PS;
    packSize_ = EffectivePackSize(packSize);
    if (header_.videoCodec == VC_NONE) audioOnly_ = true;
    return MUXORA_OK;
}

uint32_t PsPacker::OpenTargetFile(const char* path) {
    if (uint32_t rc = CreateTargetFile(path)) return rc;
    // A zero count makes the next audio-only frame due for a system header and map, so the new
    // file does not wait up to 25 frames for them.
    framesSinceStart_ = 0;
    state_ = STAGE_RUNNING;
    // The stream header leads every target file; the family's readers
    // recognise the stream by it.
    return WriteFileHeader();
}

uint32_t PsPacker::Stop() { return StopOutput(); }

uint32_t PsPacker::Start(uint32_t state) {
    framesSinceStart_ = 0;
    times_.Reset();
    return PackerBase::Start(state);
}

uint32_t PsPacker::InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) {
    return InputFrameWithCodes(data, length, info, nullptr);
}

uint32_t PsPacker::InputFrameWithCodes(const uint8_t* data, uint32_t length, FrameInfo* info,
                                       const StartCodeRecord* codes) {
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    if (data == nullptr || length == 0 || info == nullptr) return MUXORA_E_PARA;
    if (!out_.allocated()) return MUXORA_E_PARA;
    const FrameInfo& f = *info;
    if (header_.videoCodec == VC_H264 && f.frameType != FRAME_AUDIO &&
        HasDeviceFrameTag(data, length)) {
        header_.videoCodec = VC_DEVICE;
    }
    if (f.frameType < FRAME_I || f.frameType > FRAME_PRIVATE) return MUXORA_E_SUPPORT;
    // PTS from the time stamp, DTS where the frame decodes earlier, SCR from
    // the decode clock.
    const bool video = f.frameType <= FRAME_B;
    if (f.frameType == FRAME_I && header_.videoCodec == VC_H264) {
        times_.StateDepth(H264ReorderDepthOf(data, length));
    }
    frameTimes_ = video ? times_.Video(f.timeStamp, f.frameInterval) : times_.Other(f.timeStamp);
    out_.Begin(kOutputTypes[f.frameType]);
    uint32_t rc;
    if (f.frameType == FRAME_AUDIO) {
        rc = PackAudio(data, length, f);
    } else if (f.frameType == FRAME_PRIVATE) {
        rc = PackPrivate(data, length, f);
    } else {
        rc = PackVideo(data, length, f, codes);
    }
    if (rc != MUXORA_OK) {
        out_.Begin(0);  // a refused frame leaves nothing behind
        return rc;
    }
    return out_.Finish();
}

uint32_t PsPacker::CheckVideo(uint32_t length) const {
    uint32_t codec = header_.videoCodec;
    if (codec == VC_H264) return length < 4 ? MUXORA_E_PRECONDITION : MUXORA_OK;
    if (codec >= VC_DEVICE && codec <= VC_MJPEG) return MUXORA_OK;
    return MUXORA_E_SUPPORT;
}

uint32_t PsPacker::PackVideo(const uint8_t* data, uint32_t length, const FrameInfo& f,
                             const StartCodeRecord* codes) {
    // The opposite correction to the one in InputFrameWithCodes, tried on the first video frame
    // only: a header that names the device coding gives way to H.264 when the data opens with 00
    // 00 00 01. It has to precede CheckVideo and the map, which both go by the codec.
    if (firstVideoFrame_) {
        firstVideoFrame_ = false;
        if (header_.videoCodec == VC_DEVICE && length >= 5 && BeginsWithStartCode4(data, length)) {
            header_.videoCodec = VC_H264;
        }
    }
    descriptorVersion_ = f.descriptorVersion;
    videoAttribute_ = f.videoAttribute;
    if (uint32_t rc = CheckVideo(length)) return rc;
    if (f.frameType == FRAME_I) {
        // Switching before the first byte of this frame is written lets the output after a switch
        // begin with pack header, system header and map.
        if (uint32_t rc = SwitchIfPending()) return rc;
        out_.Begin(OUTPUT_VIDEO);
        WritePack(f);
        WriteSystem();
        WriteMap(header_.videoCodec, f);
        iFrameSeen_ = true;
        lastBFrameCount_ = f.bFrameCount;
    } else if (f.frameType == FRAME_P) {
        if (f.bFrameCount != 0 && f.bFrameCount != lastBFrameCount_) {
            WriteMap(header_.videoCodec, f);
            lastBFrameCount_ = f.bFrameCount;
        }
        WritePack(f);
    }
    if (header_.videoCodec == VC_H264) {
        WriteH264Pieces(data, length, f, codes);
    } else {
        endMarkPending_ = true;
        WritePiece(data, length, f, true);
    }
    return MUXORA_OK;
}

uint32_t PsPacker::PackAudio(const uint8_t* data, uint32_t length, const FrameInfo& f) {
    if (!audioOnly_ && !iFrameSeen_) return MUXORA_E_SUPPORT;
    // Audio the map has no stream type for is left out, not sent unannounced.
    if (AudioStreamType(header_.audioCodec) == 0) return MUXORA_E_SUPPORT;
    bool isAac = header_.audioCodec == AC_AAC;
    if (isAac) {
        // Framing comes before SwitchIfPending, so AAC data refused here cannot set off a switch.
        // The framed copy stays in adts_ until WritePiece reads it below.
        uint32_t rc = adts_.Frame(data, length, header_.audioSampleRate, header_.audioChannels);
        if (rc != MUXORA_OK) return rc;
    }
    if (audioOnly_) {
        // No I frame will come: a switch happens at the next frame.
        if (uint32_t rc = SwitchIfPending()) return rc;
        out_.Begin(OUTPUT_AUDIO);
        // Frames from parsers carry no number; the packer's own count paces
        // the map then, and the first frame of a run always gets one.
        bool numbered = f.frameNumber != kNoFrameNumber;
        // Numbered frames 7, 8, 9 and so on get a map at 7, as the first of the run, and then at
        // 25 and 50; unnumbered ones at counts 0, 25 and 50.
        bool due = framesSinceStart_ == 0 ||
                   (numbered ? f.frameNumber % 25 == 0 : framesSinceStart_ % 25 == 0);
        WritePack(f);
        if (due) {
            WriteSystem();
            WriteMap(VC_H264, f);
        }
        ++framesSinceStart_;
    }
    endMarkPending_ = true;
    if (isAac) {
        WritePiece(adts_.data(), adts_.size(), f, true);
    } else {
        WritePiece(data, length, f, true);
    }
    return MUXORA_OK;
}

uint32_t PsPacker::PackPrivate(const uint8_t* data, uint32_t length, const FrameInfo& f) {
    if (length < 4) return MUXORA_E_PRECONDITION;
    // The kind is the first two bytes, high byte first: 00 05 passes, 00 06 is refused.
    if (!IsPrivateFrameKind(GetU16BE(data))) return MUXORA_E_SUPPORT;
    endMarkPending_ = true;
    WritePiece(data, length, f, true);
    return MUXORA_OK;
}

// Cuts the frame before each four-byte start code and gives every piece PES packets of its own.
// Codes at 0, 20 and 30 in a 500-byte frame yield pieces of 20, 10 and 470 bytes. The search
// resumes at start + 4 to step over the piece's own code, which is why CheckVideo demands at least
// four bytes. Only the last piece raises endMarkPending_, so the frame end mark lands on the
// frame's final packet.
void PsPacker::WriteH264Pieces(const uint8_t* data, uint32_t length, const FrameInfo& f,
                               const StartCodeRecord* codes) {
    StartCodeWalk walk(data, length, codes);
    uint32_t start = 0;
    bool first = true;
    for (;;) {
        uint32_t next = NextStartCode4(walk, length, start + 4);
        if (next == length) endMarkPending_ = true;
        WritePiece(data + start, next - start, f, first);
        if (next == length) return;
        start = next;
        first = false;
    }
}

void PsPacker::WritePiece(const uint8_t* data, uint32_t length, const FrameInfo& f,
                          bool firstOfFrame) {
    PesHeaderFields pes;
    pes.streamId = StreamIdFor(f.frameType);
    pes.scrambling = f.scrambling & 3;
    pes.priority = f.frameType != FRAME_B;
    pes.clock45k = frameTimes_.pts45k;
    pes.dts45k = frameTimes_.dts45k;
    pes.hasDts = frameTimes_.dts45k != frameTimes_.pts45k;
    bool firstPacket = true;
    uint32_t left = length;
    for (;;) {
        pes.hasPts = firstPacket && firstOfFrame;
        pes.alignment = firstPacket;
        uint32_t headerSize = PesFixedHeaderSize(pes.hasPts, pes.hasDts);
        // Size of a packet that would take all remaining bytes with the minimum stuffing of 2. If
        // that exceeds packSize_, this packet is filled up and the loop goes round again.
        // packSize_ must stay above header plus stuffing, since the subtractions below are
        // unsigned.
        uint32_t whole = headerSize + left + 2;
        pes.stuffing = 2;
        if (whole > packSize_) {
            pes.payloadLength = packSize_ - headerSize - 2;
        } else if (whole == packSize_ || whole % 4 == 0) {
            pes.payloadLength = left;
        } else {
            // Pad the packet to a multiple of four bytes.
            pes.stuffing = 6 - whole % 4;
            uint32_t room = packSize_ - headerSize - pes.stuffing;
            // Padding can push the packet past a packSize_ that is no multiple of four. With
            // packSize_ 1002 and whole 1001, stuffing 5 would make 1004, so two payload bytes move
            // to another packet.
            pes.payloadLength = left < room ? left : room;
        }
        bool lastPacket = pes.payloadLength == left;
        pes.clearedMarks = 0;
        if (firstPacket) pes.clearedMarks |= kMarkPieceStart;
        if (lastPacket) pes.clearedMarks |= kMarkPieceEnd;
        // Callers raise endMarkPending_ before the frame's last piece; clearing it here keeps the
        // mark to one packet per frame.
        if (lastPacket && endMarkPending_) {
            pes.clearedMarks |= kMarkFrameEnd;
            endMarkPending_ = false;
        }
        uint32_t packetSize = headerSize + pes.stuffing + pes.payloadLength;
        uint8_t* p = out_.Reserve(packetSize);
        ByteWriter w(p, packetSize);
        WritePesHeader(w, pes);
        w.Bytes(data, pes.payloadLength);
        data += pes.payloadLength;
        left -= pes.payloadLength;
        firstPacket = false;
        if (lastPacket) return;
    }
}

// Reserves the upper bound, lets write fill what it needs and returns the rest: 30 bytes written
// out of 40 give back 10. maxSize must be a true maximum, or the subtraction wraps.
template <typename WriteFn>
void PsPacker::WriteBounded(uint32_t maxSize, WriteFn&& write) {
    ByteWriter w(out_.Reserve(maxSize), maxSize);
    write(w);
    out_.Unreserve(maxSize - static_cast<uint32_t>(w.size()));
}

void PsPacker::WritePack(const FrameInfo& f) {
    WriteBounded(kPackHeaderMaxSize,
                 [&](ByteWriter& w) { WritePackHeader(w, frameTimes_.clock45k, f.frameNumber); });
}

void PsPacker::WriteSystem() {
    WriteBounded(kSystemHeaderSize, [](ByteWriter& w) { WriteSystemHeader(w); });
}

// The codec is a parameter because audio-only streams pass VC_H264 whatever header_ holds.
// Descriptor version and video attribute are those PackVideo stored last, so it sets them before
// any map is written.
void PsPacker::WriteMap(uint32_t videoCodec, const FrameInfo& f) {
    MapContent c;
    c.videoCodec = videoCodec;
    c.audioCodec = header_.audioCodec;
    c.audioOnly = audioOnly_;
    c.frame = &f;
    c.descriptorVersion = descriptorVersion_;
    c.videoAttribute = videoAttribute_;
    c.audioChannels = header_.audioChannels;
    c.audioSampleRate = header_.audioSampleRate;
    c.audioBitRate = header_.audioBitRate;
    WriteBounded(kWrittenMapMaxSize, [&](ByteWriter& w) { WriteProgramStreamMap(w, c); });
}

}  // namespace muxora
