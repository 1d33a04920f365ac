// What the fuzz targets share: the source header, the pieces and the run of
// one transform through the C API, chosen by the fuzzer's bytes.
//
// The control values are taken from the end of the input (FuzzedDataProvider
// reads integers from the back), so a plain stream or file is a useful seed
// as it is: its front stays the source.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZTLMuxora.h"

namespace muxora_fuzz {

using Bytes = std::vector<uint8_t>;

// A small generator for piece sizes and switch points, seeded by the input.
class Dice {
public:
    explicit Dice(uint32_t seed) : state_(seed | 1u) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }

private:
    uint32_t state_;
};

// How a source is pushed: the largest piece (1 byte to whole), whether the
// transform is stopped and started again, whether the target file is cut.
struct Feeding {
    uint32_t maxPiece = 0;  // 0: whole
    uint32_t seed = 1;
    bool restarts = false;
    bool switches = false;
};
Feeding ConsumeFeeding(FuzzedDataProvider& fdp);

// A MediaInfoHeader for `systemFormat` with codecs and audio values chosen
// by the fuzzer; TakeMediaInfo puts the stream's own in its place when the
// stream begins with one (its 40 bytes are taken off the stream).
MediaInfoHeader ChooseMediaInfo(FuzzedDataProvider& fdp, uint32_t systemFormat);
void TakeMediaInfo(Bytes* stream, uint32_t systemFormat, MediaInfoHeader* header);
// The same for a LegacyHeader (4QZQ, 4MZQ, 4MSQ).
LegacyHeader ChooseLegacyHeader(FuzzedDataProvider& fdp);
void TakeLegacyHeader(Bytes* stream, LegacyHeader* header);

uint32_t ConsumeTargetType(FuzzedDataProvider& fdp);

// Paths in a directory of this process, removed at exit.
std::string ScratchPath(const std::string& name);
// The file extension the tool gives a target type.
const char* TargetExtension(uint32_t targetType);
void WriteFile(const std::string& path, const uint8_t* data, size_t size);

// A callback that reads every byte lent to it (so that a record pointing
// outside its buffer shows), and optionally keeps them.
struct Sink {
    Bytes kept;
    bool keep = false;
    uint64_t sum = 0;
    std::vector<uint32_t> types;
};
void MUXORA_CALL SinkCallback(OutputData* output, MUXORA_USER user);

// Creates a transform for the header and target (null when refused).
MUXORA_HANDLE CreateTransform(const void* header, uint32_t targetType, uint32_t packSize, Sink* sink);
// Creates one, lets `run` drive it and releases it; nothing when refused.
template <typename Run>
void WithTransform(const void* header, uint32_t targetType, uint32_t packSize, Sink* sink, Run run) {
    MUXORA_HANDLE h = CreateTransform(header, targetType, packSize, sink);
    if (h == nullptr) return;
    run(h);
    ZTL_MUXORA_Release(h);
}

// Pushes `stream` in pieces as `feeding` says, one dataType for all.
void PushStream(MUXORA_HANDLE h, uint32_t dataType, const Bytes& stream, const Feeding& feeding,
                uint32_t targetType);
// Pushes every packet of `packets` in one call each.
void PushPackets(MUXORA_HANDLE h, const std::vector<Bytes>& packets, const Feeding& feeding,
                 uint32_t targetType);

// Writes `file` to a scratch file and converts it in file mode, polling
// the percent until the run ends; a run that never reaches 100 aborts.
void RunFileMode(MUXORA_HANDLE h, const Bytes& file, uint32_t targetType, bool withTarget);

// A whole file-mode fuzz target: header of `systemFormat`, target chosen.
int FuzzFileSource(const uint8_t* data, size_t size, uint32_t systemFormat);
// A whole stream fuzz target for `systemFormat` (not RTP or frame records).
int FuzzStreamSource(const uint8_t* data, size_t size, uint32_t systemFormat);

}  // namespace muxora_fuzz
