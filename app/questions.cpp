#include "app/questions.hpp"

#include "app/refusal.hpp"
#include "calendar/day_number.hpp"

namespace recurra {

namespace {

// "%d/%d/%d": the reading stops at the first part that does not come.
void read_date_reply(Console& console, CopyRequest& request, int16_t& typed_year) noexcept {
    if (!read_number(console, request.month) || !read_literal(console, '/')) return;
    if (!read_number(console, request.day) || !read_literal(console, '/')) return;
    read_number(console, typed_year);
}

// "%d:%d%c": the letter is the character right after the minutes' digits.
void read_time_reply(Console& console, CopyRequest& request) noexcept {
    if (!read_number(console, request.hour) || !read_literal(console, ':')) return;
    if (!read_number(console, request.minutes)) return;
    read_char(console, request.meridiem);
}

// 86 and 1986 both name 1986; a year below 1900 is taken as the offset itself.
constexpr int16_t year_offset_of(int16_t typed_year) noexcept {
    return typed_year >= kFirstYear ? static_cast<int16_t>(typed_year - kFirstYear) : typed_year;
}

} // namespace

bool ask_copy_request(Console& console, CopyRequest& request) noexcept {
    int16_t typed_year = 0;
    say(console, "Appointment date <MM/DD/YY> ");
    read_date_reply(console, request, typed_year);

    say(console, "\nAppointment time <HH:MMa or HH:MMp> ");
    read_time_reply(console, request);

    say(console, "\nRepetition period <D, W, or Y> ");
    char period = '\0';
    if (read_word(console, period)) request.period = fold_upper(period);

    say(console, "\nHow many repetitions? ");
    read_number(console, request.repetitions);

    const int16_t year_offset = year_offset_of(typed_year);
    // The record keeps the year in one byte: any other year would be matched and
    // written by its low eight bits, as some year between 1900 and 2155.
    if (year_offset < 0 || year_offset > kLastYear - kFirstYear) {
        return refuse(console, "\nThe calendar file holds only the years 1900 to 2155\n");
    }
    request.year_offset = static_cast<YearOffset>(year_offset);
    const auto year = static_cast<int16_t>(request.year_offset + kFirstYear);
    if (is_valid_date(request.month, request.day, year) == 0) {
        return refuse(console, "\nInvalid date\n");
    }

    request.meridiem = fold_upper(request.meridiem);
    if (request.meridiem != 'A' && request.meridiem != 'P') {
        return refuse(console, "Time period is not 'A' or 'P' for AM or PM\n");
    }
    // 12 with P stays noon; with A the hour stays as typed, so 14:00a is 14:00.
    if (request.meridiem == 'P' && request.hour < 12) request.hour += 12;
    // The calendar's day is its 26 half-hour slots, 8:00 (slot 1) to 20:30 (slot 26), so
    // hour 8 is taken with :00 as with :30. The message names 8:30a all the same, word
    // for word as the program has always said it; the manual page tells that 8:00a is in.
    if (request.hour < 8 || request.hour > 20) {
        return refuse(console, "The Calendar is limited to the period 8:30a to 8:30p\n");
    }
    if (request.minutes != 0 && request.minutes != 30) {
        return refuse(console, "The minutes specification must be :00 or :30\n");
    }
    request.slot = slot_from_time(request.hour, request.minutes);
    return true;
}

} // namespace recurra
