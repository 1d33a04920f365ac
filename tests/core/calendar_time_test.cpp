/*
 * Checks the calendar arithmetic and the copying of calendar times to and from frame fields. Table
 * rows run AddMilliseconds across day, month, leap-day and year borders, and test DaysInMonth,
 * which the local clock test then uses to bound the day. Whole times are compared as the vectors
 * that Fields makes.
 */
#include "core/calendar_time.h"

#include <gtest/gtest.h>

#include <vector>

namespace muxora {
namespace {

std::vector<uint32_t> Fields(const CalendarTime& t) {
    return {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond};
}

TEST(CalendarTime, AddMillisecondsCarriesUpToTheYear) {
    struct Case {
        const char* name;
        CalendarTime start;
        uint64_t add;
        std::vector<uint32_t> expected;
    };
    // Two rows can be followed by hand: 60 days from 31 January 2024 use up the 29 days of
    // February and the 31 of March, and 47721859 ms is 2^32 / 90 rounded up, or 13:15:21.859.
    const Case cases[] = {
        {"within a second", {2024, 5, 5, 10, 0, 0, 100}, 40, {2024, 5, 5, 10, 0, 0, 140}},
        {"into the next day", {2023, 2, 28, 23, 59, 59, 980}, 40, {2023, 3, 1, 0, 0, 0, 20}},
        {"leap day", {2024, 2, 28, 23, 59, 59, 980}, 40, {2024, 2, 29, 0, 0, 0, 20}},
        {"century without leap day", {2100, 2, 28, 23, 0, 0, 0}, 3600000, {2100, 3, 1, 0, 0, 0, 0}},
        {"leap century", {2000, 2, 28, 23, 0, 0, 0}, 3600000, {2000, 2, 29, 0, 0, 0, 0}},
        {"new year", {2023, 12, 31, 23, 59, 59, 990}, 40, {2024, 1, 1, 0, 0, 0, 30}},
        {"several months", {2024, 1, 31, 0, 0, 0, 0}, 60ull * 86400000, {2024, 3, 31, 0, 0, 0, 0}},
        {"the wrap of a 90 kHz time stamp in ms", {2024, 1, 1, 0, 0, 0, 0}, 47721859,
         {2024, 1, 1, 13, 15, 21, 859}},
        {"nothing", {2024, 7, 1, 1, 2, 3, 4}, 0, {2024, 7, 1, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalendarTime t = c.start;
        AddMilliseconds(t, c.add);
        EXPECT_EQ(Fields(t), c.expected);
    }
}

TEST(CalendarTime, MonthLengths) {
    struct Case {
        uint32_t year, month, days;
    };
    // 1900 is no leap year and 2000 is one, since a century year must divide by 400. Month 13 is
    // out of range and gives 31.
    const Case cases[] = {{2023, 1, 31}, {2023, 2, 28}, {2024, 2, 29}, {1900, 2, 28},
                          {2000, 2, 29}, {2023, 4, 30}, {2023, 12, 31}, {2023, 13, 31}};
    for (const Case& c : cases) {
        EXPECT_EQ(DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
    }
}

TEST(CalendarTime, LocalClockInWholeSecondsAndFrameFields) {
    CalendarTime now{};
    ASSERT_TRUE(LocalCalendarNow(&now));
    EXPECT_GE(now.year, 2000u);
    EXPECT_GE(now.month, 1u);
    EXPECT_LE(now.month, 12u);
    EXPECT_GE(now.day, 1u);
    EXPECT_LE(now.day, DaysInMonth(now.year, now.month));
    EXPECT_EQ(now.millisecond, 0u);
    EXPECT_FALSE(LocalCalendarNow(nullptr));

    FrameInfo info{};
    const CalendarTime t = {2026, 12, 22, 17, 5, 59, 999};
    PutCalendar(info, t);
    // Checked directly, because a mix-up made alike in both directions would pass the round trip
    // below.
    EXPECT_EQ(info.year, 2026u);
    EXPECT_EQ(info.minute, 5u);
    EXPECT_EQ(info.millisecond, 999u);
    EXPECT_EQ(Fields(CalendarOf(info)), Fields(t));
}

}  // namespace
}  // namespace muxora
