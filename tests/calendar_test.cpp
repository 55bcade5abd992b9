#include "calendar/day_number.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace recurra {
namespace {

// Known dates and their day numbers, with what each converts back to and the
// date check's answer; the last rows are triples that name no real date.
struct DateRow {
    int16_t month, day, year;
    DayNumber number;
    int16_t back_month, back_day, back_year;
    int16_t valid;
};

const DateRow kDateRows[] = {
    {1, 1, 1900, 2415021, 1, 1, 1900, -1},
    {1, 1, 1986, 2446432, 1, 1, 1986, -1},
    {2, 28, 1986, 2446490, 2, 28, 1986, -1},
    {3, 1, 1986, 2446491, 3, 1, 1986, -1},
    {4, 30, 1986, 2446551, 4, 30, 1986, -1},
    {12, 31, 1999, 2451544, 12, 31, 1999, -1},
    {1, 1, 2000, 2451545, 1, 1, 2000, -1},
    {2, 29, 1984, 2445760, 2, 29, 1984, -1},
    {2, 29, 2000, 2451604, 2, 29, 2000, -1},
    {2, 29, 2400, 2597701, 2, 29, 2400, -1},
    {12, 31, 2155, 2508522, 12, 31, 2155, -1},
    {2, 29, 1900, 2415080, 3, 1, 1900, 0},
    {2, 29, 1986, 2446491, 3, 1, 1986, 0},
    {2, 29, 2100, 2488129, 3, 1, 2100, 0},
    {13, 1, 1986, 2446797, 1, 1, 1987, 0},
    {0, 1, 1986, 2446401, 12, 1, 1985, 0},
    {1, 0, 1986, 2446431, 12, 31, 1985, 0},
    {1, 32, 1986, 2446463, 2, 1, 1986, 0},
    {4, 31, 1986, 2446552, 5, 1, 1986, 0},
    // the ends of the exact span, and the first day of year 1
    {3, 1, 0, kFirstExactDay, 3, 1, 0, -1},
    {12, 31, 32767, kLastExactDay, 12, 31, 32767, -1},
    {1, 1, 1, 1721426, 1, 1, 1, -1},
};

TEST(DayNumbers, KnownDatesConvertBothWaysAndCheck) {
    for (const DateRow& row : kDateRows) {
        SCOPED_TRACE(testing::Message() << row.month << "/" << row.day << "/" << row.year);
        EXPECT_EQ(date_to_day_number(row.day, row.month, row.year), row.number);
        int16_t day = 0, month = 0, year = 0;
        day_number_to_date(row.number, day, month, year);
        EXPECT_EQ(month, row.back_month);
        EXPECT_EQ(day, row.back_day);
        EXPECT_EQ(year, row.back_year);
        EXPECT_EQ(is_valid_date(row.month, row.day, row.year), row.valid);
    }
}

// Stepping as the copies do: one conversion of the found date, then 1 or 7 added
// to the running number before each conversion back.
struct StepRow {
    int16_t month, day, year;
    int step;
    std::vector<std::array<int16_t, 3>> copies; // month, day, year
};

const StepRow kStepRows[] = {
    {1, 30, 1986, 1, {{1, 31, 1986}, {2, 1, 1986}, {2, 2, 1986}}},
    {12, 30, 1986, 1, {{12, 31, 1986}, {1, 1, 1987}, {1, 2, 1987}}},
    {2, 27, 1988, 1, {{2, 28, 1988}, {2, 29, 1988}, {3, 1, 1988}}},
    {2, 27, 1986, 1, {{2, 28, 1986}, {3, 1, 1986}, {3, 2, 1986}}},
    {2, 28, 2000, 1, {{2, 29, 2000}, {3, 1, 2000}}},
    {2, 28, 1900, 1, {{3, 1, 1900}, {3, 2, 1900}}},
    {1, 25, 1986, 7, {{2, 1, 1986}, {2, 8, 1986}}},
    {12, 25, 1986, 7, {{1, 1, 1987}, {1, 8, 1987}}},
    {2, 22, 1988, 7, {{2, 29, 1988}, {3, 7, 1988}}},
    {2, 22, 1986, 7, {{3, 1, 1986}, {3, 8, 1986}}},
    {2, 22, 2000, 7, {{2, 29, 2000}, {3, 7, 2000}}},
    {2, 22, 1900, 7, {{3, 1, 1900}, {3, 8, 1900}}},
};

TEST(DayNumbers, SteppingByDayAndWeekCrossesMonthYearAndLeapDays) {
    for (const StepRow& row : kStepRows) {
        SCOPED_TRACE(testing::Message()
                     << row.month << "/" << row.day << "/" << row.year << " +" << row.step);
        DayNumber number = date_to_day_number(row.day, row.month, row.year);
        for (const auto& expected : row.copies) {
            number += row.step;
            int16_t day = 0, month = 0, year = 0;
            day_number_to_date(number, day, month, year);
            EXPECT_EQ((std::array<int16_t, 3>{month, day, year}), expected);
        }
    }
}

// The standard library's civil calendar as an independent oracle: every day the
// file can hold, and every day 0..32 of every month 0..13 of those years.
TEST(DayNumbers, AgreeWithTheCivilCalendarFrom1900To2155) {
    using namespace std::chrono;
    constexpr DayNumber kJulianDayOf1970 = 2440588;
    for (sys_days d = sys_days{year{1900} / January / 1}; d <= sys_days{year{2155} / December / 31};
         d += days{1}) {
        const year_month_day ymd{d};
        const auto y = static_cast<int16_t>(static_cast<int>(ymd.year()));
        const auto m = static_cast<int16_t>(static_cast<unsigned>(ymd.month()));
        const auto dd = static_cast<int16_t>(static_cast<unsigned>(ymd.day()));
        const DayNumber expected =
            static_cast<DayNumber>(d.time_since_epoch().count()) + kJulianDayOf1970;
        ASSERT_EQ(date_to_day_number(dd, m, y), expected) << m << "/" << dd << "/" << y;
        int16_t day = 0, month = 0, yr = 0;
        day_number_to_date(expected, day, month, yr);
        ASSERT_EQ(day, dd);
        ASSERT_EQ(month, m);
        ASSERT_EQ(yr, y);
    }
    for (int16_t y = 1900; y <= 2155; ++y) {
        for (int16_t m = 0; m <= 13; ++m) {
            for (int16_t dd = 0; dd <= 32; ++dd) {
                const bool real = m >= 1 && m <= 12 && dd >= 1 &&
                                  year_month_day{year{y}, month{static_cast<unsigned>(m)},
                                                 day{static_cast<unsigned>(dd)}}
                                      .ok();
                ASSERT_EQ(is_valid_date(m, dd, y), real ? -1 : 0) << m << "/" << dd << "/" << y;
            }
        }
    }
}

// Every day number of the span in which the header promises exact conversions, to
// its date and back, against the civil calendar; a mismatch stops at the first.
TEST(DayNumbers, RoundTripOverTheWholeExactSpan) {
    using namespace std::chrono;
    constexpr DayNumber kJulianDayOf1970 = 2440588;
    ASSERT_EQ(year_month_day{sys_days{days{kFirstExactDay - kJulianDayOf1970}}},
              year{0} / March / 1);
    ASSERT_EQ(year_month_day{sys_days{days{kLastExactDay - kJulianDayOf1970}}},
              year{32767} / December / 31);
    for (DayNumber number = kFirstExactDay; number <= kLastExactDay; ++number) {
        const year_month_day ymd{sys_days{days{number - kJulianDayOf1970}}};
        const auto y = static_cast<int16_t>(static_cast<int>(ymd.year()));
        const auto m = static_cast<int16_t>(static_cast<unsigned>(ymd.month()));
        const auto dd = static_cast<int16_t>(static_cast<unsigned>(ymd.day()));
        int16_t day = 0, month = 0, yr = 0;
        day_number_to_date(number, day, month, yr);
        if (day != dd || month != m || yr != y || date_to_day_number(day, month, yr) != number)
            FAIL() << number << " gives " << month << "/" << day << "/" << yr << ", which gives "
                   << date_to_day_number(day, month, yr) << "; the civil date is " << m << "/" << dd
                   << "/" << y;
    }
}

// The first and the last day that the file can hold.
constexpr DayNumber kFirstFileDay = date_to_day_number(1, 1, 1900);
constexpr DayNumber kLastFileDay = date_to_day_number(31, 12, 2155);

// Takes a day number; fails the test unless the 32-bit conversion gives the date that the
// 64-bit one gives.
void expect_narrow_as_wide(DayNumber number) {
    int16_t day = 0, month = 0, year = 0;
    day_number_to_date(number, day, month, year);
    int16_t narrow_day = 1, narrow_month = 1, narrow_year = 1;
    day_number_to_date_narrow(number, narrow_day, narrow_month, narrow_year);
    ASSERT_EQ((std::array<int16_t, 3>{narrow_month, narrow_day, narrow_year}),
              (std::array<int16_t, 3>{month, day, year}))
        << "day number " << number;
}

// Every year offset 0..255, month 1..12 and day 1..31, real or not (31 February is a day
// number of March), every day number from the first day of 1900 to past the last of 2155,
// and the ends of the 32-bit span, where four times the distance just fits.
TEST(NarrowDayNumbers, GiveTheWideConversionsDates) {
    for (int16_t year = 1900; year <= 2155; ++year) {
        for (int16_t month = 1; month <= 12; ++month) {
            for (int16_t day = 1; day <= 31; ++day)
                expect_narrow_as_wide(date_to_day_number(day, month, year));
        }
    }
    for (DayNumber number = kFirstFileDay - 400; number <= kLastFileDay + 400; ++number)
        expect_narrow_as_wide(number);
    for (const DayNumber number :
         {kFirstNarrowDay, kFirstNarrowDay + 1, kFirstExactDay - 1, kFirstExactDay, kLastExactDay,
          kLastExactDay + 1, kLastNarrowDay - 1, kLastNarrowDay, DayNumber{0}})
        expect_narrow_as_wide(number);
}

// is_valid_date converts whatever three 16-bit values it is given in 32 bits: the
// extremes of each land inside the span, where the narrow conversion is the wide one.
TEST(NarrowDayNumbers, HoldEveryNumberOfThreeSixteenBitValues) {
    const int16_t extremes[] = {INT16_MIN, INT16_MIN + 1, -1, 0, 1, 2, 3, 12, 13, INT16_MAX};
    for (const int16_t year : extremes) {
        for (const int16_t month : extremes) {
            for (const int16_t day : extremes) {
                const DayNumber number = date_to_day_number(day, month, year);
                ASSERT_GE(number, kFirstNarrowDay) << month << "/" << day << "/" << year;
                ASSERT_LE(number, kLastNarrowDay) << month << "/" << day << "/" << year;
                expect_narrow_as_wide(number);
            }
        }
    }
}

TEST(MonthLengths, AgreeWithTheCivilCalendarFrom1900To2155) {
    using namespace std::chrono;
    for (int16_t y = 1900; y <= 2155; ++y) {
        for (int16_t m = 1; m <= 12; ++m) {
            const year_month_day_last end{year{y} / month{static_cast<unsigned>(m)} / last};
            ASSERT_EQ(days_in_month(m, y), static_cast<int16_t>(unsigned{end.day()}))
                << m << "/" << y;
        }
    }
}

// A step of a day or a week from each real date of the file, from a fresh start, and the
// walks that the copies make, day after day and week after week through every month of
// the file's years, each against the conversion of the running day number; a step tells
// when the month changed, for which the copies rewrite the month's and the year's bytes.
TEST(SteppedDates, FollowTheDayNumbers) {
    for (const int16_t step : {int16_t{1}, int16_t{7}, int16_t{28}}) {
        SCOPED_TRACE(testing::Message() << "+" << step);
        for (DayNumber number = kFirstFileDay; number + step <= kLastFileDay; ++number) {
            int16_t day = 0, month = 0, year = 0;
            day_number_to_date(number, day, month, year);
            SteppedDate date = stepped_date(day, month, year);
            step_days(date, step);
            day_number_to_date(number + step, day, month, year);
            ASSERT_EQ((std::array<int16_t, 3>{date.month, date.day, date.year}),
                      (std::array<int16_t, 3>{month, day, year}))
                << "from day number " << number;
        }
    }
    for (const int16_t step : {int16_t{1}, int16_t{7}}) {
        for (DayNumber start = kFirstFileDay; start < kFirstFileDay + step; ++start) {
            int16_t day = 0, month = 0, year = 0;
            day_number_to_date(start, day, month, year);
            SteppedDate date = stepped_date(day, month, year);
            for (DayNumber number = start + step; number <= kLastFileDay; number += step) {
                const int16_t month_before = date.month;
                const bool changed = step_days(date, step);
                day_number_to_date(number, day, month, year);
                ASSERT_EQ((std::array<int16_t, 3>{date.month, date.day, date.year}),
                          (std::array<int16_t, 3>{month, day, year}))
                    << "+" << step << " from day number " << start << ", at " << number;
                ASSERT_EQ(changed, month != month_before) << "at " << number;
                ASSERT_EQ(date.month_length, days_in_month(month, year));
            }
        }
    }
}

static_assert(date_to_day_number(1, 1, 2000) == 2451545, "usable at compile time");

} // namespace
} // namespace recurra
