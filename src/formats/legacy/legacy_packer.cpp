#include "formats/legacy/legacy_packer.h"

#include <cmath>
#include <cstring>

#include "core/device_descriptors.h"
#include "core/media_header.h"
#include "core/platform/platform.h"

namespace muxora {

using namespace legacy;

namespace {

constexpr uint32_t kBlockTypes[] = {0, kBlockI, kBlockP, kBlockB, kBlockAudio};

bool IsLegacyMagic(const void* header) {
    return HasMagic(header, kMagicLegacyDevice) || HasMagic(header, kMagicLegacyMpeg4) ||
           HasMagic(header, kMagicLegacyMpeg4G711);
}

// A device frame: its type word begins a whole block header of its own,
// whose length field names the bytes after it.
bool CarriesBlockHeader(const uint8_t* data, uint32_t length) {
    if (length <= kBlockHeaderSize || DeviceFrameKindOf(data, length) == DeviceFrameKind::kNone) {
        return false;
    }
    return ReadBlockHeader(data).length == length - kBlockHeaderSize;
}

// An interval whose integer part is 0 becomes the usual 40 ms, also in the
// caller's record.
void DefaultInterval(FrameInfo& f) {
    if (f.frameInterval <= 1000.0f && std::trunc(f.frameInterval) == 0.0f) f.frameInterval = 40.0f;
}

}  // namespace

bool LegacyPacker::CarriesVideo(uint32_t videoCodec) {
    return videoCodec == VC_NONE || videoCodec == VC_DEVICE || videoCodec == VC_H264 ||
           videoCodec == VC_MPEG4 || videoCodec == VC_MJPEG;
}

LegacyPacker::LegacyPacker() : PackerBase(kOutputCapacity) {
    header_ = NewMediaInfoHeader();
    header_.systemFormat = SF_LEGACY;
    UseHeaderRecord();
}

LegacyPacker::~LegacyPacker() {
    Stop();
    Release();
}

uint32_t LegacyPacker::Init() {
    // The base frees what it holds through Release first.
    uint32_t rc = PackerBase::Init();
    if (rc == MUXORA_OK) heldAudio_ = static_cast<uint8_t*>(AlignedAlloc(kHeldAudioCapacity, 64));
    if (heldAudio_ == nullptr) {
        Release();
        return MUXORA_E_RESOURCE;
    }
    return MUXORA_OK;
}

uint32_t LegacyPacker::Release() {
    AlignedFree(heldAudio_);
    heldAudio_ = nullptr;
    heldFill_ = 0;
    bFrames_ = kNoPGroup;
    return PackerBase::Release();
}

uint32_t LegacyPacker::SetMediaInfo(const void* header, uint32_t /*packSize*/) {
    if (header == nullptr) return MUXORA_E_PARA;
    MediaInfoHeader copy = NewMediaInfoHeader();
    if (IsLegacyMagic(header)) {
        TakeLegacyHeader(header, &copy);
    } else {
        copy = ReadMediaInfoHeader(header);
    }
    // Groups of a coding that has no block header could not be read back.
    if (!CarriesVideo(copy.videoCodec)) return MUXORA_E_SUPPORT;
    copy.systemFormat = SF_LEGACY;
    header_ = copy;
    return MUXORA_OK;
}

// The new file is created before the current one closes; a switch to one
// that cannot be created goes on in the current file.
uint32_t LegacyPacker::OpenTargetFile(const char* path) {
    if (uint32_t rc = CreateTargetFile(path)) return rc;
    state_ = STAGE_RUNNING;
    // The stream header leads every target file.
    return WriteFileHeader();
}

uint32_t LegacyPacker::Stop() {
    // The last P group and its B frames go out before the file closes.
    uint32_t rc = out_.allocated() ? ClosePGroup() : MUXORA_OK;
    uint32_t stopped = StopOutput();
    heldFill_ = 0;
    bFrames_ = kNoPGroup;
    return rc != MUXORA_OK ? rc : stopped;
}

uint32_t LegacyPacker::InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) {
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    if (data == nullptr || length == 0 || info == nullptr) return MUXORA_E_PARA;
    if (!out_.allocated() || heldAudio_ == nullptr) return MUXORA_E_PRECONDITION;
    FrameInfo& f = *info;
    switch (f.frameType) {
        case FRAME_I:
        case FRAME_P:
            DefaultInterval(f);
            return PackGroup(data, length, f);
        case FRAME_B:
            return PackB(data, length, f);
        case FRAME_AUDIO:
            DefaultInterval(f);
            return PackAudio(data, length, f);
        default:
            return MUXORA_E_SUPPORT;
    }
}

uint32_t LegacyPacker::PackGroup(const uint8_t* data, uint32_t length, const FrameInfo& f) {
    uint32_t rc = ClosePGroup();
    uint32_t block = BlockBytes(data, length);
    // A write failure of the group that left is the one to tell.
    if (block == 0 || block > kOutputCapacity - kGroupHeaderSize) {
        return rc != MUXORA_OK ? rc : MUXORA_E_OVERFLOW;
    }
    bool intra = f.frameType == FRAME_I;
    if (intra) {
        uint32_t switched = SwitchIfPending();
        if (rc == MUXORA_OK) rc = switched;
    }
    out_.Begin(OUTPUT_VIDEO);
    uint8_t* group = out_.Reserve(kGroupHeaderSize + block);
    WriteGroupHeader(group, GroupFor(f, kGroupKindVideo, intra ? kGroupCodeI : kGroupCodeP));
    WriteBlock(group + kGroupHeaderSize, data, length, f);
    if (!intra) {
        bFrames_ = 0;  // the group waits for its B frames
        return rc;
    }
    uint32_t written = out_.Finish();
    return rc != MUXORA_OK ? rc : written;
}

