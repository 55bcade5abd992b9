#include "list/listing.hpp"

#include <cstring>

namespace recurra {

namespace {

// "00" to "99", for the two-digit fields of a listing line.
constexpr std::array<std::array<char, 2>, 100> kPairs = [] {
    std::array<std::array<char, 2>, 100> pairs{};
    for (size_t k = 0; k < pairs.size(); ++k)
        pairs[k] = {static_cast<char>('0' + k / 10), static_cast<char>('0' + k % 10)};
    return pairs;
}();

char* pair(char* out, unsigned value) noexcept {
    std::memcpy(out, kPairs[value].data(), 2);
    return out + 2;
}

} // namespace

// Runs once for each line of a listing, so the fields go by table: a listable record's
// month, day and hour each have two digits.
size_t format_line(const AppointmentRecord& record, char* out) noexcept {
    const unsigned year = record.year_offset + 1900u;
    char* at = pair(out, year / 100);
    at = pair(at, year % 100);
    *at++ = '-';
    at = pair(at, record.month);
    *at++ = '-';
    at = pair(at, record.day);
    *at++ = ' ';
    const SlotTime time = time_from_slot(record.slot);
    at = pair(at, static_cast<unsigned>(time.hour));
    *at++ = ':';
    *at++ = time.minutes[0];
    *at++ = time.minutes[1];
    *at++ = ' ';
    at += decode_text(text_of(record), at);
    return static_cast<size_t>(at - out);
}

void write_listing(OutBlock& out, const AppointmentRecord* records, const Entry* index,
                   size_t entries, const DateRange& range) noexcept {
    const std::string_view line_break = host_line_break();
    for (size_t k = 0; k < entries; ++k) {
        if (!in_range(range, date_key_of(when_of(index[k])))) continue;
        // The records are met in the order of the index, far apart in memory.
        if (k + 16 < entries) __builtin_prefetch(&records[place_of(index[k + 16])]);
        char* line = room_for(out, kLineSize + line_break.size());
        const size_t size = format_line(records[place_of(index[k])], line);
        std::memcpy(line + size, line_break.data(), line_break.size());
        commit(out, size + line_break.size());
    }
}

} // namespace recurra
