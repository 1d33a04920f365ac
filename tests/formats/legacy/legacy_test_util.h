// Helpers shared by the legacy device stream tests: headers, frames packed
// by our packer, and a walker over the groups and blocks of a stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZTLMuxora.h"
#include "formats/legacy/legacy_structures.h"
#include "formats/ps/ps_test_util.h"
#include "support/test_stages.h"

namespace muxora::testing {

using Bytes = std::vector<uint8_t>;

MediaInfoHeader LegacyTestHeader(uint32_t videoCodec, uint32_t audioCodec = AC_G711A);
// A "4QZQ" or "4MSQ" header as a device writes it.
LegacyHeader DeviceHeader(const char* magic, uint32_t audioCodec = AC_G711A);

// The stream our packer makes of these frames (data records joined, the
// header record left out); every frame must be taken.
Bytes PackLegacy(const MediaInfoHeader& header, const std::vector<InputFrameRecord>& frames);

// A target file as the packer writes it: the 40-byte header, then the stream.
Bytes WithHeader(const void* header, const Bytes& stream);

struct BlockView {
    legacy::BlockHeader header;
    Bytes data;  // the bytes after the block header
};
struct GroupView {
    size_t offset;
    legacy::GroupHeader header;
    std::vector<BlockView> blocks;
};
// Every group of a stream from its start; stops at the first byte that
// starts no whole group.
std::vector<GroupView> WalkGroups(const Bytes& stream);

// Frames of an H.264 fixture in decode order at 40 ms, presentation times
// from the fixture's frame list, the device time running on from
// 2024-03-15 10:20:30.000 with each frame's presentation time, and a G.711
// frame after every video frame when `withAudio`.
std::vector<InputFrameRecord> H264Frames(const std::string& fixture, bool withAudio);

}  // namespace muxora::testing
