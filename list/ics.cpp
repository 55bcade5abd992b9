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

size_t format_uid(const AppointmentRecord& record, int64_t occurrence, uint64_t calendar,
                  char* out) noexcept {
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
    out[used++] = '-';
    for (int shift = 60; shift >= 0; shift -= 4) out[used++] = kHex[(calendar >> shift) & 0xF];
    constexpr std::string_view kDomain = "@recurra-list";
    std::memcpy(out + used, kDomain.data(), kDomain.size());
    return used + kDomain.size();
}

namespace {

// One listable appointment as the export sees it.
struct Item {
    DayNumber day;
    uint32_t place;      // in the file
    uint32_t occurrence; // among those of its date, time and text, in file order, from 1
    bool taken;          // in an event already
};

// How the appointments of an event follow one another.
enum class Step : uint8_t { none, daily, weekly, yearly };

// An event: its first appointment, how many it has and how they follow.
struct Event {
    uint32_t first; // index of the first appointment among the items
    uint32_t count;
    Step step;
};

// The day of appointment `k` (from 0) of a run from `start` (the record's date, day
// number `day`) by `step`; recurra's years keep the month and day, 29 February falling
// on 28 February in a year that has none.
DayNumber day_of_run(const AppointmentRecord& start, DayNumber day, Step step, int32_t k) noexcept {
    if (step == Step::daily) return day + k;
    if (step == Step::weekly) return day + 7 * k;
    const auto year = static_cast<int16_t>(start.year_offset + kFirstYear + k);
    const auto month = static_cast<int16_t>(start.month);
    auto mday = static_cast<int16_t>(start.day);
    if (is_valid_date(month, mday, year) == 0) mday = 28;
    return date_to_day_number(mday, month, year);
}

// The first item not yet taken in [first, last) (sorted by day, then place) on `day`, or
// `last`.
uint32_t untaken_on(const Item* items, uint32_t first, uint32_t last, DayNumber day) noexcept {
    const Item* at = std::lower_bound(items + first, items + last, day,
                                      [](const Item& item, DayNumber d) { return item.day < d; });
    for (; at != items + last && at->day == day; ++at) {
        if (!at->taken) return static_cast<uint32_t>(at - items);
    }
    return last;
}

// How many appointments a run from item `start` by `step` would take, in [start, last).
uint32_t run_length(const Item* items, const AppointmentRecord* records, uint32_t start,
                    uint32_t last, Step step) noexcept {
    uint32_t count = 1;
    const AppointmentRecord& record = records[items[start].place];
    while (untaken_on(items, start + 1, last,
                      day_of_run(record, items[start].day, step, static_cast<int32_t>(count))) !=
           last)
        ++count;
    return count;
}

// The events of one group of items, those of one slot and text, sorted by day and place:
// from the earliest appointment not yet taken, the longest run there is by any step
// (daily first, then weekly, then yearly where runs are as long), or that appointment
// alone; `each` takes every appointment alone. Each item is taken by one event.
template <typename Add>
void events_of_group(Item* items, const AppointmentRecord* records, uint32_t first, uint32_t last,
                     bool each, Add&& add) noexcept {
    for (uint32_t k = first; k < last; ++k) {
        if (items[k].taken) continue;
        Event event{k, 1, Step::none};
        for (const Step step : {Step::daily, Step::weekly, Step::yearly}) {
            if (each) break;
            const uint32_t count = run_length(items, records, k, last, step);
            if (count > event.count) event = {k, count, step};
        }
        items[k].taken = true;
        const AppointmentRecord& record = records[items[k].place];
        for (uint32_t n = 1; n < event.count; ++n) {
            const DayNumber day =
                day_of_run(record, items[k].day, event.step, static_cast<int32_t>(n));
            items[untaken_on(items, k + 1, last, day)].taken = true;
        }
        add(event);
    }
}

// Whether an event has an appointment in `range`.
bool event_in_range(const Item* items, const AppointmentRecord* records, const Event& event,
                    const DateRange& range) noexcept {
    const AppointmentRecord& record = records[items[event.first].place];
    for (uint32_t n = 0; n < event.count; ++n) {
        int16_t day = 0;
        int16_t month = 0;
        int16_t year = 0;
        day_number_to_date(
            day_of_run(record, items[event.first].day, event.step, static_cast<int32_t>(n)), day,
            month, year);
        if (in_range(range, date_key(year, month, day))) return true;
    }
    return false;
}

// The RRULE of an event that is a run: its step and COUNT; a yearly run from 29 February
// on the last day of February, which falls on the 28th in a year without a 29th.
size_t format_rule(const Event& event, const AppointmentRecord& start, char* out) noexcept {
    std::string_view rule = "RRULE:FREQ=DAILY;COUNT=";
    if (event.step == Step::weekly) rule = "RRULE:FREQ=WEEKLY;COUNT=";
    if (event.step == Step::yearly) {
        rule = start.month == 2 && start.day == 29
                   ? "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;COUNT="
                   : "RRULE:FREQ=YEARLY;COUNT=";
    }
    std::memcpy(out, rule.data(), rule.size());
    return rule.size() + format_decimal(event.count, out + rule.size());
}

} // namespace

