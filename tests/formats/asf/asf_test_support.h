// Helpers of the ASF tests: bytes from annotated hex, and a reader that
// takes a whole ASF file (or a captured stream) apart into its header
// block, data packets, payloads and Simple Index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/asf/asf_structures.h"
#include "formats/mp4/mp4_test_support.h"  // WriteWholeFile
#include "formats/ps/ps_test_util.h"
#include "support/test_stages.h"

namespace muxora::testing {

using Bytes = std::vector<uint8_t>;

// Hex digit pairs; anything else (spaces, '|', comments in brackets) is
// skipped.
Bytes Hex(const std::string& text);

struct AsfPayloadSeen {
    uint32_t packet = 0;
    asf::Payload payload;  // data points into nothing after the call
    Bytes data;
};

struct AsfFile {
    bool ok = false;
    uint32_t headerObjectSize = 0;
    asf::HeaderBlock header;
    std::vector<Bytes> packets;
    std::vector<AsfPayloadSeen> payloads;
    bool hasIndex = false;
    asf::SimpleIndex index;
    std::vector<asf::IndexEntry> entries;
};

// Packets of the size the File Properties give; a Simple Index may follow.
AsfFile ReadAsf(const Bytes& file);

// A 40-byte header for the ASF packer.
Bytes AsfHeader(uint32_t videoCodec, uint32_t audioCodec, uint32_t channels = 1,
                uint32_t bits = 8, uint32_t rate = 8000, uint32_t bitRate = 64000);

FrameInfo AsfVideoInfo(uint32_t type, uint32_t stamp, float interval = 40.0f,
                       uint32_t width = 352, uint32_t height = 288);
FrameInfo AsfAudioInfo(uint32_t stamp, float interval = 40.0f);

struct InFrame {
    uint32_t type;
    uint32_t stamp;
    uint32_t length;
    float interval = 40.0f;
};

// The bytes of the index-th input frame: a pattern of its own.
Bytes FrameBytes(const InFrame& f, uint32_t index);
// Writes the frames with our packer into a file.
void WriteAsf(const std::string& path, const std::vector<InFrame>& frames, uint32_t videoCodec,
              uint32_t audioCodec, uint32_t packSize = 4096);
// The file's bytes taken apart.
AsfFile ReadAsfFile(const std::string& path);

// Opens a file with a real AsfParser connected to `sink`, polls the
// percent until 100 or an error, stops, and returns OpenSourceFile's
// answer; `percentResult` gets the last percent call's answer and
// `percents` every percent seen.
uint32_t ParseAsfFile(const std::string& path, RecordingPacker* sink,
                      uint32_t* percentResult = nullptr, std::vector<uint32_t>* percents = nullptr);


}  // namespace muxora::testing
