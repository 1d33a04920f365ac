#include "formats/ps/ps_parser.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/start_code.h"
#include "core/stage_factories.h"

namespace muxora {

using namespace ps;

namespace {

// Codes from 0xB9 on are the system layer's: program end, pack, system
// header, map and the PES stream ids (ISO/IEC 13818-1, 2.5.3.1, 2.4.3.7);
// the video start codes PES payloads carry lie below.
constexpr uint8_t kFirstSystemCode = 0xB9;
// A PES packet is told apart as foreign or ours by its first 9 bytes.
constexpr uint32_t kPesKindBytes = 9;
// Start code, stream id and PES_packet_length (ISO/IEC 13818-1, 2.4.3.7).
constexpr size_t kPesLengthEnd = 6;

// Position of the next start code in [from, length) that can begin a unit;
// when there is none, of the last 3 bytes, which may still begin one.
uint32_t FindUnitStart(const uint8_t* data, uint32_t length, uint32_t from) {
    while (from < length) {
        ptrdiff_t at = FindStartCode3(data + from, length - from);
        if (at < 0) break;
        uint32_t pos = from + static_cast<uint32_t>(at);
        if (data[pos + 3] >= kFirstSystemCode) return pos;
        from = pos + 3;
    }
    const uint32_t tail = length >= 3 ? length - 3 : 0;
    return from > tail ? from : tail;
}

bool HasStartCodePrefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

}  // namespace

PsParser::PsParser() = default;

PsParser::~PsParser() {
    Stop();
    Release();
}

uint32_t PsParser::Init() {
    Release();
    if (!input_.Allocate(kInputCapacity) || !frame_.Allocate(kFrameCapacity)) {
        Release();
        return MUXORA_E_RESOURCE;
    }
    return MUXORA_OK;
}

uint32_t PsParser::Release() {
    input_.Free();
    frame_.Free();
    return MUXORA_OK;
}

uint32_t PsParser::OpenSourceFile(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    Stop();
    uint32_t rc = reader_.Open(path);
    if (rc == MUXORA_OK) rc = reader_.Start(state_, *this);
    if (rc != MUXORA_OK) Stop();
    return rc;
}

uint32_t PsParser::Stop() {
    state_ = STAGE_STOPPED;
    uint32_t rc = reader_.Stop();
    // The last picture of the stream is complete once it was marked ended.
    FlushPending();
    if (foreign_ != nullptr) foreign_->Stop();  // hands on the last picture
    HandOnHeldAudio();
    ResetParse();
    bytesRead_ = 0;
    const uint32_t failure = packerFailure_.exchange(MUXORA_OK);
    return rc != MUXORA_OK ? rc : failure;
}

void PsParser::ResetParse() {
    inputFill_ = 0;
    readPos_ = 0;
    packScan_ = 0;
    frameFill_ = 0;
    frameOverflow_ = false;
    current_ = ParseRecord();
    pending_ = ParseRecord();
    pendingFlag_ = false;
    frameEndMarks_ = false;
    pendingWhole_ = false;
    bCounter_ = 0;
    lastPts_ = 0;
    clock_.Reset();
    info_ = FrameInfo{};
    foreign_.reset();
    foreignVideoId_ = 0;
    foreignAudioId_ = 0;
    videoAnchored_ = false;
    lastAudio45k_ = 0;
    pictureWent_ = false;
    audioReachedVideo_ = false;
    heldFill_ = heldCount_ = 0;
}

uint32_t PsParser::InputData(uint32_t, const uint8_t* data, uint32_t length) {
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    if (!input_.allocated()) return MUXORA_E_PRECONDITION;
    if (length > kInputCapacity - inputFill_) return MUXORA_E_OVERFLOW;
    if (length > 0 && data == nullptr) return MUXORA_E_PARA;
    // RTP has no payload for the device's own coding: once the stream showed
    // it, each call says so; the bytes are read all the same, so that what
    // goes out does not depend on where the stream was cut.
    const bool deviceCodingToRtp = targetType_ == SF_RTP && codecHint_ == VC_DEVICE;
    if (!input_.Reserve(inputFill_ + length, inputFill_)) return MUXORA_E_RESOURCE;
    if (length > 0) std::memcpy(input_.data() + inputFill_, data, length);
    inputFill_ += length;
    overflow_ = MUXORA_OK;
    uint32_t rc = ParseLoop();
    uint32_t failure = packerFailure_.exchange(MUXORA_OK);
    if (failure == MUXORA_OK) failure = overflow_;
    if (failure == MUXORA_OK && rc == MUXORA_OK && deviceCodingToRtp) failure = MUXORA_E_SUPPORT;
    return failure != MUXORA_OK ? failure : rc;
}

uint32_t PsParser::GetPercent(uint32_t* percent) { return reader_.GetPercent(state_, percent); }

uint32_t PsParser::ParseLoop() {
    uint32_t rc = MUXORA_OK;
    for (;;) {
        if (state_ == STAGE_STOPPED) {
            rc = MUXORA_E_STOP;
            break;
        }
        uint32_t length = 0;
        ReadResult r = ReadUnit(input_.data() + readPos_, inputFill_ - readPos_, &length);
        if (r == ReadResult::kNeedMore) break;
        if (r == ReadResult::kResync) {
            Resync();
            continue;
        }
        readPos_ += length;
        packScan_ = 0;
    }
    // Keep the unread tail for the next piece.
    uint32_t rest = inputFill_ - readPos_;
    if (rest > 0 && readPos_ > 0) MemMove(input_.data(), input_.data() + readPos_, rest);
    inputFill_ = rest;
    readPos_ = 0;
    return rc;
}

void PsParser::Resync() {
    // A good picture before the damage is not lost with the damaged one.
    FlushPending();
    DropFrame();
    // On at the next unit of any kind: the same place whatever bytes are
    // at hand yet.
    readPos_ = FindUnitStart(input_.data(), inputFill_, readPos_ + 1);
    packScan_ = 0;
}

ReadResult PsParser::ReadUnit(const uint8_t* p, size_t avail, uint32_t* length) {
    if (avail < 4) return ReadResult::kNeedMore;
    if (!HasStartCodePrefix(p) || p[3] < kFirstSystemCode) return ReadResult::kResync;
    const bool pes = p[3] != kPackStartCode && p[3] != kStreamMapId && p[3] != kProgramEndCode;
    if (pes && avail < kPesKindBytes) return ReadResult::kNeedMore;
    if (pes && LengthRunsOverPack(p, avail)) return ReadResult::kResync;
    switch (p[3]) {
        case kPackStartCode: return ReadPack(p, avail, length);
        case kStreamMapId: return ReadMap(p, avail, length);
        case kProgramEndCode: *length = 4; return ReadResult::kOk;
        case kPrivateStream1:
        case kPrivateStream2:
        case kAudioStreamId:
        case kVideoStreamId:
            if (IsForeign(p, avail)) return ReadForeignPes(p, avail, length);
            if (current_.psmSeen) return ReadPes(p, avail, length);
            return SkipUnit(p, avail, length);
        default:
            if (IsForeign(p, avail)) return ReadForeignPes(p, avail, length);
            return SkipUnit(p, avail, length);
    }
}

// A PES whose declared length runs over a well-formed pack header was
// damaged (no payload carries one): on at that pack rather than taking the
// packs behind it as payload. The search goes on where the last piece
// ended, so the answer is the same however the stream was cut.
bool PsParser::LengthRunsOverPack(const uint8_t* p, size_t avail) {
    const size_t declaredEnd = kPesLengthEnd + GetU16BE(p + 4);
    const size_t end = std::min(avail, declaredEnd);
    size_t from = std::max<size_t>(packScan_, kPesLengthEnd);
    while (from + 4 <= end) {
        const ptrdiff_t at = FindStartCode3(p + from, end - from);
        if (at < 0) {
            from = end - 3;  // these may begin a start code the next piece completes
            break;
        }
        const size_t code = from + static_cast<size_t>(at);
        if (p[code + 3] == kPackStartCode) {
            PackHeader pack;
            // Only a pack header wholly inside the declared length counts.
            const ReadResult r = ReadPackHeader(p + code, end - code, &pack);
            if (r == ReadResult::kOk) return true;
            if (r == ReadResult::kNeedMore && end < declaredEnd) {
                packScan_ = static_cast<uint32_t>(code);
                return false;
            }
        }
        from = code + 3;
    }
    packScan_ = static_cast<uint32_t>(std::max(from, kPesLengthEnd));
    return false;
}

// A video or audio PES belongs to a stream of another writer when no map
// with the device descriptors rules, and the stream went foreign already or
// this PES has no stuffing for the frame marks.
bool PsParser::IsForeign(const uint8_t* p, size_t avail) const {
    const uint8_t id = p[3];
    if (id < 0xC0 || id > 0xEF) return false;
    if (current_.psmSeen && current_.map.deviceDescriptors) return false;
    return foreign_ != nullptr || !PesCarriesFrameMarks(p, avail);
}

ReadResult PsParser::ReadForeignPes(const uint8_t* p, size_t avail, uint32_t* length) {
    PesHeader pes;
    ReadResult r = ReadForeignPesHeader(p, avail, &pes);
    if (!r) return r;
    *length = pes.totalLength;
    const uint8_t id = p[3];
    const uint8_t* payload = p + pes.payloadOffset;
    const uint32_t n = pes.totalLength - pes.payloadOffset;
    if (id >= 0xE0) {
        // Until a PES shows the codec, each next one is looked at.
        if (foreignVideoId_ == 0) StartForeignVideo(id, payload, n);
        if (id != foreignVideoId_) return r;
        if (!videoAnchored_ && pes.hasPts) {
            videoAnchored_ = true;
            videoAnchor45k_ = pes.clock45k;
        }
        KeepFailure(foreign_->InputData(INPUT_STREAM, payload, n));
    } else if (foreign_ != nullptr && header_.audioCodec != AC_NONE) {
        if (foreignAudioId_ == 0) {
            foreignAudioId_ = id;
            foreignAudio_.Reset(header_.audioCodec);
        }
        if (id == foreignAudioId_) ForeignAudio(pes, payload, n);
    }
    return r;
}

// MPEG audio and AAC (ADTS) go on a frame at a time, however the writer cut
// them into PES; other codings a PES at a time.
void PsParser::ForeignAudio(const PesHeader& pes, const uint8_t* payload, uint32_t n) {
    if (header_.audioCodec != AC_MPEG && header_.audioCodec != AC_AAC) {
        if (pes.hasPts) lastAudio45k_ = pes.clock45k;
        HandOnForeignAudio(payload, n, lastAudio45k_, 0.0f);
        return;
    }
    uint32_t at = 0;
    do {
        at += foreignAudio_.Push(payload + at, n - at, at == 0 && pes.hasPts, pes.clock45k);
        AudioFrameSplitter::Frame f;
        while (foreignAudio_.Next(&f)) {
            const float ms = static_cast<float>(f.header.samples) * 1000.0f /
                             static_cast<float>(f.header.sampleRate);
            // Before any PTS the frames count from the first picture.
            HandOnForeignAudio(f.data, f.length, f.timed ? f.time45k : videoAnchor45k_ + f.time45k,
                               ms);
        }
    } while (at < n);
}

void PsParser::HandOnForeignAudio(const uint8_t* data, uint32_t length, uint32_t time45k,
                                  float durationMs) {
    FrameInfo audio{};
    audio.frameType = FRAME_AUDIO;
    audio.frameNumber = kNoFrameNumber;
    audio.frameInterval = durationMs > 0.0f ? durationMs : 40.0f;
    // Audio that shows before the first picture starts with it; once at
    // or after it, the clock runs on modulo 2^32 like the PES clock.
    const uint32_t since = videoAnchored_ ? time45k - videoAnchor45k_ : 0;
    audioReachedVideo_ = audioReachedVideo_ || (videoAnchored_ && static_cast<int32_t>(since) >= 0);
    audio.timeStamp = audioReachedVideo_ ? since / 45 : 0;
    if (pictureWent_ || heldCount_ == kHeldAudioFrames || length > kHeldAudioBytes - heldFill_) {
        HandOn(data, length, &audio);
        return;
    }
    if (heldAudio_.empty()) {
        try {
            heldAudio_.resize(kHeldAudioBytes);
            heldFrames_.resize(kHeldAudioFrames);
        } catch (const std::bad_alloc&) {
            heldAudio_.clear();
            HandOn(data, length, &audio);
            return;
        }
    }
    std::memcpy(heldAudio_.data() + heldFill_, data, length);
    heldFrames_[heldCount_++] = {heldFill_, length, audio};
    heldFill_ += length;
}

// The source's frames go on to the packer; after the first picture, the
// audio held for it.
uint32_t PsParser::PictureGate::InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) {
    TargetPacker* packer = owner_.packer_;
    return Went(packer != nullptr ? packer->InputFrame(data, length, info) : MUXORA_OK);
}

