#include "formats/legacy/legacy_parser.h"

#include <cstring>

#include "codec/debug_trace.h"
#include "core/byte_io.h"
#include "core/device_descriptors.h"
#include "core/media_header.h"

namespace muxora {

using namespace legacy;

namespace {


// An Annex B start code, of three bytes or four, at the start of a block.
bool BeginsWithStartCode(const uint8_t* data, uint32_t length) {
    // The length is tested before each read, so a block shorter than a start code answers false
    // without touching bytes past its end.
    if (length >= 4 && GetU32BE(data) == 0x00000001) return true;
    return length >= 3 && GetU24BE(data) == 0x000001;
}

// Where the next group marker (01 00 00 00) starts in [from, last], or
// last + 1 when none does.
uint32_t FindGroupMarker(const uint8_t* data, uint32_t from, uint32_t last) {
    // memchr looks for the marker's low byte, 01, and the 32-bit compare then confirms the three
    // zeros. For bytes 01 05 01 00 00 00 from 0, the hit at 0 fails, the search restarts at 1 and
    // 2 is returned. The caller must leave at least four readable bytes at `last`.
    while (from <= last) {
        const void* hit = std::memchr(data + from, kGroupMarker, last - from + 1);
        if (hit == nullptr) break;
        uint32_t at = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - data);
        if (GetU32LE(data + at) == kGroupMarker) return at;
        from = at + 1;
    }
    return last + 1;
}

}  // namespace

LegacyParser::LegacyParser() = default;

LegacyParser::~LegacyParser() {
    // Stop comes before Release because the reader thread writes into input_ and must have ended
    // before the buffer is freed.
    Stop();
    Release();
}

uint32_t LegacyParser::Init() {
    // Frees the buffer of an earlier Init, so calling it again does not leak.
    Release();
    input_ = static_cast<uint8_t*>(AlignedAlloc(kInputCapacity, 64));
    return input_ != nullptr ? MUXORA_OK : MUXORA_E_RESOURCE;
}

uint32_t LegacyParser::Release() {
    AlignedFree(input_);
    input_ = nullptr;
    inputFill_ = 0;
    readPos_ = 0;
    return MUXORA_OK;
}

uint32_t LegacyParser::SetMediaInfo(const void* header, uint32_t targetType) {
    uint32_t rc = ParserBase::SetMediaInfo(header, targetType);
    if (rc != MUXORA_OK) return rc;
    // Reached once the base has accepted the header; a refused one leaves legacy_ and deviceMagic_
    // as they were.
    legacy_ = ReadLegacyHeader(header);
    deviceMagic_ = HasMagic(legacy_.magic, kMagicLegacyDevice);
    return MUXORA_OK;
}

uint32_t LegacyParser::OpenSourceFile(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    Stop();
    if (input_ == nullptr) return MUXORA_E_PRECONDITION;
    uint32_t rc = reader_.Open(path);
    // Without its size the progress could never be told.
    if (rc == MUXORA_OK && !reader_.sizeKnown()) rc = MUXORA_E_FILE;
    if (rc == MUXORA_OK) rc = reader_.Start(state_, *this);
    // A failure at any of the steps above goes through Stop, so no half-opened source stays
    // behind.
    if (rc != MUXORA_OK) Stop();
    return rc;
}

uint32_t LegacyParser::Stop() {
    // The stage stops, the thread ends, then the file closes. Called from a
    // callback on the reader thread, in the middle of a pass, it only stops
    // the stage: the owner's Stop cleans up once the thread has ended.
    uint32_t rc = reader_.Stop();
    if (reader_.active()) return MUXORA_OK;
    state_ = STAGE_STOPPED;
    ResetParse();
    bytesRead_ = 0;
    // The run's failure, told once more.
    const uint32_t failure = packerFailure_.exchange(MUXORA_OK);
    return rc != MUXORA_OK ? rc : failure;
}

// Clears what belongs to one run. The legacy header and deviceMagic_ stay, so the next run reads
// under the same SetMediaInfo.
void LegacyParser::ResetParse() {
    inputFill_ = 0;
    readPos_ = 0;
    iFrameSeen_ = false;
    detectedCodec_ = VC_NONE;
    width_ = 0;
    height_ = 0;
    info_ = FrameInfo{};
}