uint32_t LegacyPacker::PackB(const uint8_t* data, uint32_t length, const FrameInfo& f) {
    // B frames live in P groups, at most two to a group, in presentation
    // order: a reader gives the second the first one's time and an interval.
    if (bFrames_ == kNoPGroup || bFrames_ >= static_cast<int32_t>(kMaxVideoBlocks - 1)) {
        return MUXORA_E_SUPPORT;
    }
    if (bFrames_ == 1 && static_cast<int32_t>(f.timeStamp - firstBTime_) < 0) {
        return MUXORA_E_SUPPORT;
    }
    uint32_t block = BlockBytes(data, length);
    if (block == 0 || block > kOutputCapacity - out_.size()) return MUXORA_E_OVERFLOW;
    WriteBlock(out_.Reserve(block), data, length, f);
    // The group's time is its earliest presentation time: the first B frame.
    if (bFrames_ == 0) {
        RewriteTimeCode(out_.data(), TimeCodeFor(f.timeStamp));
        firstBTime_ = f.timeStamp;
    }
    ++bFrames_;
    return MUXORA_OK;
}

uint32_t LegacyPacker::PackAudio(const uint8_t* data, uint32_t length, const FrameInfo& f) {
    if (length > kMaxAudioFrame) return MUXORA_E_SUPPORT;
    // Without video no I frame comes: a switch happens at the next frame.
    uint32_t rc = header_.videoCodec == VC_NONE ? SwitchIfPending() : MUXORA_OK;
    const uint32_t size = kGroupHeaderSize + kBlockHeaderSize + length;
    // Audio after a P frame waits for the B frames that belong to its group.
    if (kHeldAudioCapacity - heldFill_ < size) {
        uint32_t written = EmitHeldAudio();
        if (rc == MUXORA_OK) rc = written;
    }
    uint8_t* out = heldAudio_ + heldFill_;
    GroupHeader g = GroupFor(f, kGroupKindAudio, kGroupCodeAudio);
    g.packedTime = 0;
    WriteGroupHeader(out, g);
    BlockHeader b;
    b.type = kBlockAudio;
    b.videoFlags = 0;
    b.length = length;
    WriteBlockHeader(out + kGroupHeaderSize, b);
    std::memcpy(out + kGroupHeaderSize + kBlockHeaderSize, data, length);
    heldFill_ += size;
    if (bFrames_ != kNoPGroup) return rc;
    uint32_t written = EmitHeldAudio();
    return rc != MUXORA_OK ? rc : written;
}

uint32_t LegacyPacker::BlockBytes(const uint8_t* data, uint32_t length) {
    if (CarriesBlockHeader(data, length)) return length;
    if (length > kOutputCapacity - kBlockHeaderSize) return 0;
    return kBlockHeaderSize + length;
}

void LegacyPacker::WriteBlock(uint8_t* out, const uint8_t* data, uint32_t length,
                              const FrameInfo& f) const {
    if (CarriesBlockHeader(data, length)) {
        std::memcpy(out, data, length);
        return;
    }
    BlockHeader b;
    b.type = kBlockTypes[f.frameType];
    b.length = length;
    if (header_.videoCodec == VC_DEVICE || header_.videoCodec == VC_H264) {
        b.videoFlags = kVideoFlagsCoded | (f.interlaced ? kVideoFlagInterlaced : 0);
    }
    WriteBlockHeader(out, b);
    std::memcpy(out + kBlockHeaderSize, data, length);
}

GroupHeader LegacyPacker::GroupFor(const FrameInfo& f, uint32_t kind, uint32_t groupCode) const {
    GroupHeader g;
    g.frameNumber = f.frameNumber + kBias;
    g.timeCode = TimeCodeFor(f.timeStamp);
    g.kind = kind;
    g.blockCount = kBias + 1;
    g.size = (f.width & 0xFFFF) | (f.height & 0xFFFF) << 16;
    g.groupCode = groupCode;
    g.rateCode = RateCodeFor(f.frameInterval);
    g.millisecond = f.millisecond & 0xFFFF;
    g.packedTime = PackTime(CalendarOf(f));
    return g;
}

uint32_t LegacyPacker::ClosePGroup() {
    if (bFrames_ == kNoPGroup) return MUXORA_OK;
    RaisePGroup(out_.data(), static_cast<uint32_t>(bFrames_));
    uint32_t rc = out_.Finish();
    bFrames_ = kNoPGroup;
    uint32_t written = EmitHeldAudio();
    return rc != MUXORA_OK ? rc : written;
}

// One record per audio group, as when each leaves at once.
uint32_t LegacyPacker::EmitHeldAudio() {
    uint32_t rc = MUXORA_OK;
    for (uint32_t at = 0; at < heldFill_;) {
        const uint8_t* group = heldAudio_ + at;
        uint32_t size = kGroupHeaderSize + kBlockHeaderSize +
                        ReadBlockHeader(group + kGroupHeaderSize).length;
        out_.emitter().Emit(group, size, OUTPUT_AUDIO);
        uint32_t written = out_.file().Write(group, size);
        if (rc == MUXORA_OK) rc = written;
        at += size;
    }
    heldFill_ = 0;
    return rc;
}

}  // namespace muxora
