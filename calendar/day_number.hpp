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

// Takes a day number in kFirstExactDay..kLastExactDay; gives its real date through
// the three out-parameters. Outside that span the results are as the arithmetic
// gives them (computed wide, so that no value overflows).
constexpr void day_number_to_date(DayNumber number, int16_t& day, int16_t& month,
                                  int16_t& year) noexcept {
    int64_t j = int64_t{number} - 1721119;
    int64_t y = (4 * j - 1) / 146097; // the counting century
    j = 4 * j - 1 - 146097 * y;
    int64_t d = j / 4;
    j = (4 * d + 3) / 1461; // the year within the century
    d = 4 * d + 3 - 1461 * j;
    d = (d + 4) / 4;               // the day of the counting year, from 1
    int64_t m = (5 * d - 3) / 153; // the counting month, March = 0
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

// Takes a date in the order it is typed: month, day, full year (any values); gives
// -1 when they name a real Gregorian date, else 0. The leap-year rule follows from
// the conversions: a date is real when it survives the trip to a day number and back.
constexpr int16_t is_valid_date(int16_t month, int16_t day, int16_t year) noexcept {
    int16_t back_day = 0;
    int16_t back_month = 0;
    int16_t back_year = 0;
    day_number_to_date(date_to_day_number(day, month, year), back_day, back_month, back_year);
    return (back_day == day && back_month == month && back_year == year) ? int16_t{-1} : int16_t{0};
}

} // namespace recurra
