/*
 * Implements the stage doubles that stand in for a real parser and packer behind a context. A
 * ScopedDoubleStages puts the double table in place; each stage the table then builds leaves its
 * pointer in DoubleStages, where a test picks it up to script answers and read records. Bytes
 * given to the parser's InputData are kept there and, once a packer is connected, passed on as a
 * frame that the packer copies too. Both doubles begin stopped and refuse input until Start.
 */
#include "support/test_stages.h"

#include <cstring>

#include "api/handle_table.h"
#include "core/media_header.h"

namespace muxora::testing {

uint32_t RecordingPacker::SetMediaInfo(const void* h, uint32_t size) {
    if (h == nullptr) return MUXORA_E_PARA;
    // Copies 40 bytes, the size of the member array, whatever `size` says: that argument is the
    // pack size, not the header's length. The caller's header must be at least that long.
    std::memcpy(header, h, sizeof header);
    packSize = size;
    return MUXORA_OK;
}

uint32_t RecordingPacker::OpenTargetFile(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    // Counted before the scripted answer, so an open told to fail still counts, while a null path
    // does not.
    ++calls.open;
    targetPath = path;
    return openResult;
}

uint32_t RecordingPacker::SwitchTargetFile(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    ++calls.switches;
    switchPath = path;
    return MUXORA_OK;
}

uint32_t RecordingPacker::InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) {
    // The state is checked before the pointers, so a null frame given to a stopped packer answers
    // MUXORA_E_STOP, not MUXORA_E_PARA.
    if (state == STAGE_STOPPED) return MUXORA_E_STOP;
    if (data == nullptr || info == nullptr) return MUXORA_E_PARA;
    frames.push_back({*info, std::vector<uint8_t>(data, data + length)});
    // The frame is already stored, so its index is size() - 1: with refusedFrame = 2, the third
    // call gets refusedResult. A refused frame therefore stays in `frames`, and a retry of it
    // takes the next index.
    return frames.size() - 1 == refusedFrame ? refusedResult : frameResult;
}

uint32_t RecordingPacker::SetOutputCallback(OutputDataCallback cb, MUXORA_USER u) {
    callback = cb;
    user = u;
    return MUXORA_OK;
}

// Shares its fields with SetOutputCallback, so the later of the two calls wins.
uint32_t RecordingPacker::RegisterOutputCallback(OutputDataCallback cb, MUXORA_USER u) {
    callback = cb;
    user = u;
    return MUXORA_OK;
}

uint32_t RecordingPacker::UpdateMediaInfo(const void* h) {
    if (h == nullptr) return MUXORA_E_PARA;
    ++calls.updates;
    std::memcpy(header, h, sizeof header);
    return MUXORA_OK;
}

void RecordingPacker::EmitForTest(const uint8_t* data, uint32_t length, uint32_t type) {
    if (callback == nullptr) return;
    // The record lives on this stack frame and only points at the caller's bytes; a callback that
    // wants them later must copy them.
    OutputData record{data, length, type};
    callback(&record, user);
}

uint32_t ScriptedParser::SetMediaInfo(const void* h, uint32_t type) {
    if (h == nullptr) return MUXORA_E_PARA;
    std::memcpy(header, h, sizeof header);
    targetType = type;
    // The header and type are kept even when the scripted answer is a failure.
    return mediaResult;
}

uint32_t ScriptedParser::OpenSourceFile(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    sourcePath = path;
    return openResult;
}

uint32_t ScriptedParser::InputData(uint32_t, const uint8_t* data, uint32_t length) {
    if (state == STAGE_STOPPED) return MUXORA_E_STOP;
    inputs.emplace_back(data, data + length);
    // Without a packer the bytes are still recorded and the call succeeds.
    if (packer == nullptr) return MUXORA_OK;
    FrameInfo info{};
    info.frameType = FRAME_I;
    // Numbers count from 0, since this input is already in the list. A call refused while stopped
    // uses up no number.
    info.frameNumber = static_cast<uint32_t>(inputs.size() - 1);
    info.frameInterval = 40.0f;
    return packer->InputFrame(data, length, &info);
}

uint32_t ScriptedParser::GetPercent(uint32_t* out) {
    if (out == nullptr) return MUXORA_E_PARA;
    *out = percent;
    return MUXORA_OK;
}

ScriptedParser* DoubleStages::lastParser = nullptr;
RecordingPacker* DoubleStages::lastPacker = nullptr;
uint32_t DoubleStages::lastSourceFormat = 0;
uint32_t DoubleStages::lastVideoCodec = 0;
uint32_t DoubleStages::lastTargetType = 0;

namespace {

SourceParser* MakeDoubleParser(uint32_t format, uint32_t codec) {
    // Noted before the checks, so a test can see what was asked for even when no parser is built;
    // lastParser then keeps its earlier value.
    DoubleStages::lastSourceFormat = format;
    DoubleStages::lastVideoCodec = codec;
    // Elementary sources exist for three codecs only.
    if (format == SF_ELEMENTARY && codec != VC_MPEG2 && codec != VC_MPEG4 && codec != VC_H264) {
        return nullptr;
    }
    if ((format > SF_AVI && format != SF_FRAME_RECORDS)) return nullptr;
    return DoubleStages::lastParser = new ScriptedParser;
}

TargetPacker* MakeDoublePacker(uint32_t type) {
    DoubleStages::lastTargetType = type;
    // Relies on the numeric order of the SF_ values: the range from SF_LEGACY to SF_AVI is
    // accepted.
    if (type < SF_LEGACY || type > SF_AVI) return nullptr;
    return DoubleStages::lastPacker = new RecordingPacker;
}

constexpr StageTable kDoubleTable = {MakeDoubleParser, MakeDoublePacker};

}  // namespace

const StageTable& DoubleStages::Table() { return kDoubleTable; }

// Only forgets the pointers; the doubles themselves belong to the context that had them built.
void DoubleStages::Reset() {
    lastParser = nullptr;
    lastPacker = nullptr;
    lastSourceFormat = lastVideoCodec = lastTargetType = 0;
}

ScopedDoubleStages::ScopedDoubleStages() {
    DoubleStages::Reset();
    SetStageTableForCreate(&DoubleStages::Table());
}

// Passes nullptr, not the table that was set before, so scopes do not nest: when an inner one
// ends, the outer one's table is not put back.
ScopedDoubleStages::~ScopedDoubleStages() { SetStageTableForCreate(nullptr); }

std::vector<uint8_t> MakeMediaInfo(uint32_t systemFormat, uint32_t videoCodec,
                                   uint32_t audioCodec) {
    MediaInfoHeader h = NewMediaInfoHeader();
    // The fields are 16 bits wide, so a larger value loses its upper bits: 0x10001 becomes 1.
    h.systemFormat = static_cast<uint16_t>(systemFormat);
    h.videoCodec = static_cast<uint16_t>(videoCodec);
    h.audioCodec = static_cast<uint16_t>(audioCodec);
    std::vector<uint8_t> bytes(sizeof h);
    std::memcpy(bytes.data(), &h, sizeof h);
    return bytes;
}

}  // namespace muxora::testing
