// The legacy device stream as this family writes and reads it: after the
// 40-byte header, groups of a 48-byte group header and one to three blocks,
// each a 20-byte block header and the bytes of one frame. All numbers are
// little-endian; most fields carry a bias of 0x1000, which is part of the
// format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZTLMuxora.h"
#include "core/calendar_time.h"

namespace muxora::legacy {

constexpr uint32_t kBias = 0x1000;
constexpr uint32_t kGroupHeaderSize = 48;
constexpr uint32_t kBlockHeaderSize = 20;

constexpr uint32_t kGroupMarker = 1;
constexpr uint32_t kGroupKindVideo = 0x1000;
constexpr uint32_t kGroupKindAudio = 0x1001;
constexpr uint32_t kMaxVideoBlocks = 3;
constexpr uint32_t kMaxAudioBlocks = 6;

// Group codes: an I group, a P group raised by one per B frame, audio.
constexpr uint32_t kGroupCodeI = 0x1001;
constexpr uint32_t kGroupCodeP = 0x1003;
constexpr uint32_t kGroupCodeAudio = 0x1006;

// Block types.
constexpr uint32_t kBlockAudio = 0x1001;
constexpr uint32_t kBlockAudio2 = 0x1002;
constexpr uint32_t kBlockI = 0x1003;
constexpr uint32_t kBlockP = 0x1004;
constexpr uint32_t kBlockB = 0x1005;

// Video flags of a block: H.264 and device coding, bit 5 for interlaced.
constexpr uint32_t kVideoFlagsCoded = 21;
constexpr uint32_t kVideoFlagInterlaced = 0x20;

// ---- group header ------------------------------------------------------------

// The fields of a group header as they stand in the stream, biases included.
struct GroupHeader {
    uint32_t marker = kGroupMarker;
    uint32_t frameNumber = 0;  // + 0x1000
    uint32_t timeCode = 0;     // 1/64 s + 0x1000
    uint32_t kind = 0;         // kGroupKindVideo or kGroupKindAudio
    uint32_t blockCount = 0;   // + 0x1000
    uint32_t size = 0;         // width (low 16 bits) and height, or a size code
    uint32_t groupCode = 0;
    uint32_t rateCode = 0;     // 0x1000 + frames a second
    uint32_t millisecond = 0;  // 16 bits
    uint32_t packedTime = 0;   // see PackTime
};

void WriteGroupHeader(uint8_t* out, const GroupHeader& h);  // 48 bytes
GroupHeader ReadGroupHeader(const uint8_t* p);              // 48 bytes
// A written P group header raised for its B frames: block count and group
// code grow by their number.
void RaisePGroup(uint8_t* group, uint32_t bFrames);
void RewriteTimeCode(uint8_t* group, uint32_t timeCode);

// The structural part of the group header check: marker, kind, block count
// and group code.
bool IsGroupHeaderShape(const GroupHeader& h);
uint32_t BlocksIn(const GroupHeader& h);  // block count without its bias

// ---- block header ------------------------------------------------------------

struct BlockHeader {
    uint32_t type = 0;
    uint32_t videoFlags = 0;
    uint32_t length = 0;  // frame bytes after the header
};

void WriteBlockHeader(uint8_t* out, const BlockHeader& b);  // 20 bytes
BlockHeader ReadBlockHeader(const uint8_t* p);              // 20 bytes

bool IsKnownBlockType(uint32_t type);
bool IsVideoBlockType(uint32_t type);
// The longest block of a type other than video (1024 for audio, 5120 for
// the others the format knows); 0 for video and unknown types.
uint32_t FixedBlockLimit(uint32_t type);

// ---- times -------------------------------------------------------------------------

// 1/64 s with the bias, from milliseconds (64-bit product, truncated).
uint32_t TimeCodeFor(uint32_t timeStampMs);
// Milliseconds of a time code, bias taken off (64-bit product, modulo 2^32).
uint32_t TimeStampFor(uint32_t timeCode);

// 0x1000 + trunc(1000 / interval) for intervals of 1 to 1000 ms, 0x1001
// above 1000 ms; an interval below 1 ms (or not a number) counts as 40 ms.
uint32_t RateCodeFor(float frameIntervalMs);
// 1000 / (rate code - 0x1000); 40 ms for a code outside 1 to 1000.
float FrameIntervalFor(uint32_t rateCode);

// Bits 31-26 year - 2000 (modulo 64), 25-22 month, 21-17 day, 16-12 hour,
// 11-6 minute, 5-0 second.
uint32_t PackTime(const CalendarTime& t);
// The packed fields; the millisecond is left 0.
CalendarTime UnpackTime(uint32_t packed);
// Month 1 to 12, day within the month, hour, minute and second in range.
bool IsValidPackedTime(uint32_t packed);

// ---- frames of a group ------------------------------------------------------------

// The frame a block of a group stands for. Its time comes from the group's
// time code T and interval: an I frame at T, the P frame of a P group after
// the group's B frames (T + (blocks - 1) intervals), the i-th block's B
// frame at T + (i - 1) intervals, audio at T + i x 40 ms.
struct BlockFrame {
    uint32_t frameType = 0;  // FRAME_I, FRAME_P, FRAME_B or FRAME_AUDIO
    uint32_t timeStamp = 0;
};
// False for a block type that stands for no frame.
bool BlockFrameOf(const GroupHeader& h, uint32_t index, uint32_t blockType, BlockFrame* out);
constexpr float kAudioFrameIntervalMs = 40.0f;

// ---- picture size ---------------------------------------------------------------------

constexpr uint32_t kVariantFixedSize = 0x20020302;

// Width and height of a group's size field: a code from 0x1001 to 0x1008
// looked up for the video standard (0x1001 or 0x1002), any other value as
// width and height. False for a code that is not valid.
bool DecodePictureSize(uint32_t size, uint32_t videoStandard, uint32_t* width,
                       uint32_t* height);

}  // namespace muxora::legacy
