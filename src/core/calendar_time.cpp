/*
 * Does date arithmetic on CalendarTime and copies it to and from a FrameInfo. AddMilliseconds
 * carries each unit into the next and relies on DaysInMonth, and through it on IsLeapYear, for the
 * step from days to months.
 */
#include "core/calendar_time.h"

namespace muxora {

bool IsLeapYear(uint32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint32_t DaysInMonth(uint32_t year, uint32_t month) {
    constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;
    if (month == 2 && IsLeapYear(year)) return 29;
    return kDays[month - 1];
}

// The sums are 64-bit, so large additions carry fully. One millisecond after 31 December
// 23:59:59.999 carries through every unit to day 32, which the loop turns into 1 January of the
// next year.
void AddMilliseconds(CalendarTime& t, uint64_t milliseconds) {
    uint64_t ms = t.millisecond + milliseconds;
    t.millisecond = static_cast<uint32_t>(ms % 1000);
    uint64_t s = t.second + ms / 1000;
    t.second = static_cast<uint32_t>(s % 60);
    uint64_t m = t.minute + s / 60;
    t.minute = static_cast<uint32_t>(m % 60);
    uint64_t h = t.hour + m / 60;
    t.hour = static_cast<uint32_t>(h % 24);
    uint64_t day = t.day + h / 24;
    // The month length is looked up again after each step, because month and year have changed.
    for (uint32_t length = DaysInMonth(t.year, t.month); day > length;
         length = DaysInMonth(t.year, t.month)) {
        day -= length;
        if (++t.month > 12) {
            t.month = 1;
            ++t.year;
        }
    }
    t.day = static_cast<uint32_t>(day);
}

bool LocalCalendarNow(CalendarTime* out) {
    if (out == nullptr || !LocalTimeNow(out)) return false;
    out->millisecond = 0;
    return true;
}

CalendarTime CalendarOf(const FrameInfo& info) {
    // Positional initialisation: the order must match the field order of LocalTime.
    return {info.year, info.month, info.day, info.hour, info.minute, info.second,
            info.millisecond};
}

void PutCalendar(FrameInfo& info, const CalendarTime& t) {
    info.year = t.year;
    info.month = t.month;
    info.day = t.day;
    info.hour = t.hour;
    info.minute = t.minute;
    info.second = t.second;
    info.millisecond = t.millisecond;
}

}  // namespace muxora