uint32_t PsParser::PictureGate::InputFrameWithCodes(const uint8_t* data, uint32_t length, FrameInfo* info,
                                                    const StartCodeRecord* codes) {
    TargetPacker* packer = owner_.packer_;
    return Went(packer != nullptr ? packer->InputFrameWithCodes(data, length, info, codes) : MUXORA_OK);
}

uint32_t PsParser::PictureGate::Went(uint32_t rc) {
    if (!owner_.pictureWent_) {
        owner_.pictureWent_ = true;
        owner_.HandOnHeldAudio();
    }
    return rc;
}

void PsParser::HandOnHeldAudio() {
    for (uint32_t k = 0; k < heldCount_; ++k) {
        HeldAudio& held = heldFrames_[k];
        HandOn(heldAudio_.data() + held.offset, held.length, &held.info);
    }
    heldFill_ = heldCount_ = 0;
}

// The codec from the map, else from the source header, else from the
// elementary stream itself.
void PsParser::StartForeignVideo(uint8_t id, const uint8_t* payload, uint32_t n) {
    uint32_t codec = current_.psmSeen ? VideoCodecForStreamType(current_.map.videoStreamType) : 0;
    if (codec == VC_NONE) codec = VideoCodecOfElementaryStream(payload, n);
    if (codec == VC_NONE) return;
    std::unique_ptr<SourceParser> source(NewElementarySource(codec));
    if (source == nullptr || source->Init() != MUXORA_OK) return;
    MediaInfoHeader header = header_;
    header.videoCodec = static_cast<uint16_t>(codec);
    source->SetMediaInfo(&header, targetType_);
    source->SetTargetPacker(&gate_);
    source->Start(STAGE_RUNNING);
    foreign_ = std::move(source);
    foreignVideoId_ = id;
}

