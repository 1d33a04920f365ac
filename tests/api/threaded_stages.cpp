/*
 * Implements test stages that push frames through real callbacks and a real thread. Opening a
 * source starts a reader thread, which hands a fixed frame to the packer until Stop changes the
 * state and joins it; the packer passes each accepted frame to its emitter as one output record.
 * Factory functions put these stages, or a pair that works without a thread, into stage tables,
 * and a scope object selects the table that Create uses.
 */
#include "api/threaded_stages.h"

#include <cstring>

#include "api/handle_table.h"

namespace muxora::testing {

uint32_t EmitterPacker::SetMediaInfo(const void* h, uint32_t) {
    if (h == nullptr) return MUXORA_E_PARA;
    // Copies 40 bytes whatever size the caller states, into the same array the constructor gave
    // the emitter as its header record.
    std::memcpy(header, h, sizeof header);
    return MUXORA_OK;
}

uint32_t EmitterPacker::OpenTargetFile(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    // No file is opened; a test sets openResult to choose the answer.
    return openResult;
}

uint32_t EmitterPacker::SwitchTargetFile(const char* path) {
    uint32_t rc = switchRequest.Request(path);
    if (rc == MUXORA_OK) switches.fetch_add(1);
    return rc;
}

uint32_t EmitterPacker::InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) {
    // The state is tested before the arguments, so a stopped packer answers MUXORA_E_STOP even for
    // null data.
    if (state == STAGE_STOPPED) return MUXORA_E_STOP;
    if (data == nullptr || info == nullptr) return MUXORA_E_PARA;
    framesIn.fetch_add(1);
    emitter.Emit(data, length, OUTPUT_VIDEO);
    return MUXORA_OK;
}

uint32_t EmitterPacker::Stop() {
    state = STAGE_STOPPED;
    switchRequest.Clear();
    emitter.ResetHeader();
    return MUXORA_OK;
}

uint32_t EmitterPacker::SetOutputCallback(OutputDataCallback cb, MUXORA_USER user) {
    // The emitter has two callback places: this call fills the second, RegisterOutputCallback the
    // other.
    emitter.SetSecond(cb, user);
    return MUXORA_OK;
}

uint32_t EmitterPacker::RegisterOutputCallback(OutputDataCallback cb, MUXORA_USER user) {
    emitter.Register(cb, user);
    return MUXORA_OK;
}

uint32_t ReaderParser::SetMediaInfo(const void* h, uint32_t) {
    return h == nullptr ? MUXORA_E_PARA : MUXORA_OK;
}

uint32_t ReaderParser::OpenSourceFile(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    (void)Stop();
    if (openResult != MUXORA_OK) return openResult;
    // Set before the thread exists, since ReadLoop would end at once if it still saw
    // STAGE_STOPPED.
    state = STAGE_RUNNING;
    reader = ThreadCreate(ReadLoop, this);
    if (reader == nullptr) {
        state = STAGE_STOPPED;
        return MUXORA_E_RESOURCE;
    }
    return MUXORA_OK;
}

// The state has to change before the join, or ReadLoop would never end. With no reader left a
// repeated call does nothing more. It must not run on the reader thread, for instance from an
// output callback, because that thread would wait for itself.
uint32_t ReaderParser::Stop() {
    state = STAGE_STOPPED;
    if (reader != nullptr) {
        ThreadJoin(reader);
        ThreadClose(reader);
        reader = nullptr;
    }
    return MUXORA_OK;
}

uint32_t ReaderParser::InputData(uint32_t, const uint8_t*, uint32_t) {
    // Input is accepted and dropped; the frames come from ReadLoop.
    return state == STAGE_STOPPED ? MUXORA_E_STOP : MUXORA_OK;
}

uint32_t ReaderParser::GetPercent(uint32_t* percent) {
    if (percent == nullptr) return MUXORA_E_PARA;
    if (state == STAGE_STOPPED) return MUXORA_E_STOP;
    *percent = 100;
    return MUXORA_OK;
}

void ReaderParser::ReadLoop(void* self) {
    auto* parser = static_cast<ReaderParser*>(self);
    const uint8_t frame[4] = {0, 0, 1, 0x65};
    FrameInfo info{};
    info.frameType = FRAME_I;
    while (parser->state != STAGE_STOPPED) {
        if (parser->packer != nullptr) {
            // fetch_add returns the old value, so numbering starts at 0 and framesOut is the count
            // handed over, including frames the packer refuses.
            info.frameNumber = parser->framesOut.fetch_add(1);
            (void)parser->packer->InputFrame(frame, sizeof frame, &info);
        }
        ThreadSleepMs(1);
    }
}

uint32_t EmittingPacker::InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) {
    uint32_t rc = RecordingPacker::InputFrame(data, length, info);
    // Only frames the recording packer accepted are emitted, on the thread that called InputFrame.
    if (rc == MUXORA_OK) EmitForTest(data, length, OUTPUT_VIDEO);
    return rc;
}

// Plain pointers that do not own the stages: each Create overwrites them, and they dangle once the
// transform is gone.
ReaderParser* ThreadedStages::lastParser = nullptr;
EmitterPacker* ThreadedStages::lastPacker = nullptr;

namespace {

SourceParser* MakeReaderParser(uint32_t, uint32_t) {
    return ThreadedStages::lastParser = new ReaderParser;
}

TargetPacker* MakeEmitterPacker(uint32_t type) {
    if (type < SF_LEGACY || type > SF_AVI) return nullptr;
    return ThreadedStages::lastPacker = new EmitterPacker;
}

constexpr StageTable kThreadedTable = {MakeReaderParser, MakeEmitterPacker};

SourceParser* MakeScriptedParser(uint32_t, uint32_t) { return new ScriptedParser; }
TargetPacker* MakeEmittingPacker(uint32_t type) {
    if (type < SF_LEGACY || type > SF_AVI) return nullptr;
    return new EmittingPacker;
}

constexpr StageTable kStreamTable = {MakeScriptedParser, MakeEmittingPacker};

}  // namespace

const StageTable& ThreadedStages::Table() { return kThreadedTable; }

const StageTable& StreamStages::Table() { return kStreamTable; }

ScopedStageTable::ScopedStageTable(const StageTable& table) { SetStageTableForCreate(&table); }

// Goes back to null rather than to the table selected before, so these scopes must not be nested.
ScopedStageTable::~ScopedStageTable() { SetStageTableForCreate(nullptr); }

}  // namespace muxora::testing
