// Doubles for the threaded paths: a packer whose output goes through the
// real OutputEmitter and SwitchRequest, and a parser with a reader thread
// that keeps handing frames to it while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/output_emitter.h"
#include "core/platform/platform.h"
#include "core/stage.h"
#include "core/stage_table.h"
#include "core/target_file.h"
#include "support/test_stages.h"

namespace muxora::testing {

class EmitterPacker : public TargetPacker {
public:
    EmitterPacker() { emitter.SetHeaderRecord(header, sizeof header); }
    uint32_t Init() override { return MUXORA_OK; }
    uint32_t Release() override { return MUXORA_OK; }
    uint32_t SetMediaInfo(const void* header, uint32_t packSize) override;
    uint32_t OpenTargetFile(const char* path) override;
    uint32_t SwitchTargetFile(const char* path) override;
    // Emits the frame bytes as one OUTPUT_VIDEO record.
    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override;
    uint32_t Stop() override;
    uint32_t SetOutputCallback(OutputDataCallback cb, MUXORA_USER user) override;
    uint32_t RegisterOutputCallback(OutputDataCallback cb, MUXORA_USER user) override;
    uint32_t Start(uint32_t s) override { state = s; return MUXORA_OK; }
    uint32_t UpdateMediaInfo(const void*) override { return MUXORA_E_SUPPORT; }

    StageState state{STAGE_STOPPED};
    uint8_t header[40] = {};
    OutputEmitter emitter;
    SwitchRequest switchRequest;
    std::atomic<uint32_t> switches{0};
    std::atomic<uint32_t> framesIn{0};
    uint32_t openResult = MUXORA_OK;
};

class ReaderParser : public SourceParser {
public:
    ~ReaderParser() override { (void)Stop(); }
    uint32_t Init() override { return MUXORA_OK; }
    uint32_t Release() override { return MUXORA_OK; }
    uint32_t SetTargetPacker(TargetPacker* p) override { packer = p; return MUXORA_OK; }
    uint32_t SetMediaInfo(const void* header, uint32_t targetType) override;
    // Starts the reader thread; the path is only remembered.
    uint32_t OpenSourceFile(const char* path) override;
    uint32_t Stop() override;
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) override;
    uint32_t Start(uint32_t s) override { state = s; return MUXORA_OK; }
    uint32_t GetPercent(uint32_t* percent) override;

    TargetPacker* packer = nullptr;
    StageState state{STAGE_STOPPED};
    ThreadHandle reader = nullptr;
    std::atomic<uint32_t> framesOut{0};
    uint32_t openResult = MUXORA_OK;

private:
    static void ReadLoop(void* self);
};

// Builds ReaderParser for every source format and EmitterPacker for the
// target types 1 to 7, and remembers the last ones (owned by the context).
struct ThreadedStages {
    static const StageTable& Table();
    static ReaderParser* lastParser;
    static EmitterPacker* lastPacker;
};

// A recording packer that emits every frame it is given as one OUTPUT_VIDEO
// record, so that in stream mode the callback runs inside InputData.
struct EmittingPacker : RecordingPacker {
    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override;
};

// Builds ScriptedParser and EmittingPacker and remembers nothing, so that
// many threads can create transforms at once.
struct StreamStages {
    static const StageTable& Table();
};

// Selects a stage table for exported Create calls during a test.
class ScopedStageTable {
public:
    explicit ScopedStageTable(const StageTable& table);
    ~ScopedStageTable();
};

}  // namespace muxora::testing
