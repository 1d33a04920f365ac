// The two stage contracts that every format implements: a SourceParser
// splits a source into whole frames and hands each one, with its FrameInfo,
// to the TargetPacker it is connected to.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZTLMuxora.h"

namespace muxora {

enum StageStateValue : uint32_t {
    STAGE_RUNNING = 0,
    STAGE_STOPPED = 2,
};

// A stage's state word: written by Stop on the caller's thread and polled by
// a reader thread.
using StageState = std::atomic<uint32_t>;

// Largest switch path a packer takes, including the terminating NUL.
constexpr uint32_t kMaxSwitchPath = 260;

class TargetPacker;
struct StartCodeRecord;

// Frames a parser leaves out by its family's rules before the first I frame
// of a stream it joins mid-way (pictures that reference what went before,
// and the audio beside them), by frame type (FRAME_I to FRAME_PRIVATE).
struct FramesBeforeKey {
    uint64_t byType[FRAME_PRIVATE + 1] = {};
    uint64_t total() const {
        uint64_t n = 0;
        for (uint64_t c : byType) n += c;
        return n;
    }
};

class SourceParser {
public:
    virtual ~SourceParser() = default;
    virtual uint32_t Init() = 0;
    virtual uint32_t Release() = 0;
    virtual uint32_t SetTargetPacker(TargetPacker* packer) = 0;
    // header: 40 bytes (MediaInfoHeader, or LegacyHeader for the legacy parser).
    virtual uint32_t SetMediaInfo(const void* header, uint32_t targetType) = 0;
    virtual uint32_t OpenSourceFile(const char* path) = 0;
    virtual uint32_t Stop() = 0;
    virtual uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) = 0;
    virtual uint32_t Start(uint32_t state) = 0;
    virtual uint32_t GetPercent(uint32_t* percent) = 0;
    // What it left out before the first I frame since SetMediaInfo.
    virtual FramesBeforeKey DroppedBeforeKey() const { return {}; }
};

class TargetPacker {
public:
    virtual ~TargetPacker() = default;
    virtual uint32_t Init() = 0;
    virtual uint32_t Release() = 0;
    virtual uint32_t SetMediaInfo(const void* header, uint32_t packSize) = 0;
    virtual uint32_t OpenTargetFile(const char* path) = 0;
    virtual uint32_t SwitchTargetFile(const char* path) = 0;
    // info is lent for the call; some packers write a default interval back.
    virtual uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) = 0;
    // The same, with where the frame's start codes lie as its source found
    // them (null: not known), so that a packer that cuts the frame at them
    // need not search it again.
    virtual uint32_t InputFrameWithCodes(const uint8_t* data, uint32_t length, FrameInfo* info,
                                         const StartCodeRecord* /*codes*/) {
        return InputFrame(data, length, info);
    }
    virtual uint32_t Stop() = 0;
    virtual uint32_t SetOutputCallback(OutputDataCallback callback, MUXORA_USER user) = 0;
    virtual uint32_t RegisterOutputCallback(OutputDataCallback callback, MUXORA_USER user) = 0;
    virtual uint32_t Start(uint32_t state) = 0;
    virtual uint32_t UpdateMediaInfo(const void* header) = 0;
    // The failure of a file switch that could not be made since the last
    // call (the packer went on in its current file), then MUXORA_OK.
    virtual uint32_t TakeSwitchFailure() { return MUXORA_OK; }
    // The system's reason (an errno value) for a write to the target file
    // that failed in this run, 0 when none did or none is known.
    virtual int WriteFailureCause() const { return 0; }
};

// A packer that only takes frames (a counter, a gate in front of another
// packer): the rest answers as a packer that writes nothing.
class FrameSink : public TargetPacker {
public:
    uint32_t Init() override { return MUXORA_OK; }
    uint32_t Release() override { return MUXORA_OK; }
    uint32_t SetMediaInfo(const void*, uint32_t) override { return MUXORA_OK; }
    uint32_t OpenTargetFile(const char*) override { return MUXORA_E_SUPPORT; }
    uint32_t SwitchTargetFile(const char*) override { return MUXORA_E_SUPPORT; }
    uint32_t Stop() override { return MUXORA_OK; }
    uint32_t SetOutputCallback(OutputDataCallback, MUXORA_USER) override { return MUXORA_OK; }
    uint32_t RegisterOutputCallback(OutputDataCallback, MUXORA_USER) override { return MUXORA_OK; }
    uint32_t Start(uint32_t) override { return MUXORA_OK; }
    uint32_t UpdateMediaInfo(const void*) override { return MUXORA_E_SUPPORT; }
};

// Pack sizes outside 1024..8192 fall back to 5120.
inline uint32_t EffectivePackSize(uint32_t packSize) {
    return (packSize >= 1024 && packSize <= 8192) ? packSize : 5120;
}

}  // namespace muxora