ReadResult PsParser::ReadPack(const uint8_t* p, size_t avail, uint32_t* length) {
    PackHeader pack;
    ReadResult r = ReadPackHeader(p, avail, &pack);
    if (!r) return r;
    if (pack.hasFrameNumber) current_.frameNumber = pack.frameNumber;
    current_.kind = kKindP;
    *length = pack.length;
    return r;
}

ReadResult PsParser::ReadMap(const uint8_t* p, size_t avail, uint32_t* length) {
    ReadResult r = ReadProgramStreamMap(p, avail, &current_.map, &descriptorVersion_, length);
    if (!r) return r;
    current_.psmSeen = true;
    if (current_.map.deviceDescriptors && foreign_ != nullptr) {
        // A device stream after all: what went before its first map is left.
        foreign_.reset();
        foreignVideoId_ = foreignAudioId_ = 0;
    }
    if (targetType_ == SF_RTP && header_.videoCodec == VC_DEVICE) {
        if (current_.map.videoStreamType == 0x1B) codecHint_ = VC_H264;
        if (current_.map.videoStreamType == 0xB0) codecHint_ = VC_DEVICE;
    }
    current_.kind = kKindI;
    return r;
}

ReadResult PsParser::SkipUnit(const uint8_t* p, size_t avail, uint32_t* length) {
    uint32_t total = LengthPrefixedUnitSize(p, avail);
    if (total == 0 || avail < total) return ReadResult::kNeedMore;
    // Before the first map, an H.264 picture shows by a PTS and a payload.
    if (p[3] == kVideoStreamId && targetType_ == SF_RTP && header_.videoCodec == VC_DEVICE &&
        total >= 9 && p[7] > 63 && total > p[8] + 13u) {
        codecHint_ = VC_H264;
    }
    *length = total;
    return ReadResult::kOk;
}

