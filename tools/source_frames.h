// A source's frames as its parser hands them on: the parser of the stage
// table run into a packer that only counts them by type (and shows each to
// a listener), reading a file on its own reader thread or fed the pieces of
// a stream. Probe prints the counts; convert compares them with the output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/stage.h"
#include "core/stage_table.h"
#include "detect.h"

namespace muxora::tool {

class CountingPacker final : public FrameSink {
public:
    // Each frame as it comes, with its index, on the parser's thread (its
    // reader thread in file mode); the type is FRAME_I to FRAME_PRIVATE, or 0.
    using Listener = void (*)(const void* user, uint64_t index, uint32_t type, uint32_t length, const FrameInfo& info);
    CountingPacker() = default;
    CountingPacker(Listener listener, const void* user) : listener_(listener), user_(user) {}

    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override;
    uint32_t UpdateMediaInfo(const void*) override { return MUXORA_OK; }

    uint64_t frames() const;

    uint64_t counts[FRAME_PRIVATE + 1] = {};  // by frame type; [0]: of no known type
    uint64_t bytes = 0;
    bool haveVideo = false, haveAny = false;
    FrameInfo firstVideo{};
    uint32_t firstTime = 0, lastTime = 0;

private:
    Listener listener_ = nullptr;
    const void* user_ = nullptr;
};

// The detected source's parser, from Make to Stop (or the destructor).
class SourceRun {
public:
    SourceRun() = default;
    ~SourceRun();
    SourceRun(const SourceRun&) = delete;
    SourceRun& operator=(const SourceRun&) = delete;

    // False when the table has no parser for the source.
    bool Make(const StageTable& stages, const Detection& detection);
    // Starts the parser into `packer`, set up as for a transform to
    // `targetType` (parsers hand some codings on differently per target);
    // in file mode it begins reading `path`.
    uint32_t Start(const Detection& detection, const std::string& path, uint32_t targetType,
                   TargetPacker* packer);
    // A piece of the stream, for a StreamFeeder (`user`: the SourceRun).
    static uint32_t Input(void* user, uint32_t dataType, const uint8_t* data, uint32_t length);
    // Stream mode from a regular file: the parser is fed the file's first
    // `size` bytes, read again on a thread of its own beside the caller's
    // feed. False when that cannot be (the caller feeds it instead).
    bool ReadBeside(const Detection& detection, const std::string& path, uint64_t size);
    bool readsBeside() const { return beside_ != nullptr; }
    // Waits until the parser has read the whole file (file mode, or read
    // beside), or until `giveUp` says so.
    uint32_t WaitRead(const std::function<bool()>& giveUp = nullptr);
    // Hands on what the parser holds back and frees it; its code.
    uint32_t Stop();
    // What the parser left out before the first I frame: so far while it
    // runs (on the caller's thread in stream mode), all of it after Stop.
    FramesBeforeKey DroppedBeforeKey() const { return parser_ != nullptr ? parser_->DroppedBeforeKey() : dropped_; }

private:
    struct Beside;
    static void ReadBesideEntry(void* beside);
    uint32_t JoinBeside();

    SourceParser* parser_ = nullptr;
    FramesBeforeKey dropped_;
    bool started_ = false;
    Beside* beside_ = nullptr;
};

}  // namespace muxora::tool
