// The lister's iCalendar (RFC 5545) export: one event for each appointment, and the
// pieces its lines are made of.
#pragma once

#include "calfile/record.hpp"
#include "list/index.hpp"
#include "out/output.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recurra {

// Writes a date and time as iCalendar writes them, "19860315T093000", to `out` (room
// for 15); the record's own date and the start of its slot.
void format_ics_start(const AppointmentRecord& record, char* out) noexcept;

// The moments that iCalendar can write, 0001-01-01 00:00:00 to 9999-12-31 23:59:59 UTC,
// in seconds since 1970-01-01 00:00 UTC.
inline constexpr int64_t kFirstIcsSecond = -62135596800;
inline constexpr int64_t kLastIcsSecond = 253402300799;

// Writes a moment given in seconds since 1970-01-01 00:00 UTC as "19860315T093000Z"
// to `out` (room for 16); a moment outside the years 1 to 9999 as the nearest one
// inside them.
void format_ics_utc(int64_t seconds, char* out) noexcept;

// Writes `text` (UTF-8) to `out` with iCalendar's text escaping: a backslash,
// semicolon and comma behind a backslash (a newline would be "\n", but no decoded
// text holds one); `out` has room for twice the text. Gives the count written.
size_t escape_ics_text(std::string_view text, char* out) noexcept;

// The calendar's part of every UID: the FNV-1a hash of `bytes`, the first record of the
// file that holds an appointment (which no later run of recurra changes, so a renamed,
// moved, copied or extended file keeps it) or a name the user gives the calendar.
constexpr uint64_t calendar_part(std::string_view bytes) noexcept {
    uint64_t hash = 14695981039346656037u;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return hash;
}

// The room for a UID: the start, the occurrence, the text in hex, the calendar and the
// domain.
inline constexpr size_t kUidSize = 15 + 22 + 2 * kTextSize + 17 + 16;

// Writes the UID of an event to `out` (room for kUidSize): the date and time of its first
// appointment, which of the appointments with that date, time and text it is in the file
// (`occurrence`, from 1), the text's bytes in hex and the calendar's part; gives its
// length. So it stays the same when the file is exported again, renamed, moved or
// appended to, and no two share one: each part has a fixed form, and together they name
// the appointment and its calendar.
size_t format_uid(const AppointmentRecord& record, int64_t occurrence, uint64_t calendar,
                  char* out) noexcept;

// Calls `emit` with the pieces of one content line folded for iCalendar: at most 75
// octets a line, a CRLF and a space before each further piece, a UTF-8 character
// never split; a CRLF after the last.
template <typename Emit> void fold_ics_line(std::string_view line, Emit&& emit) noexcept {
    size_t room = 75;
    while (line.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        emit(std::string_view(line.data(), cut)); // substr would bring in exceptions
        emit(std::string_view("\r\n "));
        line.remove_prefix(cut);
        room = 74; // the leading space counts
    }
    emit(line);
    emit(std::string_view("\r\n"));
}

// What an export is asked for: one event for each run of appointments (or for each
// appointment, `each`), of those that have an appointment in `range`, stamped with
// `modified` (seconds since 1970, UTC), with `calendar` in their UIDs.
struct IcsRequest {
    bool each = false;
    DateRange range{};
    int64_t modified = 0;
    uint64_t calendar = 0;
};

// Writes the calendar of the indexed records to `out`: the index made for the export and
// sorted by sort_index, `starts` where its months begin; the index is used up. A run of
// appointments that share their slot and text and follow one another by one day, one week
// or one year (recurra's years: 29 February falls on 28 February in a year without one) is
// one event with its RRULE and COUNT; its occurrences are exactly the run's appointments.
// The events lie in the order of their first appointments in the index, by date and time,
// then place. `layout` is that of the index, entry_layout of the count of `records`. It
// needs no memory beyond the index.
void write_ics(OutBlock& out, const AppointmentRecord* records, const EntryLayout& layout,
               Entry* index, size_t entries, const MonthStarts& starts,
               const IcsRequest& request) noexcept;

} // namespace recurra
