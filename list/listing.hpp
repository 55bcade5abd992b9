// The listing of a calendar: each record's text decoded from code page 437 to UTF-8,
// and one line for each appointment.
#pragma once

#include "calfile/record.hpp"
#include "list/index.hpp"
#include "out/code_page_437.hpp"
#include "out/output.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recurra {

// The most bytes that the UTF-8 of one record's text can take: 26 glyphs of 3 bytes.
inline constexpr size_t kTextUtf8Size = 3 * kTextSize;

// The room for one listing line: "YYYY-MM-DD HH:MM ", the text, no line break, and the
// byte more that decode_text needs.
inline constexpr size_t kLineSize = 17 + kTextUtf8Size + 1;

// Writes the listing line of a listable record, "1986-03-15 09:30 Dentist", without a
// line break, to `out` (room for kLineSize); gives its length.
size_t format_line(const AppointmentRecord& record, char* out) noexcept;

// Writes the listing line of each indexed record whose date is in `range`, in the order
// of the index, each behind the host's line break, to `out`.
void write_listing(OutBlock& out, const AppointmentRecord* records, const Entry* index,
                   size_t entries, const DateRange& range) noexcept;

} // namespace recurra
