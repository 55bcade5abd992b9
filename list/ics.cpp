#include "list/ics.hpp"

#include "calendar/day_number.hpp"
#include "list/listing.hpp"

#include <algorithm>
#include <cstring>

namespace recurra {

namespace {

// Writes `value` as `width` decimal digits, leading zeros included.
char* digits(char* out, unsigned value, int width) noexcept {
    for (int k = width - 1; k >= 0; --k) {
        out[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

} // namespace

void format_ics_start(const AppointmentRecord& record, char* out) noexcept {
    char* at = digits(out, record.year_offset + 1900u, 4);
    at = digits(at, record.month, 2);
    at = digits(at, record.day, 2);
    *at++ = 'T';
    const SlotTime time = time_from_slot(record.slot);
    at = digits(at, static_cast<unsigned>(time.hour), 2);
    *at++ = time.minutes[0];
    *at++ = time.minutes[1];
    digits(at, 0, 2);
}

void format_ics_utc(int64_t seconds, char* out) noexcept {
    seconds = std::clamp(seconds, kFirstIcsSecond, kLastIcsSecond);
    // Days and seconds of the day, rounded down for moments before 1970.
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    constexpr DayNumber kFirstOf1970 = 2440588;
    int16_t day = 0;
    int16_t month = 0;
    int16_t year = 0;
    day_number_to_date(static_cast<DayNumber>(days + kFirstOf1970), day, month, year);
    char* at = digits(out, static_cast<unsigned>(year), 4);
    at = digits(at, static_cast<unsigned>(month), 2);
    at = digits(at, static_cast<unsigned>(day), 2);
    *at++ = 'T';
    const auto second_of_day = static_cast<unsigned>(rest);
    at = digits(at, second_of_day / 3600, 2);
    at = digits(at, second_of_day / 60 % 60, 2);
    at = digits(at, second_of_day % 60, 2);
    *at = 'Z';
}

size_t escape_ics_text(std::string_view text, char* out) noexcept {
    size_t used = 0;
    for (const char c : text) {
        if (c == '\\' || c == ';' || c == ',') out[used++] = '\\';
        out[used++] = c;
    }
    return used;
}

size_t format_uid(const AppointmentRecord& record, int64_t occurrence, char* out) noexcept {
    format_ics_start(record, out);
    size_t used = 15;
    out[used++] = '-';
    used += format_decimal(occurrence, out + used);
    out[used++] = '-';
    constexpr std::string_view kHex = "0123456789ABCDEF";
    for (const char c : text_bytes(record)) {
        const auto byte = static_cast<unsigned char>(c);
        out[used++] = kHex[byte >> 4];
        out[used++] = kHex[byte & 0xF];
    }
    constexpr std::string_view kDomain = "@recurra-list";
    std::memcpy(out + used, kDomain.data(), kDomain.size());
    return used + kDomain.size();
}

void write_ics(OutBlock& out, const AppointmentRecord* records, Entry* index, size_t entries,
               int64_t modified) noexcept {
    // Appointments of the same date, time and text lie together, in file order, so that
    // each one's occurrence is counted among its neighbours.
    std::sort(index, index + entries, [records](Entry a, Entry b) {
        if (when_of(a) != when_of(b)) return when_of(a) < when_of(b);
        const int text_order =
            text_bytes(records[place_of(a)]).compare(text_bytes(records[place_of(b)]));
        if (text_order != 0) return text_order < 0;
        return place_of(a) < place_of(b);
    });
    const auto emit = [&out](std::string_view piece) { put(out, piece); };
    const auto line = [&](std::string_view text) { fold_ics_line(text, emit); };
    line("BEGIN:VCALENDAR");
    line("VERSION:2.0");
    line("PRODID:-//Recurra//recurra-list " RECURRA_VERSION "//EN");
    line("CALSCALE:GREGORIAN");
    char stamp[8 + 16] = "DTSTAMP:";
    format_ics_utc(modified, stamp + 8);
    int64_t occurrence = 0;
    for (size_t k = 0; k < entries; ++k) {
        const AppointmentRecord& record = records[place_of(index[k])];
        const bool same = k > 0 && when_of(index[k]) == when_of(index[k - 1]) &&
                          text_bytes(record) == text_bytes(records[place_of(index[k - 1])]);
        occurrence = same ? occurrence + 1 : 1;
        line("BEGIN:VEVENT");
        char uid[4 + kUidSize] = "UID:";
        line(std::string_view(uid, 4 + format_uid(record, occurrence, uid + 4)));
        line(std::string_view(stamp, sizeof stamp));
        char start[8 + 15] = "DTSTART:";
        format_ics_start(record, start + 8);
        line(std::string_view(start, sizeof start));
        line("DURATION:PT30M");
        char text[kTextUtf8Size + 1];
        const size_t text_size = decode_text(text_bytes(record), text);
        char summary[8 + 2 * kTextUtf8Size] = "SUMMARY:";
        line(std::string_view(summary,
                              8 + escape_ics_text(std::string_view(text, text_size), summary + 8)));
        line("END:VEVENT");
    }
    line("END:VCALENDAR");
}

} // namespace recurra