ReadResult PsParser::ReadPes(const uint8_t* p, size_t avail, uint32_t* length) {
    PesHeader pes;
    ReadResult r = ReadPesHeader(p, avail, &pes);
    if (!r) return r;
    *length = pes.totalLength;
    uint8_t id = p[3];
    if (id == kVideoStreamId) {
        if (!pes.priority) current_.kind = kKindB;
    } else {
        current_.kind = id == kAudioStreamId ? kKindAudio : kKindPrivate;
    }
    current_.scrambling = pes.scrambling;
    if (pes.hasPts) current_.pts = pes.clock45k;
    if (pes.startsFrame && pendingFlag_) {
        pendingFlag_ = false;
        // Pieces with the same kind and PTS are one picture.
        if (pending_.kind != current_.kind || pending_.pts != current_.pts) EmitFrame(pending_);
    }
    uint32_t payload = pes.totalLength - pes.payloadOffset;
    // (Memory refused to a growing frame is told as the frame not fitting.)
    if (payload > kFrameCapacity - frameFill_ || !frame_.Reserve(frameFill_ + payload, frameFill_)) {
        // The frame is dropped whole when it ends; the caller hears of it now.
        if (!frameOverflow_) {
            if (reader_.active()) {
                reader_.Tell(MUXORA_E_OVERFLOW);
            } else {
                overflow_ = MUXORA_E_OVERFLOW;
            }
        }
        frameOverflow_ = true;
    } else {
        std::memcpy(frame_.data() + frameFill_, p + pes.payloadOffset, payload);
        frameFill_ += payload;
    }
    if (pes.lastOfFrame) frameEndMarks_ = true;
    if (!pes.endsFrame) return r;
    pendingWhole_ = pes.lastOfFrame || !frameEndMarks_;
    AdvanceClock();
    bool video = current_.kind == kKindB || current_.kind == kKindP || current_.kind == kKindI;
    if (video && current_.map.videoStreamType == 0x1B) {
        // An H.264 picture may go on in more pieces: hold it.
        pending_ = current_;
        pendingFlag_ = true;
    } else {
        EmitFrame(current_);
    }
    return r;
}

