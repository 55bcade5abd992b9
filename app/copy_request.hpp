// The answers of the dialogue, after their checks.
#pragma once

#include "calfile/record.hpp"

#include <cstdint>

namespace recurra {

// Every field starts at 0, so a value that no reply supplies stays 0.
struct CopyRequest {
    int16_t month = 0;          // 1..12 once the date check has passed
    int16_t day = 0;            // day of the month as typed
    YearOffset year_offset = 0; // the year minus 1900, set once the year is accepted
    int16_t hour = 0;           // 24-hour clock after the AM/PM rule, 8..20 once accepted
    int16_t minutes = 0;        // 0 or 30 once accepted
    char meridiem = '\0';       // the AM/PM letter upper-cased, 'A' or 'P' once accepted
    TimeSlot slot = 0;
    char period = '\0';      // first character of the period reply, upper-cased
    int16_t repetitions = 0; // copies asked for; any value
};

} // namespace recurra
