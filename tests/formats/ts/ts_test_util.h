// Helpers for the transport stream tests: frame records, a reader that
// splits packed output into packets and PES packets with the family's own
// structure readers, and runs through our own stages and outside tools.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ZTLMuxora.h"
#include "formats/ps/ps_test_util.h"
#include "formats/ts/ts_structures.h"
#include "support/peer_tools.h"
#include "support/test_stages.h"

namespace muxora::testing {

using Bytes = std::vector<uint8_t>;

FrameInfo MakeFrame(uint32_t type, uint32_t number, uint32_t timeStamp);

// One transport packet cut apart.
struct PacketView {
    TsPacketHeader header;
    std::vector<uint8_t> adaptation;  // bytes after adaptation_field_length
    bool hasAdaptation = false;
    std::vector<uint8_t> payload;
};
// Splits whole 188-byte packets; fails the test on a missing sync byte.
std::vector<PacketView> SplitPackets(const std::vector<uint8_t>& stream);
// The PCR base's top 32 bits (the 45 kHz clock), when the packet has one.
bool PcrOf(const PacketView& p, uint32_t* clock45);

// One PES packet reassembled from the packets of its PID.
struct PesView {
    uint32_t pid;
    std::vector<uint8_t> bytes;   // the whole PES packet
    TsPesInfo info;
    uint8_t marker() const { return bytes[info.headerLength - 1]; }
    std::vector<uint8_t> Payload() const {
        return {bytes.begin() + info.headerLength, bytes.end()};
    }
};
std::vector<PesView> CollectPes(const std::vector<PacketView>& packets);

bool WriteFileBytes(const std::string& path, const Bytes& bytes);
std::string TsFixture(const char* name);

// Every frame a TsParser delivers for `stream` fed in pieces of `piece`
// bytes (0: whole), then stopped; `dropped` gets what it left out before
// the first I frame.
std::vector<RecordedFrame> ParseTs(const Bytes& stream, size_t piece = 0, FramesBeforeKey* dropped = nullptr);
size_t VideoOnlyCount(const std::vector<RecordedFrame>& frames);
// The video frames of a stream as they travel: the PES payload of the
// video PID, a frame from each PES with a PTS to the next.
std::vector<Bytes> VideoPayloadFrames(const Bytes& stream);
// An H.264 frame as the parser hands it on: a zero in front of each
// three-byte start code of SEI, parameter sets, delimiters and the first
// slice; none when no slice comes within the first 64 such codes.
Bytes WidenedReference(const Bytes& frame);
// Checks that the parser hands on, for `stream` fed whole, in packets and
// in 7-byte pieces, the video frames of VideoPayloadFrames after the
// reference widening (`h264`) or as they are.
void ExpectFramesWidenedAsReference(const Bytes& stream, bool h264, const std::string& name);
// The frames packed by a TsPacker (header record left out), each frame's
// packets apart.
std::vector<Bytes> PackTsFrames(const std::vector<RecordedFrame>& frames, uint32_t videoCodec,
                                uint32_t audioCodec, uint32_t packSize = 5120);
// The same joined.
Bytes PackTs(const std::vector<RecordedFrame>& frames, uint32_t videoCodec, uint32_t audioCodec,
             uint32_t packSize = 5120);

}  // namespace muxora::testing