uint32_t LegacyParser::InputData(uint32_t, const uint8_t* data, uint32_t length) {
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    if (input_ == nullptr) return MUXORA_E_PRECONDITION;
    if (length > kInputCapacity - inputFill_) return MUXORA_E_OVERFLOW;
    if (length > 0 && data == nullptr) return MUXORA_E_PARA;
    // RTP has no payload for the device's own coding: once the stream showed
    // it, each call says so; the bytes are read all the same, so that what
    // goes out does not depend on where the stream was cut.
    const bool deviceCodingToRtp = targetType_ == SF_RTP && detectedCodec_ == VC_DEVICE;
    if (length > 0) std::memcpy(input_ + inputFill_, data, length);
    inputFill_ += length;
    uint32_t rc = ParsePass();
    uint32_t failure = packerFailure_.exchange(MUXORA_OK);
    if (failure == MUXORA_OK && rc == MUXORA_OK && deviceCodingToRtp) failure = MUXORA_E_SUPPORT;
    return failure != MUXORA_OK ? failure : rc;
}

uint32_t LegacyParser::GetPercent(uint32_t* percent) { return reader_.GetPercent(state_, percent); }

bool LegacyParser::CheckGroupHeader(const uint8_t* p, Group* g) const {
    g->header = ReadGroupHeader(p);
    const GroupHeader& h = g->header;
    if (!IsGroupHeaderShape(h)) return false;
    // Other kinds carry no picture size to check, so the shape alone decides and width and height
    // stay 0 in the Group.
    if (h.kind != kGroupKindVideo) return true;
    uint32_t size = legacy_.headerVariant == kVariantFixedSize ? legacy_.fixedSizeCode : h.size;
    if (!DecodePictureSize(size, legacy_.videoStandard, &g->width, &g->height)) return false;
    // A bad calendar time is traced but does not reject the group.
    if (!IsValidPackedTime(h.packedTime)) DebugTrace("Muxora: Invalid global time!\n");
    return true;
}

ReadResult LegacyParser::CheckGroup(const uint8_t* p, uint32_t avail, Group* g) const {
    if (avail < kGroupHeaderSize) return ReadResult::kNeedMore;
    if (!CheckGroupHeader(p, g)) return ReadResult::kResync;
    // 64-bit sums: a group that could never fit the buffer is no group.
    uint64_t end = kGroupHeaderSize;
    // On entry to each round avail is at least `end`, which keeps avail - end from wrapping. Size
    // limits are tested before waiting for data: a block length of 0x200000 pushes `end` past the
    // capacity and gives kResync at once, where kNeedMore would wait for bytes the buffer can
    // never hold.
    for (uint32_t i = 0; i < BlocksIn(g->header); ++i) {
        if (end + kBlockHeaderSize > kInputCapacity) return ReadResult::kResync;
        if (avail - end < kBlockHeaderSize) return ReadResult::kNeedMore;
        BlockHeader b = ReadBlockHeader(p + end);
        if (!IsKnownBlockType(b.type)) return ReadResult::kResync;
        uint32_t limit = FixedBlockLimit(b.type);
        if (limit != 0 && b.length > limit) return ReadResult::kResync;
        end += kBlockHeaderSize + uint64_t{b.length};
        if (end > kInputCapacity) return ReadResult::kResync;
        if (avail < end) return ReadResult::kNeedMore;
    }
    g->length = static_cast<uint32_t>(end);
    return ReadResult::kOk;
}

uint32_t LegacyParser::ParsePass() {
    uint32_t rc = MUXORA_OK;
    for (;;) {
        // The state is read between groups, so the group in hand is finished before a stop ends
        // the pass.
        if (state_ == STAGE_STOPPED) {
            rc = MUXORA_E_STOP;
            break;
        }
        Group g;
        ReadResult r = CheckGroup(input_ + readPos_, inputFill_ - readPos_, &g);
        if (r == ReadResult::kNeedMore) break;
        if (r == ReadResult::kResync) {
            Resync();
            continue;
        }
        HandOnGroup(input_ + readPos_, g);
        readPos_ += g.length;
    }
    // Keep the unread tail for the next piece.
    uint32_t rest = inputFill_ - readPos_;
    // The tail may overlap its new place, hence a move and not a copy. After kNeedMore it is
    // always shorter than the buffer, so the next read has room.
    if (rest > 0 && readPos_ > 0) MemMove(input_, input_ + readPos_, rest);
    inputFill_ = rest;
    readPos_ = 0;
    return rc;
}

