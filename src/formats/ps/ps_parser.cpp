#include "formats/ps/ps_parser.h"

#include <cstring>

#include "codec/start_code.h"
#include "core/stage_factories.h"

namespace muxora {

using namespace ps;

namespace {

// Position of the next pack start code 00 00 01 BA in [from, length), or
// length when there is none.
uint32_t FindPackStart(const uint8_t* data, uint32_t length, uint32_t from) {
    while (from < length) {
        ptrdiff_t at = FindStartCode3(data + from, length - from);
        if (at < 0) return length;
        uint32_t pos = from + static_cast<uint32_t>(at);
        if (data[pos + 3] == kPackStartCode) return pos;
        from = pos + 3;
    }
    return length;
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
    ResetParse();
    bytesRead_ = 0;
    const uint32_t failure = packerFailure_.exchange(MUXORA_OK);
    return rc != MUXORA_OK ? rc : failure;
}

void PsParser::ResetParse() {
    inputFill_ = 0;
    readPos_ = 0;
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
}

uint32_t PsParser::InputData(uint32_t, const uint8_t* data, uint32_t length) {
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    if (!input_.allocated()) return MUXORA_E_PRECONDITION;
    if (length > kInputCapacity - inputFill_) return MUXORA_E_OVERFLOW;
    if (targetType_ == SF_RTP && codecHint_ == VC_DEVICE) return MUXORA_E_SUPPORT;
    if (length > 0 && data == nullptr) return MUXORA_E_PARA;
    if (!input_.Reserve(inputFill_ + length, inputFill_)) return MUXORA_E_RESOURCE;
    if (length > 0) std::memcpy(input_.data() + inputFill_, data, length);
    inputFill_ += length;
    overflow_ = MUXORA_OK;
    uint32_t rc = ParseLoop();
    uint32_t failure = packerFailure_.exchange(MUXORA_OK);
    if (failure == MUXORA_OK) failure = overflow_;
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
    ++readPos_;
    uint32_t next = FindPackStart(input_.data(), inputFill_, readPos_);
    if (next < inputFill_) {
        readPos_ = next;
    } else if (inputFill_ - readPos_ >= 4) {
        readPos_ = inputFill_ - 3;
    }
}

ReadResult PsParser::ReadUnit(const uint8_t* p, size_t avail, uint32_t* length) {
    if (avail < 4) return ReadResult::kNeedMore;
    if (!HasStartCodePrefix(p)) return ReadResult::kResync;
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
        if (id == foreignVideoId_) KeepFailure(foreign_->InputData(INPUT_STREAM, payload, n));
    } else if (foreign_ != nullptr && header_.audioCodec != AC_NONE) {
        if (foreignAudioId_ == 0) foreignAudioId_ = id;
        if (id == foreignAudioId_) KeepFailure(foreign_->InputData(INPUT_AUDIO_FRAME, payload, n));
    }
    return r;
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
    if (packer_ != nullptr) source->SetTargetPacker(packer_);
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
        if (frameFill_ >= kAdtsHeaderSize) HandOn(frame_.data() + kAdtsHeaderSize, frameFill_ - kAdtsHeaderSize);
    } else {
        HandOn(frame_.data(), frameFill_);
    }
    frameFill_ = 0;
}

void PsParser::HandOn(const uint8_t* data, uint32_t length) {
    KeepFailure(HandOnFrame(data, length, &info_));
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
