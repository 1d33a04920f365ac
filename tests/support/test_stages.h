// Test doubles for the stage contracts: a packer that records every frame it
// is given, and a parser whose answers a test scripts. Tests of real parsers
// and packers reuse them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/stage.h"
#include "core/stage_table.h"

namespace muxora::testing {

struct RecordedFrame {
    FrameInfo info;
    std::vector<uint8_t> data;
};

// Keeps a copy of every InputFrame; answers with `frameResult`, and the
// frame numbered `refusedFrame` (counted from 0) with `refusedResult`.
class RecordingPacker : public TargetPacker {
public:
    uint32_t Init() override { ++calls.init; return MUXORA_OK; }
    uint32_t Release() override { return MUXORA_OK; }
    uint32_t SetMediaInfo(const void* header, uint32_t packSize) override;
    uint32_t OpenTargetFile(const char* path) override;
    uint32_t SwitchTargetFile(const char* path) override;
    uint32_t InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) override;
    uint32_t Stop() override { ++calls.stop; state = STAGE_STOPPED; return MUXORA_OK; }
    uint32_t SetOutputCallback(OutputDataCallback cb, MUXORA_USER user) override;
    uint32_t RegisterOutputCallback(OutputDataCallback cb, MUXORA_USER user) override;
    uint32_t Start(uint32_t s) override { ++calls.start; state = s; return MUXORA_OK; }
    uint32_t UpdateMediaInfo(const void* header) override;

    // Sends one record through the registered callback, as a packer would.
    void EmitForTest(const uint8_t* data, uint32_t length, uint32_t type);

    struct Calls {
        int init = 0, start = 0, stop = 0, open = 0, switches = 0, updates = 0;
    } calls;
    std::vector<RecordedFrame> frames;
    uint8_t header[40] = {};
    uint32_t packSize = 0;
    std::string targetPath;
    std::string switchPath;
    uint32_t state = STAGE_STOPPED;
    uint32_t frameResult = MUXORA_OK;
    size_t refusedFrame = SIZE_MAX;
    uint32_t refusedResult = MUXORA_OK;
    uint32_t openResult = MUXORA_OK;
    OutputDataCallback callback = nullptr;
    MUXORA_USER user = 0;
};

// Answers every operation with a scripted code and records what it was given.
// InputData hands each call's bytes on as one FRAME_I frame when connected.
class ScriptedParser : public SourceParser {
public:
    uint32_t Init() override { return initResult; }
    uint32_t Release() override { return MUXORA_OK; }
    uint32_t SetTargetPacker(TargetPacker* p) override { packer = p; return MUXORA_OK; }
    uint32_t SetMediaInfo(const void* header, uint32_t targetType) override;
    uint32_t OpenSourceFile(const char* path) override;
    uint32_t Stop() override { ++stops; state = STAGE_STOPPED; return stopResult; }
    uint32_t InputData(uint32_t dataType, const uint8_t* data, uint32_t length) override;
    uint32_t Start(uint32_t s) override { state = s; return MUXORA_OK; }
    uint32_t GetPercent(uint32_t* percent) override;

    TargetPacker* packer = nullptr;
    uint8_t header[40] = {};
    uint32_t targetType = 0;
    std::string sourcePath;
    std::vector<std::vector<uint8_t>> inputs;
    uint32_t state = STAGE_STOPPED;
    int stops = 0;
    uint32_t initResult = MUXORA_OK;
    uint32_t mediaResult = MUXORA_OK;
    uint32_t openResult = MUXORA_OK;
    uint32_t stopResult = MUXORA_OK;
    uint32_t percent = 42;
};

// A stage table that builds the doubles above and remembers the last ones it
// built (they are owned by the context).
struct DoubleStages {
    static const StageTable& Table();
    static void Reset();
    static ScriptedParser* lastParser;
    static RecordingPacker* lastPacker;
    static uint32_t lastSourceFormat;
    static uint32_t lastVideoCodec;
    static uint32_t lastTargetType;
};

// Selects the double table for exported Create calls during a test.
class ScopedDoubleStages {
public:
    ScopedDoubleStages();
    ~ScopedDoubleStages();
};

// A 40-byte "IMZQ" header.
std::vector<uint8_t> MakeMediaInfo(uint32_t systemFormat, uint32_t videoCodec,
                                   uint32_t audioCodec = 0);

}  // namespace muxora::testing
