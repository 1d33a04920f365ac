/*
 * Runs the parser of a detected source into a packer and gathers what comes out. Make picks the
 * parser and Start connects it to the packer; the bytes then come from the parser's own file
 * reading, from the caller through Input, or from a second thread set up by ReadBeside. WaitRead
 * blocks until a file has been read, by polling or by joining that thread. Stop ends the run, and
 * a further run needs Make again because the parser is freed.
 */
#include "source_frames.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/platform/platform.h"
#include "input_feed.h"

namespace muxora::tool {

uint32_t CountingPacker::InputFrame(const uint8_t*, uint32_t length, FrameInfo* info) {
    if (info == nullptr) return MUXORA_E_PARA;
    const uint32_t type = info->frameType <= FRAME_PRIVATE ? info->frameType : 0;
    // The listener runs before the count goes up, so frames() serves as a zero-based index: the
    // first frame is shown as 0, the second as 1.
    if (listener_ != nullptr) listener_(user_, frames(), type, length, *info);
    ++counts[type];
    bytes += length;
    if (type >= FRAME_I && type <= FRAME_B) {
        if (!haveVideo) firstVideo = *info;
        haveVideo = true;
    }
    if (!haveAny) firstTime = info->timeStamp;
    haveAny = true;
    lastTime = info->timeStamp;
    return MUXORA_OK;
}

uint64_t CountingPacker::frames() const {
    uint64_t n = 0;
    for (uint64_t c : counts) n += c;
    return n;
}

SourceRun::~SourceRun() { Stop(); }

bool SourceRun::Make(const StageTable& stages, const Detection& detection) {
    parser_ = stages.makeParser(detection.header.systemFormat, detection.header.videoCodec);
    return parser_ != nullptr;
}

uint32_t SourceRun::Start(const Detection& detection, const std::string& path, uint32_t targetType,
                          TargetPacker* packer) {
    if (parser_ == nullptr) return MUXORA_E_SUPPORT;
    uint32_t rc = parser_->Init();
    if (rc == MUXORA_OK) rc = parser_->SetMediaInfo(&detection.header, targetType);
    if (rc != MUXORA_OK) return rc;
    parser_->SetTargetPacker(packer);
    parser_->Start(STAGE_RUNNING);
    // Set before OpenSourceFile, so that Stop() also stops the parser and detaches the packer when
    // the file could not be opened.
    started_ = true;
    return detection.fileMode ? parser_->OpenSourceFile(path.c_str()) : MUXORA_OK;
}

uint32_t SourceRun::Input(void* user, uint32_t dataType, const uint8_t* data, uint32_t length) {
    return static_cast<SourceRun*>(user)->parser_->InputData(dataType, data, length);
}

struct SourceRun::Beside {
    SourceRun* run = nullptr;
    InputReader in;
    const FamilyProbe* source = nullptr;
    ThreadHandle thread = nullptr;
    std::atomic<bool> stop{false};  // the run ends before the input does
    uint32_t rc = MUXORA_OK;
};

bool SourceRun::ReadBeside(const Detection& detection, const std::string& path, uint64_t size) {
    if (parser_ == nullptr || beside_ != nullptr) return false;
    std::unique_ptr<Beside> b(new Beside);
    b->run = this;
    b->source = detection.source;
    b->in.EndAt(size);
    std::string failure;
    if (!b->in.Open(path, &failure) || !b->in.IsRegular() ||
        !b->in.ReadHead(kPieceBytes, [](const uint8_t*, size_t) { return true; }, &failure)) {
        return false;
    }
    b->in.SkipInHead(detection.streamOffset);
    b->thread = ThreadCreate(&SourceRun::ReadBesideEntry, b.get());
    if (b->thread == nullptr) return false;
    // Ownership moves to beside_ only once the thread exists; on the failures above the unique_ptr
    // frees the record and the caller can still feed the parser itself.
    beside_ = b.release();
    return true;
}

void SourceRun::ReadBesideEntry(void* beside) {
    Beside& b = *static_cast<Beside*>(beside);
    StreamFeeder feeder(b.in, b.source, &SourceRun::Input, b.run);
    b.rc = feeder.Run(kPieceBytes, [&b] { return b.stop.load() ? uint32_t{MUXORA_E_STOP} : uint32_t{MUXORA_OK}; });
}

uint32_t SourceRun::JoinBeside() {
    ThreadJoin(beside_->thread);
    ThreadClose(beside_->thread);
    // Read only after the join: rc is a plain field that the thread writes as its last act.
    const uint32_t rc = beside_->rc;
    delete beside_;
    beside_ = nullptr;
    return rc;
}

uint32_t SourceRun::WaitRead(const std::function<bool()>& giveUp) {
    if (beside_ != nullptr) return JoinBeside();
    for (uint32_t percent = 0; percent < 100;) {
        const uint32_t rc = parser_->GetPercent(&percent);
        if (rc != MUXORA_OK) return rc;
        if (giveUp && giveUp()) return MUXORA_OK;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return MUXORA_OK;
}

// The order matters. The feeding thread is joined first because it calls into parser_; the packer
// is detached only after the parser's Stop has handed on what it held back; and the dropped counts
// are copied before the parser is deleted. A second call finds nothing left to do and returns
// MUXORA_OK.
uint32_t SourceRun::Stop() {
    if (beside_ != nullptr) {
        beside_->stop = true;
        JoinBeside();
    }
    uint32_t rc = MUXORA_OK;
    if (started_) {
        rc = parser_->Stop();
        parser_->SetTargetPacker(nullptr);
        started_ = false;
    }
    if (parser_ != nullptr) dropped_ = parser_->DroppedBeforeKey();
    delete parser_;
    parser_ = nullptr;
    return rc;
}

}  // namespace muxora::tool
