// What recurra-list makes of a calendar's records: the text decoded from code page
// 437 to UTF-8, a listing line, and the pieces of an iCalendar export. Plain
// functions of their arguments; none reads or writes anything.
#pragma once

#include "calfile/record.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recurra {

// The UTF-8 of each byte of a record's text as the PC showed it: 0x20 to 0x7E as
// ASCII, 0x80 to 0xFF as code page 437 maps them, and 0x01 to 0x1F and 0x7F as the
// glyphs the PC drew for them (a smiling face for 0x01, a house for 0x7F), so that no
// byte reaches a terminal as a control. 0x00 ends a text and has none.
extern const std::array<std::string_view, 256> kCodePage437;

// The most bytes that the UTF-8 of one record's text can take: 26 glyphs of 3 bytes.
inline constexpr size_t kTextUtf8Size = 3 * kTextSize;

// The text of a record: its first `length` bytes, at most 26, up to a zero byte.
std::string_view text_bytes(const AppointmentRecord& record) noexcept;

// Writes the UTF-8 of `text` (code page 437) to `out`, which has room for 3 bytes a
// byte and one more (each glyph is copied in 4); gives the count written.
size_t decode_text(std::string_view text, char* out) noexcept;

// Whether a record holds an appointment: its length byte is not 0.
constexpr bool holds_appointment(const AppointmentRecord& record) noexcept {
    return record.length != 0;
}

// What keeps an appointment out of a listing: nothing, a date that does not exist
// (month 0, 31 April, 29 February of a common year), or a slot outside 1 to 26.
enum class Fault : uint8_t { none, date, slot };
Fault fault_of(const AppointmentRecord& record) noexcept;

// The room for one listing line: "YYYY-MM-DD HH:MM ", the text, no line break, and the
// byte more that decode_text needs.
inline constexpr size_t kLineSize = 17 + kTextUtf8Size + 1;

// Writes the listing line of a listable record, "1986-03-15 09:30 Dentist", without a
// line break, to `out` (room for kLineSize); gives its length.
size_t format_line(const AppointmentRecord& record, char* out) noexcept;

// Writes a date and time as iCalendar writes them, "19860315T093000", to `out` (room
// for 15); the record's own date and the start of its slot.
void format_ics_start(const AppointmentRecord& record, char* out) noexcept;

// Writes a moment given in seconds since 1970-01-01 00:00 UTC as "19860315T093000Z"
// to `out` (room for 16).
void format_ics_utc(int64_t seconds, char* out) noexcept;

// Writes `text` (UTF-8) to `out` with iCalendar's text escaping: a backslash,
// semicolon and comma behind a backslash (a newline would be "\n", but no decoded
// text holds one); `out` has room for twice the text. Gives the count written.
size_t escape_ics_text(std::string_view text, char* out) noexcept;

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

} // namespace recurra