void PsParser::AdvanceClock() {
    if (current_.kind == kKindP) {
        uint32_t diff = current_.pts >= lastPts_ ? current_.pts - lastPts_
                                                 : current_.pts - lastPts_ + 1;
        AddMilliseconds(current_.map.time, diff / 45);
        lastPts_ = current_.pts;
    } else if (current_.kind == kKindI) {
        lastPts_ = current_.pts;
    }
}

void PsParser::FlushPending() {
    if (!pendingFlag_) return;
    pendingFlag_ = false;
    if (pendingWhole_) {
        EmitFrame(pending_);
    } else {
        DropFrame();
    }
}

void PsParser::DropFrame() {
    frameFill_ = 0;
    frameOverflow_ = false;
    pendingFlag_ = false;
}

void PsParser::FillFrameInfo(const ParseRecord& r) {
    const StreamMapInfo& m = r.map;
    info_.frameNumber = r.frameNumber;
    // One output clock across joins and clock restarts (core/decode_clock.h).
    int64_t time45;
    if (r.kind == kKindAudio) {
        time45 = clock_.Next(ProgramClock::kAudio, r.pts);
    } else if (r.kind == kKindPrivate) {
        time45 = clock_.Place(ProgramClock::kVideo, r.pts);
    } else {
        const uint32_t interval90k = m.frameIntervalTicks != 0 ? m.frameIntervalTicks : kDefaultFrameInterval90k;
        time45 = clock_.Next(ProgramClock::kVideo, r.pts, interval90k / 2);
    }
    info_.timeStamp = static_cast<uint32_t>(static_cast<uint64_t>(time45 / 45));
    info_.width = m.cropPresent ? m.cropWidth : m.width;
    info_.height = m.cropPresent ? m.cropHeight : m.height;
    info_.frameInterval = static_cast<float>(m.frameIntervalTicks) * (1.0f / 90.0f);
    PutCalendar(info_, m.time);
    info_.interlaced = m.interlaced;
    info_.bFrameCount = m.bFrameCount;
    info_.descriptorVersion = m.descriptorVersion;
    info_.companyMark = m.companyMark;
    info_.privateByte = m.privateByte;
    info_.videoAttribute = m.videoAttribute;
    info_.scrambling = r.scrambling;
}

