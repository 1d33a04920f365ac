/*
 * Converts the group and block headers of the legacy stream to structs and back, and derives
 * times, frame rates and picture sizes from their fields. A group should pass IsGroupHeaderShape
 * before BlocksIn or BlockFrameOf sees it, since these take the bias off without a check of their
 * own. A written header can be patched in place later through RaisePGroup and RewriteTimeCode. The
 * functions share constant tables only, so no call leaves state behind for the next.
 */
#include "formats/legacy/legacy_structures.h"

#include <cstring>

#include "core/byte_io.h"

namespace muxora::legacy {

namespace {

// Group header: marker, frame number, time code, kind, block count, size,
// group code, rate code, 2 reserved, millisecond, 8 reserved, packed time.
constexpr uint32_t kFrameNumberAt = 4;
constexpr uint32_t kTimeCodeAt = 8;
constexpr uint32_t kKindAt = 12;
constexpr uint32_t kBlockCountAt = 16;
constexpr uint32_t kSizeAt = 20;
constexpr uint32_t kGroupCodeAt = 24;
constexpr uint32_t kRateCodeAt = 28;
constexpr uint32_t kMillisecondAt = 34;
constexpr uint32_t kPackedTimeAt = 44;

// Block header: type, the fixed 7 and 0, video flags, the fixed 15 2 0 0,
// length.
constexpr uint32_t kBlockFixedWord = 7;
constexpr uint8_t kBlockFixedBytes[4] = {15, 2, 0, 0};
constexpr uint32_t kVideoFlagsAt = 8;
constexpr uint32_t kBlockFixedBytesAt = 12;
constexpr uint32_t kBlockLengthAt = 16;

struct BlockLimit {
    uint32_t first, last;  // block types
    uint32_t maxLength;    // 0: video, limited by the group only
};

constexpr BlockLimit kBlockLimits[] = {
    {0x1001, 0x1002, 1024}, {0x1003, 0x1005, 0}, {0x2001, 0x2002, 5120}, {0x3001, 0x3003, 5120},
};

const BlockLimit* FindBlockLimit(uint32_t type) {
    for (const BlockLimit& l : kBlockLimits) {
        if (type >= l.first && type <= l.last) return &l;
    }
    return nullptr;
}

struct SizeEntry {
    uint16_t width625, height625;  // video standard 0x1001
    uint16_t width525, height525;  // video standard 0x1002
};

constexpr uint32_t kFirstSizeCode = 0x1001;
constexpr SizeEntry kSizeCodes[] = {
    {352, 288, 352, 240}, {176, 144, 176, 128}, {704, 576, 704, 480}, {704, 288, 704, 240},
    {96, 80, 96, 64},     {0, 0, 320, 240},     {0, 0, 160, 128},     {528, 384, 528, 320},
};
constexpr uint32_t kLastSizeCode = kFirstSizeCode + sizeof kSizeCodes / sizeof kSizeCodes[0] - 1;

// Packed time fields: shift and width.
struct TimeField {
    uint32_t shift, bits;
};
constexpr TimeField kYear = {26, 6}, kMonth = {22, 4}, kDay = {17, 5}, kHour = {12, 5},
                    kMinute = {6, 6}, kSecond = {0, 6};
constexpr uint32_t kYearBase = 2000;

uint32_t Field(uint32_t packed, TimeField f) { return packed >> f.shift & ((1u << f.bits) - 1); }
// The mask comes before the shift so that an oversized value cannot spill into the field above it.
uint32_t Place(uint32_t value, TimeField f) { return (value & ((1u << f.bits) - 1)) << f.shift; }

constexpr float kDefaultIntervalMs = 40.0f;
constexpr uint32_t kMaxFramesPerSecond = 1000;

}  // namespace

void WriteGroupHeader(uint8_t* out, const GroupHeader& h) {
    // Clearing comes first: the reserved bytes 32 to 33 and 36 to 43 are written by no later line.
    std::memset(out, 0, kGroupHeaderSize);
    PutU32LE(out, h.marker);
    PutU32LE(out + kFrameNumberAt, h.frameNumber);
    PutU32LE(out + kTimeCodeAt, h.timeCode);
    PutU32LE(out + kKindAt, h.kind);
    PutU32LE(out + kBlockCountAt, h.blockCount);
    PutU32LE(out + kSizeAt, h.size);
    PutU32LE(out + kGroupCodeAt, h.groupCode);
    PutU32LE(out + kRateCodeAt, h.rateCode);
    PutU16LE(out + kMillisecondAt, h.millisecond);
    PutU32LE(out + kPackedTimeAt, h.packedTime);
}

GroupHeader ReadGroupHeader(const uint8_t* p) {
    GroupHeader h;
    h.marker = GetU32LE(p);
    h.frameNumber = GetU32LE(p + kFrameNumberAt);
    h.timeCode = GetU32LE(p + kTimeCodeAt);
    h.kind = GetU32LE(p + kKindAt);
    h.blockCount = GetU32LE(p + kBlockCountAt);
    h.size = GetU32LE(p + kSizeAt);
    h.groupCode = GetU32LE(p + kGroupCodeAt);
    h.rateCode = GetU32LE(p + kRateCodeAt);
    h.millisecond = GetU16LE(p + kMillisecondAt);
    h.packedTime = GetU32LE(p + kPackedTimeAt);
    return h;
}

// Stores totals counted from the base values instead of adding to what is there, so a repeated
// call replaces the earlier count. Two B frames give block count 0x1003 and group code 0x1005; a
// third would make four blocks, which IsGroupHeaderShape rejects.
void RaisePGroup(uint8_t* group, uint32_t bFrames) {
    PutU32LE(group + kBlockCountAt, kBias + 1 + bFrames);
    PutU32LE(group + kGroupCodeAt, kGroupCodeP + bFrames);
}

void RewriteTimeCode(uint8_t* group, uint32_t timeCode) {
    PutU32LE(group + kTimeCodeAt, timeCode);
}

bool IsGroupHeaderShape(const GroupHeader& h) {
    if (h.marker != kGroupMarker) return false;
    if (h.kind != kGroupKindVideo && h.kind != kGroupKindAudio) return false;
    // Tested before the subtraction, which would otherwise wrap to a huge count.
    if (h.blockCount < kBias) return false;
    uint32_t blocks = h.blockCount - kBias;
    if (blocks > (h.kind == kGroupKindVideo ? kMaxVideoBlocks : kMaxAudioBlocks)) return false;
    return (h.groupCode >= 0x1001 && h.groupCode <= 0x1007) ||
           (h.groupCode >= 0x2001 && h.groupCode <= 0x3001);
}

uint32_t BlocksIn(const GroupHeader& h) { return h.blockCount - kBias; }

void WriteBlockHeader(uint8_t* out, const BlockHeader& b) {
    std::memset(out, 0, kBlockHeaderSize);
    PutU16LE(out, b.type);
    PutU16LE(out + 2, kBlockFixedWord);
    PutU32LE(out + kVideoFlagsAt, b.videoFlags);
    std::memcpy(out + kBlockFixedBytesAt, kBlockFixedBytes, sizeof kBlockFixedBytes);
    PutU32LE(out + kBlockLengthAt, b.length);
}

BlockHeader ReadBlockHeader(const uint8_t* p) {
    BlockHeader b;
    b.type = GetU16LE(p);
    b.videoFlags = GetU32LE(p + kVideoFlagsAt);
    b.length = GetU32LE(p + kBlockLengthAt);
    return b;
}

bool IsKnownBlockType(uint32_t type) { return FindBlockLimit(type) != nullptr; }

bool IsVideoBlockType(uint32_t type) { return type >= kBlockI && type <= kBlockB; }

// A result of 0 has two meanings, so IsKnownBlockType has to tell a video block from an unknown
// type.
uint32_t FixedBlockLimit(uint32_t type) {
    const BlockLimit* l = FindBlockLimit(type);
    return l != nullptr ? l->maxLength : 0;
}

// One unit is 15.625 ms, so truncation loses time: 40 ms becomes 0x1002, which TimeStampFor turns
// back into 31 ms. A 32-bit product would overflow after about 18.6 hours.
uint32_t TimeCodeFor(uint32_t timeStampMs) {
    return static_cast<uint32_t>(uint64_t{timeStampMs} * 64 / 1000) + kBias;
}

uint32_t TimeStampFor(uint32_t timeCode) {
    return static_cast<uint32_t>(uint64_t{timeCode - kBias} * 125 / 8);
}

uint32_t RateCodeFor(float frameIntervalMs) {
    // The negated comparison also catches not-a-number, which compares false with everything.
    if (!(frameIntervalMs >= 1.0f)) frameIntervalMs = kDefaultIntervalMs;
    // Truncation would give 0 frames a second here, which FrameIntervalFor would read as 40 ms.
    if (frameIntervalMs > 1000.0f) return kBias + 1;
    return kBias + static_cast<uint32_t>(1000.0f / frameIntervalMs);
}

float FrameIntervalFor(uint32_t rateCode) {
    uint32_t perSecond = rateCode - kBias;
    // A code below the bias wraps to a large number and so fails the upper limit.
    if (perSecond == 0 || perSecond > kMaxFramesPerSecond) return kDefaultIntervalMs;
    return 1000.0f / static_cast<float>(perSecond);
}

uint32_t PackTime(const CalendarTime& t) {
    // Adding 48 equals subtracting 2000 modulo 64: 2024 becomes 2072, whose low six bits are 24. A
    // year outside 2000 to 2063 comes back from UnpackTime as another year within that range.
    return Place(t.year + 48, kYear) | Place(t.month, kMonth) | Place(t.day, kDay) |
           Place(t.hour, kHour) | Place(t.minute, kMinute) | Place(t.second, kSecond);
}

CalendarTime UnpackTime(uint32_t packed) {
    CalendarTime t{};
    t.year = Field(packed, kYear) + kYearBase;
    t.month = Field(packed, kMonth);
    t.day = Field(packed, kDay);
    t.hour = Field(packed, kHour);
    t.minute = Field(packed, kMinute);
    t.second = Field(packed, kSecond);
    return t;
}

bool IsValidPackedTime(uint32_t packed) {
    CalendarTime t = UnpackTime(packed);
    if (t.month < 1 || t.month > 12) return false;
    // The day is measured against its month only once the month is known good.
    if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return false;
    // Five bits can hold an hour of 31 and six bits a minute of 63, so these fields need a check.
    return t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

// At 40 ms a frame, a P group of three blocks with its P block at index 0 puts the B frames at T
// and T + 40 and the P frame at T + 80, so block order is not display order. On false, out is left
// as it was.
bool BlockFrameOf(const GroupHeader& h, uint32_t index, uint32_t blockType, BlockFrame* out) {
    const uint32_t t = TimeStampFor(h.timeCode);
    const double interval = FrameIntervalFor(h.rateCode);
    switch (blockType) {
        case kBlockAudio:
        case kBlockAudio2:
            out->frameType = FRAME_AUDIO;
            out->timeStamp = t + index * static_cast<uint32_t>(kAudioFrameIntervalMs);
            return true;
        case kBlockI:
            out->frameType = FRAME_I;
            out->timeStamp = t;
            return true;
        case kBlockP:
            out->frameType = FRAME_P;
            out->timeStamp = t + static_cast<uint32_t>((BlocksIn(h) - 1.0) * interval);
            return true;
        case kBlockB:
            // (A B block first in its group would come before T.)
            out->frameType = FRAME_B;
            // Index 0 makes the product negative, and converting a negative double straight to an
            // unsigned type is undefined; by way of int64_t it wraps modulo 2^32 and the sum lands
            // one interval before T.
            out->timeStamp = t + static_cast<uint32_t>(static_cast<int64_t>((index - 1.0) * interval));
            return true;
        default:
            return false;
    }
}

bool DecodePictureSize(uint32_t size, uint32_t videoStandard, uint32_t* width,
                       uint32_t* height) {
    if (size < kFirstSizeCode || size > kLastSizeCode) {
        *width = size & 0xFFFF;
        *height = size >> 16;
        // Plain sizes are passed on without a check: 0x024002C0 gives 704 x 576.
        return true;
    }
    const SizeEntry& e = kSizeCodes[size - kFirstSizeCode];
    if (videoStandard == 0x1001) {
        *width = e.width625;
        *height = e.height625;
    } else if (videoStandard == 0x1002) {
        *width = e.width525;
        *height = e.height525;
    } else {
        return false;
    }
    // Codes 0x1006 and 0x1007 hold zeros for standard 0x1001, so they are refused, with both
    // outputs already set to 0.
    return *width != 0;
}

}  // namespace muxora::legacy
