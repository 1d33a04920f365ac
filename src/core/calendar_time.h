// Calendar time of frames: Gregorian date arithmetic with carry from
// milliseconds up to the year, the local clock as the fallback when a source
// carries no absolute time, and the copy to and from a FrameInfo.
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"
#include "core/platform/platform.h"

namespace muxora {

// Fields as in LocalTime: four-digit year, month 1 to 12, day 1 to 31.
using CalendarTime = LocalTime;

bool IsLeapYear(uint32_t year);
// 28 to 31; a month outside 1 to 12 counts as 31 days.
uint32_t DaysInMonth(uint32_t year, uint32_t month);

// Adds milliseconds, carrying into seconds, minutes, hours, days, months and
// years with Gregorian month lengths.
void AddMilliseconds(CalendarTime& time, uint64_t milliseconds);

// The local wall-clock time in whole seconds (millisecond 0); false when the
// clock cannot be read.
bool LocalCalendarNow(CalendarTime* out);

CalendarTime CalendarOf(const FrameInfo& info);
void PutCalendar(FrameInfo& info, const CalendarTime& time);

}  // namespace muxora