void PsParser::EmitFrame(ParseRecord& r) {
    if (frameOverflow_) {
        DropFrame();  // never hand on a frame with a hole in it
        return;
    }
    FillFrameInfo(r);
    switch (r.kind) {
        case kKindB:
            if (bCounter_ == 0) {
                frameFill_ = 0;  // no reference frame came before it
                return;
            }
            // B frames follow the number of the reference frame before them,
            // after a P frame as after an I frame (open GOP), however many
            // the map counts.
            info_.frameType = FRAME_B;
            info_.videoCodec = codecHint_;
            info_.frameNumber = r.frameNumber + bCounter_;
            ++bCounter_;
            break;
        case kKindP:
        case kKindI:
            info_.frameType = r.kind == kKindI ? FRAME_I : FRAME_P;
            info_.videoCodec = codecHint_;
            bCounter_ = 1;
            break;
        default:
            info_.frameType = r.kind == kKindAudio ? FRAME_AUDIO : FRAME_PRIVATE;
            info_.frameNumber = kNoFrameNumber;
            info_.frameInterval = 40.0f;
            // The B counter is left alone: audio between a P frame and its
            // B frames must not make those B frames look orphaned.
            break;
    }
    if (info_.frameType == FRAME_AUDIO && header_.audioCodec == AC_AAC) {
        if (frameFill_ >= kAdtsHeaderSize) {
            HandOn(frame_.data() + kAdtsHeaderSize, frameFill_ - kAdtsHeaderSize, &info_);
        }
    } else {
        HandOn(frame_.data(), frameFill_, &info_);
    }
    frameFill_ = 0;
}

void PsParser::HandOn(const uint8_t* data, uint32_t length, FrameInfo* info) {
    KeepFailure(HandOnFrame(data, length, info));
}

// Only a failed write is passed on; other refusals drop the frame.
void PsParser::KeepFailure(uint32_t packerResult) {
    const uint32_t rc = RunFailureOf(packerResult);
    if (rc != MUXORA_OK && packerFailure_ == MUXORA_OK) packerFailure_ = rc;
}

uint32_t PsParser::ReadStep(FileModeReader::Next* next) {
    // The reader fills what the buffer can take (the file mode's buffer
    // grows to the whole capacity at the first read).
    if (!input_.Reserve(kInputCapacity, inputFill_)) return MUXORA_E_RESOURCE;
    uint32_t n = reader_.Read(input_.data() + inputFill_, kInputCapacity - inputFill_);
    if (n == 0) {
        *next = FileModeReader::Next::kPause;
        return MUXORA_OK;
    }
    inputFill_ += n;
    ParseLoop();
    bytesRead_ += n;
    reader_.SetProgress(bytesRead_, reader_.size());
    // A target that cannot be written ends the run.
    return packerFailure_;
}

}  // namespace muxora
