#include "app/copier.hpp"

#include "app/refusal.hpp"
#include "calendar/day_number.hpp"

namespace recurra {

namespace {

inline constexpr DayNumber kLastFileDay = date_to_day_number(31, 12, kLastYear);

struct Date {
    int16_t day;
    int16_t month;
    int16_t year;
};

constexpr uint8_t low_byte(int16_t value) noexcept { return static_cast<uint8_t>(value); }

// A record is the request's when its date and slot bytes are the request's (the
// month's and day's low eight bits) and it is occupied.
bool record_matches(const AppointmentRecord& record, const CopyRequest& request) noexcept {
    return record.year_offset == request.year_offset && record.month == low_byte(request.month) &&
           record.day == low_byte(request.day) && record.slot == request.slot &&
           holds_appointment(record);
}

// Reads from the start of the file up to the first matching record, left in `record`.
bool find_entry(Console& console, FileHandle file, const CopyRequest& request,
                AppointmentRecord& record) noexcept {
    for (;;) {
        uint16_t bytes_read = 0;
        const DosErrorCode error = read_record(file, record, bytes_read);
        if (error != 0) {
            say(console, "Error reading calendar file:  DOS error code ", error, "\n");
            return false;
        }
        // A partial last record ends the search like the end of the file.
        if (bytes_read < kRecordSize)
            return refuse(console, "Unable to find matching appointment\n");
        if (record_matches(record, request)) return true;
    }
}

bool confirm_entry(Console& console, const CopyRequest& request,
                   const AppointmentRecord& record) noexcept {
    RecordText text{};
    const SlotTime time = time_from_slot(request.slot);
    say(console, "\n", request.month, "/", request.day, "/", request.year_offset, " ", time.hour,
        ":", time.minutes, " ", Shown{record_text(record, text)}, "\n");
    say(console, "Is this correct? <Y/N> ");
    char answer = '\0';
    read_word(console, answer);
    return fold_upper(answer) == 'Y';
}

// The date of copy `n` of the entry found on `found` (day number `number`; copy 0 is the
// entry): n days or weeks on by day number, or n years on with month and day kept,
// except that 29 February becomes 28 February in a year that has none.
Date copy_date(char period, DayNumber number, const Date& found, int32_t n) noexcept {
    Date date{found.day, found.month, static_cast<int16_t>(found.year + n)};
    if (period == 'Y') {
        if (is_valid_date(date.month, date.day, date.year) == 0) date.day = 28;
    } else {
        day_number_to_date_narrow(number + (period == 'W' ? 7 : 1) * n, date.day, date.month,
                                  date.year);
    }
    return date;
}

// Appends `repetitions` copies of `record`, the entry found on `found` (day number
// `number`), one `period` apart, at `end`, the file's length, which moves on past each
// copy written; `created` gets their count. Gives the failure that stopped them, or 0.
DosErrorCode append_copies(FileHandle file, AppointmentRecord& record, char period,
                           const Date& found, DayNumber number, int16_t repetitions, int64_t& end,
                           int32_t& created) noexcept {
    // Daily and weekly copies step on from the one before, to the dates that their day
    // numbers give; yearly ones are taken from the found date. The record keeps the
    // date's bytes of the copy before where they stay.
    SteppedDate date = stepped_date(found.day, found.month, found.year);
    const auto step = static_cast<int16_t>(period == 'W' ? 7 : 1);
    int64_t at = end;
    DosErrorCode error = 0;
    int16_t copy = 0;
    bool last = repetitions <= 0;
    while (!last) {
        ++copy;
        if (period == 'Y') {
            const Date next = copy_date(period, number, found, copy);
            record.year_offset = static_cast<YearOffset>(next.year - kFirstYear);
            record.day = static_cast<uint8_t>(next.day);
        } else {
            if (step_days(date, step)) {
                record.year_offset = static_cast<YearOffset>(date.year - kFirstYear);
                record.month = static_cast<uint8_t>(date.month);
            }
            record.day = static_cast<uint8_t>(date.day);
        }
        // The last copy hands the hold of the stops on to the flush and the summary.
        last = copy == repetitions;
        error = append_record(file, record, at, last ? StopsAfter::kept : StopsAfter::released);
        if (error != 0) {
            --copy; // the copying stops on a whole record
            break;
        }
        at += kRecordSize;
    }
    end = at;
    created = copy;
    return error;
}

// Whether copies would run past the last date that the one-byte year can hold.
bool runs_past_file_end(char period, DayNumber found, const Date& date,
                        int16_t repetitions) noexcept {
    if (repetitions <= 0) return false;
    if (period == 'Y') return date.year + repetitions > kLastYear;
    const int32_t step = period == 'W' ? 7 : 1;
    return found + step * repetitions > kLastFileDay;
}

void say_summary(Console& console, int32_t created, const Date& last) noexcept {
    say(console, created, " Appointments created, ending with ", last.month, "/", last.day, "/",
        last.year, "\n");
}

void say_error(Console& console, DosErrorCode error) noexcept {
    say(console, "Error writing calendar file:  DOS error code ", error, "\n");
}

} // namespace

bool find_and_copy(Console& console, FileHandle file, const CopyRequest& request) noexcept {
    AppointmentRecord record{};
    if (!find_entry(console, file, request, record)) return false;
    if (!confirm_entry(console, request, record)) return false;

    int64_t file_length = 0;
    const DosErrorCode seek_error = seek_to_end(file, file_length);
    const char period = request.period;
    if (period != 'D' && period != 'W' && period != 'Y')
        return refuse(console, "Undefined period\n");

    const Date found{request.day, request.month,
                     static_cast<int16_t>(request.year_offset + kFirstYear)};
    const DayNumber number = date_to_day_number(found.day, found.month, found.year);
    if (seek_error == 0 && file_length % kRecordSize != 0) {
        return refuse(console,
                      "The calendar file does not end on a whole record; no copies were written\n");
    }
    if (runs_past_file_end(period, number, found, request.repetitions)) {
        return refuse(console, "The copies would run past 12/31/2155, the last date the calendar "
                               "file can hold\n");
    }

    // Without the end of the file no copy can be placed.
    if (seek_error != 0 && request.repetitions > 0) {
        say_error(console, seek_error);
        say_summary(console, 0, found);
        return false;
    }

    int32_t created = 0;
    const DosErrorCode write_error = append_copies(file, record, period, found, number,
                                                   request.repetitions, file_length, created);
    // The copies count once they are in storage: a failure on the way there is
    // reported before the summary that counts them.
    int32_t kept = created;
    const DosErrorCode flush_error = finish_copies(file, file_length, created, kept);
    if (write_error != 0) say_error(console, write_error);
    if (flush_error != 0) say_error(console, flush_error);
    // Storage that lost copies without a word failed a write all the same.
    if (kept < created && write_error == 0 && flush_error == 0) say_error(console, kWriteFault);
    const bool failed = write_error != 0 || flush_error != 0 || kept < created;
    // After a failure the summary counts the copies that are in the file.
    say_summary(console, failed ? kept : request.repetitions,
                copy_date(period, number, found, kept));
    return !failed;
}

} // namespace recurra