void LegacyParser::Resync() {
    // Stepping past the refused position guarantees progress; otherwise ParsePass would test the
    // same bytes forever.
    ++readPos_;
    if (inputFill_ - readPos_ < kGroupHeaderSize) return;
    // The last position with a full header behind it. With 1000 bytes filled and a 48-byte header
    // it is 952; if nothing passes, readPos_ becomes 953 and 47 bytes remain.
    const uint32_t last = inputFill_ - kGroupHeaderSize;
    for (uint32_t at = readPos_; at <= last; ++at) {
        at = FindGroupMarker(input_, at, last);
        if (at > last) break;
        Group g;
        if (CheckGroupHeader(input_ + at, &g)) {
            readPos_ = at;
            return;
        }
    }
    // Only the last 47 bytes can still begin a group.
    readPos_ = last + 1;
}

void LegacyParser::HandOnGroup(const uint8_t* p, const Group& g) {
    // An audio group leaves the size alone, so its frames carry that of the last video group.
    if (g.header.kind == kGroupKindVideo) {
        width_ = g.width;
        height_ = g.height;
    }
    uint32_t at = kGroupHeaderSize;
    for (uint32_t i = 0; i < BlocksIn(g.header); ++i) {
        // CheckGroup has already proved that each block lies inside the buffer, so the lengths are
        // followed here without another test.
        HandOnBlock(g, i, p + at);
        at += kBlockHeaderSize + ReadBlockHeader(p + at).length;
    }
}

void LegacyParser::HandOnBlock(const Group& g, uint32_t index, const uint8_t* block) {
    const BlockHeader b = ReadBlockHeader(block);
    const GroupHeader& h = g.header;
    info_.frameNumber = h.frameNumber - kBias + index;
    info_.width = width_;
    info_.height = height_;
    info_.frameInterval = FrameIntervalFor(h.rateCode);
    info_.companyMark = kCompanyMark;
    info_.descriptorVersion = 1;
    CalendarTime time = UnpackTime(h.packedTime);
    time.millisecond = h.millisecond;
    PutCalendar(info_, time);
    info_.interlaced = (b.videoFlags & kVideoFlagInterlaced) != 0;
    if (h.groupCode == kGroupCodeP + 2) info_.bFrameCount = 2;
    if (h.groupCode == kGroupCodeP + 1) info_.bFrameCount = 1;
    BlockFrame frame;
    if (!BlockFrameOf(h, index, b.type, &frame)) return;
    info_.frameType = frame.frameType;
    info_.timeStamp = frame.timeStamp;
    if (frame.frameType == FRAME_AUDIO) info_.frameInterval = kAudioFrameIntervalMs;
    if (frame.frameType == FRAME_I) iFrameSeen_ = true;

    const uint8_t* data = block + kBlockHeaderSize;
    uint32_t length = b.length;
    if (deviceMagic_ && IsVideoBlockType(b.type)) {
        if (BeginsWithStartCode(data, length)) {
            detectedCodec_ = VC_H264;
        } else {
            // The device's own frames keep their block header.
            detectedCodec_ = VC_DEVICE;
            data = block;
            length += kBlockHeaderSize;
        }
    }
    info_.videoCodec = detectedCodec_;
    if (!iFrameSeen_) {
        DropBeforeKey(frame.frameType);
        return;
    }
    const uint32_t failure = RunFailureOf(HandOnFrame(data, length, &info_));
    if (failure != MUXORA_OK && packerFailure_ == MUXORA_OK) packerFailure_ = failure;
}

uint32_t LegacyParser::ReadStep(FileModeReader::Next* next) {
    uint32_t n = reader_.Read(input_ + inputFill_, kInputCapacity - inputFill_);
    if (n == 0) {
        *next = FileModeReader::Next::kPause;
        return MUXORA_OK;
    }
    inputFill_ += n;
    // The result is dropped here, since write failures arrive through packerFailure_, which is
    // returned below.
    ParsePass();
    bytesRead_ += n;
    reader_.SetProgress(bytesRead_, reader_.size());
    // A target that cannot be written ends the run.
    return packerFailure_;
}

}  // namespace muxora
