// Helpers shared by the program stream tests: an output capture, frame
// records, and a walker over the PES packets of a packed stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZTLMuxora.h"
#include "support/test_stages.h"

namespace muxora::testing {

struct OutputRecord {
    uint32_t type;
    std::vector<uint8_t> bytes;
};

// Collects every record a callback receives.
struct Capture {
    std::vector<OutputRecord> records;
    static void Callback(OutputData* out, MUXORA_USER user);
    MUXORA_USER user() { return reinterpret_cast<MUXORA_USER>(this); }
    // The data records (header records left out) joined.
    std::vector<uint8_t> Stream() const;
};

FrameInfo VideoFrameInfo(uint32_t type, uint32_t number, uint32_t timeStampMs);
FrameInfo AudioFrameInfo(uint32_t timeStampMs);

struct PesPacket {
    size_t offset;  // in the stream
    uint8_t streamId;
    uint32_t length;          // whole packet
    uint32_t headerLength;    // up to the payload
    uint8_t lastHeaderByte;
    bool hasPts;
};
// Every PES packet of a program stream (pack and system headers and maps
// passed over); stops at the first byte that starts no unit.
std::vector<PesPacket> WalkPesPackets(const std::vector<uint8_t>& stream);

// One video access unit of a fixture with its frame type and presentation
// position (from the .frames list beside it).
struct AccessUnit {
    std::vector<uint8_t> bytes;
    uint32_t frameType;
    uint32_t presentationIndex;
};
// Splits a fixture's H.264 stream before each access unit delimiter.
std::vector<AccessUnit> LoadAccessUnits(const std::string& name);
// The raw AAC frames of an ADTS fixture (headers taken off).
std::vector<std::vector<uint8_t>> LoadAdtsFrames(const std::string& name);
std::string FixturePath(const std::string& name);

struct InputFrameRecord {
    FrameInfo info;
    std::vector<uint8_t> bytes;
};
// The program stream our packer makes of these frames (no 40-byte header).
std::vector<uint8_t> PackProgramStream(const MediaInfoHeader& header,
                                       const std::vector<InputFrameRecord>& frames,
                                       uint32_t packSize = 5120);
MediaInfoHeader PsTestHeader(uint32_t videoCodec, uint32_t audioCodec);
// The frames PsParser hands on of a whole program stream pushed in one call
// and stopped, for a transform to `targetType`.
std::vector<RecordedFrame> ParseProgramStream(const std::vector<uint8_t>& stream,
                                              const MediaInfoHeader& header = PsTestHeader(VC_H264, AC_G711A),
                                              uint32_t targetType = SF_TS);

std::vector<uint8_t> Pattern(size_t n, uint32_t seed);
// A file's bytes (empty when it does not open).
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// <temp dir>/muxora_<pid>_<name>, for files a test removes itself.
std::string TempPath(const std::string& name);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace muxora::testing
