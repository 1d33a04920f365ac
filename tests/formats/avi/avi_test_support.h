// Helpers of the AVI tests: the chunks of a file by path, packing frames
// into a file, and running the parser over a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZTLMuxora.h"
#include "core/byte_io.h"
#include "formats/avi/avi_chunk.h"
#include "formats/ps/ps_test_util.h"
#include "support/test_stages.h"

namespace muxora::testing {

using Bytes = std::vector<uint8_t>;

// The four bytes of a code, for expected-byte tables.
Bytes Code(const char (&code)[5]);
Bytes Le16(uint32_t v);
Bytes Le32(uint32_t v);
Bytes Zeros(size_t n);
// Joins the pieces of an annotated table.
Bytes Join(std::initializer_list<Bytes> parts);

struct FoundChunk {
    size_t offset = 0;  // of the chunk header in the file
    uint32_t size = 0;
    bool found = false;
};
// A chunk by path of codes, lists named by their type:
// "hdrl/strl/strf" (the nth "strl"), "movi/00dc" (the nth "00dc"), "idx1".
FoundChunk FindChunk(const Bytes& file, const std::string& path, int nth = 0);

// A header for the packer: video and audio codec, audio fields.
Bytes AviTestHeader(uint32_t videoCodec, uint32_t audioCodec, uint32_t channels = 1,
                    uint32_t sampleRate = 8000, uint32_t bitRate = 64000);

FrameInfo AviVideoInfo(uint32_t type, uint32_t timeStamp, float interval = 40.0f,
                       uint32_t width = 352, uint32_t height = 288);
FrameInfo AviAudioInfo(uint32_t timeStamp);

// Opens a file with a real AviParser connected to `sink`, waits until it
// has read everything (percent 100) or failed, stops it and returns the
// OpenSourceFile result; `percentResult` gets the last GetPercent answer.
uint32_t ParseAviFile(const std::string& path, RecordingPacker* sink,
                      uint32_t* percentResult = nullptr, uint32_t audioCodec = AC_NONE);

std::vector<RecordedFrame> VideoFrames(const std::vector<RecordedFrame>& frames);
std::vector<RecordedFrame> AudioFrames(const std::vector<RecordedFrame>& frames);

}  // namespace muxora::testing
