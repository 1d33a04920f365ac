#include "formats/rtp/rtp_frame_record.h"

#include "core/byte_io.h"

namespace muxora {

namespace {

// 2^32 / 90: where a millisecond time stamp taken from a 90 kHz clock wraps.
constexpr uint32_t kTimeStampWrapMs = 47721859;
constexpr float kUnknownIntervalMs = 93206.0f;

// Pictures whose size is known to be coded with a few extra lines.
struct SizeCorrection {
    uint32_t width, height, correctedHeight;
};
constexpr SizeCorrection kSizeCorrections[] = {{800, 608, 600}, {176, 128, 120}};

}  // namespace

void RtpFrameRecord::Begin(uint32_t frameKind, uint32_t frameTimeStamp) {
    kind = frameKind;
    timeStamp = frameTimeStamp;
    ++counter;
}

void RtpFrameRecord::TakeDeviceTime(const DeviceTimeDescriptor& d) {
    deviceTime = {d.year, d.month, d.day, d.hour, d.minute, d.second, d.millisecond};
    descriptorVersion = d.descriptorVersion;
    companyMark = d.companyMark;
    privateByte = d.privateByte;
    deviceTimeKnown = true;
}

void RtpFrameRecord::ReadPaddingDeviceTime(const uint8_t* padding, uint32_t frameTimeStamp) {
    ByteReader r(padding, 9);
    CalendarTime t{};
    t.year = r.U16BE();
    t.month = r.U8();
    t.day = r.U8();
    t.hour = r.U8();
    t.minute = r.U8();
    t.second = r.U8();
    t.millisecond = r.U16BE();
    if (t.year < 2000 || t.year > 2050 || t.month > 12 || t.day > 31 || t.hour > 23 ||
        t.minute > 59 || t.second >= 60) {
        return;
    }
    deviceTime = t;
    deviceTimeKnown = true;
    // The time belongs to this frame: later frames advance from here.
    timeBase = frameTimeStamp;
}

uint32_t RtpFrameRecord::Fill(FrameInfo* info, const VideoDescriptor& described,
                              uint32_t scrambling) {
    FrameInfo& f = *info;
    switch (kind) {
        case KIND_I:
            f.frameType = FRAME_I;
            if (deviceTimeKnown) timeBase = timeStamp;
            break;
        case KIND_P:
            f.frameType = FRAME_P;
            if (deviceTimeKnown) AdvanceDeviceTime(timeStamp);
            break;
        case KIND_B:
            // A whole B frame goes on after any frame and whatever count was
            // announced: sources without descriptors cannot know it.
            f.frameType = FRAME_B;
            break;
        default:
            return MUXORA_E_PRECONDITION;
    }
    f.frameNumber = counter;
    f.timeStamp = timeStamp;
    bool sized = described.width != 0 && described.height != 0;
    f.width = sized ? described.width : width;
    f.height = sized ? described.height : height;
    f.interlaced = interlaced;
    f.bFrameCount = bFrameCount;
    f.descriptorVersion = descriptorVersion;
    f.companyMark = companyMark;
    f.privateByte = privateByte;
    f.videoAttribute = descriptorVersion >= 2 ? described.attribute : 1;
    const float describedMs = static_cast<float>(described.frameInterval) / 90.0f;
    if (describedMs >= 0.0001f) {
        f.frameInterval = describedMs;
    } else {
        f.frameInterval = intervalMs > 0.0f ? intervalMs : kUnknownIntervalMs;
    }
    CalendarTime now{};
    if (deviceTimeKnown) {
        PutCalendar(f, deviceTime);
    } else if (LocalCalendarNow(&now)) {
        PutCalendar(f, now);
    }
    f.scrambling = scrambling;
    for (const SizeCorrection& c : kSizeCorrections) {
        if (f.width == c.width && f.height == c.height) f.height = c.correctedHeight;
    }
    return MUXORA_OK;
}

// Moves the device time on by the time since the last time base; a smaller
// time stamp has wrapped.
void RtpFrameRecord::AdvanceDeviceTime(uint32_t frameTimeStamp) {
    uint64_t elapsed = frameTimeStamp >= timeBase
                           ? uint64_t{frameTimeStamp} - timeBase
                           : uint64_t{frameTimeStamp} + kTimeStampWrapMs - timeBase;
    AddMilliseconds(deviceTime, elapsed);
    timeBase = frameTimeStamp;
}

}  // namespace muxora