bool write_ics(OutBlock& out, const AppointmentRecord* records, const Entry* index, size_t entries,
               const IcsRequest& request) noexcept {
    // The appointments by slot and text, then by day and place: each group of one slot
    // and text lies together, in the order of its days.
    const Block<uint32_t> order = allocate<uint32_t>(entries);
    const Block<Item> items = allocate<Item>(entries);
    const Block<Event> events = allocate<Event>(entries);
    if (order == nullptr || items == nullptr || events == nullptr) return false;
    for (size_t k = 0; k < entries; ++k) order[k] = static_cast<uint32_t>(place_of(index[k]));
    const auto same_group = [records](uint32_t a, uint32_t b) {
        return records[a].slot == records[b].slot &&
               text_bytes(records[a]) == text_bytes(records[b]);
    };
    const auto day_of = [](const AppointmentRecord& r) {
        return date_to_day_number(r.day, r.month, static_cast<int16_t>(r.year_offset + kFirstYear));
    };
    std::sort(order.get(), order.get() + entries, [records](uint32_t a, uint32_t b) {
        const AppointmentRecord& x = records[a];
        const AppointmentRecord& y = records[b];
        if (x.slot != y.slot) return x.slot < y.slot;
        const int text_order = text_bytes(x).compare(text_bytes(y));
        if (text_order != 0) return text_order < 0;
        const uint32_t x_date = (uint32_t{x.year_offset} << 16) | (x.month << 8) | x.day;
        const uint32_t y_date = (uint32_t{y.year_offset} << 16) | (y.month << 8) | y.day;
        if (x_date != y_date) return x_date < y_date;
        return a < b;
    });
    size_t event_count = 0;
    for (size_t first = 0; first < entries;) {
        size_t last = first + 1;
        while (last < entries && same_group(order[first], order[last])) ++last;
        for (size_t k = first; k < last; ++k) {
            const DayNumber day = day_of(records[order[k]]);
            const bool same_day = k > first && items[k - 1].day == day;
            items[k] = {day, order[k], same_day ? items[k - 1].occurrence + 1 : 1, false};
        }
        events_of_group(items.get(), records, static_cast<uint32_t>(first),
                        static_cast<uint32_t>(last), request.each, [&](const Event& event) {
                            if (event_in_range(items.get(), records, event, request.range))
                                events[event_count++] = event;
                        });
        first = last;
    }
    // The events in the order of their first appointments' dates and times, then texts.
    std::sort(events.get(), events.get() + event_count, [&](const Event& a, const Event& b) {
        const Item& x = items[a.first];
        const Item& y = items[b.first];
        if (x.day != y.day) return x.day < y.day;
        const AppointmentRecord& rx = records[x.place];
        const AppointmentRecord& ry = records[y.place];
        if (rx.slot != ry.slot) return rx.slot < ry.slot;
        const int text_order = text_bytes(rx).compare(text_bytes(ry));
        if (text_order != 0) return text_order < 0;
        return x.occurrence < y.occurrence;
    });

    const auto emit = [&out](std::string_view piece) { put(out, piece); };
    const auto line = [&](std::string_view text) { fold_ics_line(text, emit); };
    line("BEGIN:VCALENDAR");
    line("VERSION:2.0");
    line("PRODID:-//Recurra//recurra-list " RECURRA_VERSION "//EN");
    line("CALSCALE:GREGORIAN");
    char stamp[8 + 16] = "DTSTAMP:";
    format_ics_utc(request.modified, stamp + 8);
    for (size_t k = 0; k < event_count; ++k) {
        const Event& event = events[k];
        const Item& first = items[event.first];
        const AppointmentRecord& record = records[first.place];
        line("BEGIN:VEVENT");
        char uid[4 + kUidSize] = "UID:";
        line({uid, 4 + format_uid(record, first.occurrence, request.calendar, uid + 4)});
        line(std::string_view(stamp, sizeof stamp));
        char start[8 + 15] = "DTSTART:";
        format_ics_start(record, start + 8);
        line(std::string_view(start, sizeof start));
        if (event.step != Step::none) {
            char rule[64];
            line({rule, format_rule(event, record, rule)});
        }
        line("DURATION:PT30M");
        char text[kTextUtf8Size + 1];
        const size_t text_size = decode_text(text_bytes(record), text);
        char summary[8 + 2 * kTextUtf8Size] = "SUMMARY:";
        line(std::string_view(summary,
                              8 + escape_ics_text(std::string_view(text, text_size), summary + 8)));
        line("END:VEVENT");
    }
    line("END:VCALENDAR");
    return true;
}

} // namespace recurra
