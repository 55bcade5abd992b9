// Conversions between Gregorian dates and Julian day numbers (ACM Algorithm 199),
// and the check that a typed date is a real one.
#pragma once

#include <cstdint>

namespace recurra {

// The Julian Day Number of a date: consecutive days carry consecutive numbers,
// 1 January 2000 is 2451545.
using DayNumber = int32_t;

// The span in which both conversions are exact and inverse to each other:
// 1 March of year 0 through 31 December 32767.
inline constexpr DayNumber kFirstExactDay = 1721120;
inline constexpr DayNumber kLastExactDay = 13689325;

// Takes any day, month (1 = January) and full year; gives the day number of that
// date, or, for a triple that is no real date, of the date it carries over into
// (31 April gives 1 May, month 13 gives January of the next year).
constexpr DayNumber date_to_day_number(int16_t day, int16_t month, int16_t year) noexcept {
    // The year is counted from 1 March, so that the leap day ends a counting year.
    int32_t counting_month = 0;
    int16_t counting_year = year;
    if (month > 2) {
        counting_month = month - 3;
    } else {
        counting_month = month + 9;
        counting_year = static_cast<int16_t>(year - 1);
    }
    const int32_t century = counting_year / 100;
    const int32_t year_of_century = counting_year - 100 * century;
    return (146097 * century) / 4 + (1461 * year_of_century) / 4 + (153 * counting_month + 2) / 5 +
           day + 1721119;
}

// The conversion of a day number to its date through the counting year that begins on
// 1 March, in the arithmetic of `Wide`.
template <typename Wide>
constexpr void day_number_to_date_in(DayNumber number, int16_t& day, int16_t& month,
                                     int16_t& year) noexcept {
    Wide j = Wide{number} - 1721119;
    Wide y = (4 * j - 1) / 146097; // the counting century
    j = 4 * j - 1 - 146097 * y;
    Wide d = j / 4;
    j = (4 * d + 3) / 1461; // the year within the century
    d = 4 * d + 3 - 1461 * j;
    d = (d + 4) / 4;            // the day of the counting year, from 1
    Wide m = (5 * d - 3) / 153; // the counting month, March = 0
    d = 5 * d - 3 - 153 * m;
    d = (d + 5) / 5; // the day of the month
    y = 100 * y + j; // the counting year
    if (m < 10) {
        m += 3;
    } else {
        m -= 9;
        y += 1;
    }
    day = static_cast<int16_t>(d);
    month = static_cast<int16_t>(m);
    year = static_cast<int16_t>(y);
}

// Takes a day number in kFirstExactDay..kLastExactDay; gives its real date through
// the three out-parameters. Outside that span the results are as the arithmetic
// gives them (computed wide, so that no value overflows).
constexpr void day_number_to_date(DayNumber number, int16_t& day, int16_t& month,
                                  int16_t& year) noexcept {
    day_number_to_date_in<int64_t>(number, day, month, year);
}

// The span of day_number_to_date_narrow: the numbers whose distance from the day before
// 1 March of year 0 is at most (2^31 - 1) / 4, so that four times it fits 32 bits. It
// holds every number that date_to_day_number gives for any three 16-bit values
// (about -11.3 to 14.7 million), and so every date that the file can hold.
inline constexpr DayNumber kFirstNarrowDay = 1721119 - 536870911;
inline constexpr DayNumber kLastNarrowDay = 1721119 + 536870911;

// The same conversion as day_number_to_date in 32-bit arithmetic, which a 16-bit build
// does in single instructions where 64 bits need division routines. Takes a day number
// in kFirstNarrowDay..kLastNarrowDay, where no value overflows 32 bits (|j| at most
// 536870911, the century at most 14699), so that every quotient and remainder, and the
// date given, are those of day_number_to_date.
constexpr void day_number_to_date_narrow(DayNumber number, int16_t& day, int16_t& month,
                                         int16_t& year) noexcept {
    day_number_to_date_in<int32_t>(number, day, month, year);
}

// Takes a date in the order it is typed: month, day, full year (any values); gives
// -1 when they name a real Gregorian date, else 0. The leap-year rule follows from
// the conversions: a date is real when it survives the trip to a day number and back.
// Any three 16-bit values give a number of the narrow span, so 32 bits suffice.
constexpr int16_t is_valid_date(int16_t month, int16_t day, int16_t year) noexcept {
    int16_t back_day = 0;
    int16_t back_month = 0;
    int16_t back_year = 0;
    day_number_to_date_narrow(date_to_day_number(day, month, year), back_day, back_month,
                              back_year);
    return (back_day == day && back_month == month && back_year == year) ? int16_t{-1} : int16_t{0};
}

// A real date as the copies step through it, day by day or week by week, with the length
// of its month at hand, so that a step is an addition and, once a month, a carry.
struct SteppedDate {
    int16_t day;
    int16_t month;
    int16_t year;
    int16_t month_length;
};

// Takes a month (1 = January) and full year; gives the number of days of that month.
// The leap-year rule is the conversion's: the days from its first to the next month's.
constexpr int16_t days_in_month(int16_t month, int16_t year) noexcept {
    return static_cast<int16_t>(date_to_day_number(1, static_cast<int16_t>(month + 1), year) -
                                date_to_day_number(1, month, year));
}

// Takes a real date; gives it ready to be stepped.
constexpr SteppedDate stepped_date(int16_t day, int16_t month, int16_t year) noexcept {
    return {day, month, year, days_in_month(month, year)};
}

// Moves `date` on by `days`, 1 to 28 (so that at most one month's end is passed): the
// date that day_number_to_date gives for its day number plus `days`. Gives whether the
// month (and with it, maybe, the year) changed.
constexpr bool step_days(SteppedDate& date, int16_t days) noexcept {
    date.day = static_cast<int16_t>(date.day + days);
    if (date.day <= date.month_length) return false;
    date.day = static_cast<int16_t>(date.day - date.month_length);
    if (date.month == 12) {
        date.month = 1;
        date.year = static_cast<int16_t>(date.year + 1);
    } else {
        date.month = static_cast<int16_t>(date.month + 1);
    }
    date.month_length = days_in_month(date.month, date.year);
    return true;
}

} // namespace recurra
