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
    uint32_t rank;       // in the index: by date and time, then place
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
    if (range.first == DateRange{}.first && range.last == DateRange{}.last) return true;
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

namespace {

// Whether two records share their slot and text, and so a group.
bool same_group(const AppointmentRecord& a, const AppointmentRecord& b) noexcept {
    return a.slot == b.slot && text_bytes(a) == text_bytes(b);
}

// The FNV-1a hash of a record's slot and text.
uint64_t group_hash(const AppointmentRecord& record) noexcept {
    const char slot = static_cast<char>(record.slot);
    return calendar_part(text_bytes(record)) ^ (calendar_part({&slot, 1}) << 1);
}

} // namespace

bool write_ics(OutBlock& out, const AppointmentRecord* records, const Entry* index, size_t entries,
               const IcsRequest& request) noexcept {
    // The appointments grouped by slot and text, with a hash table of the groups' first
    // records; each group keeps the order of the index, by day and place, and the groups
    // lie in the order of their first appointments.
    size_t capacity = 16;
    while (capacity < 2 * entries) capacity *= 2;
    const Block<uint32_t> table = allocate<uint32_t>(capacity); // a group's number + 1, or 0
    const Block<uint32_t> group_of = allocate<uint32_t>(entries);
    const Block<uint32_t> group_start = allocate<uint32_t>(entries + 1);
    const Block<uint32_t> first_place = allocate<uint32_t>(entries);
    const Block<Item> items = allocate<Item>(entries);
    const Block<Event> events = allocate<Event>(entries);
    if (table == nullptr || group_of == nullptr || group_start == nullptr ||
        first_place == nullptr || items == nullptr || events == nullptr)
        return false;
    std::fill(table.get(), table.get() + capacity, 0u);
    std::fill(group_start.get(), group_start.get() + entries + 1, 0u);
    uint32_t groups = 0;
    for (size_t k = 0; k < entries; ++k) {
        const auto place = static_cast<uint32_t>(place_of(index[k]));
        const AppointmentRecord& record = records[place];
        size_t at = group_hash(record) & (capacity - 1);
        while (table[at] != 0 && !same_group(records[first_place[table[at] - 1]], record))
            at = (at + 1) & (capacity - 1);
        if (table[at] == 0) {
            first_place[groups] = place;
            table[at] = ++groups;
        }
        group_of[k] = table[at] - 1;
        ++group_start[group_of[k] + 1];
    }
    for (uint32_t g = 0; g < groups; ++g) group_start[g + 1] += group_start[g];
    // Each group's next free place; it ends as the start of the group after.
    const Block<uint32_t> next = allocate<uint32_t>(entries + 1);
    if (next == nullptr) return false;
    std::copy(group_start.get(), group_start.get() + entries + 1, next.get());
    for (size_t k = 0; k < entries; ++k) {
        const auto place = static_cast<uint32_t>(place_of(index[k]));
        const AppointmentRecord& r = records[place];
        const DayNumber day =
            date_to_day_number(r.day, r.month, static_cast<int16_t>(r.year_offset + kFirstYear));
        const uint32_t at = next[group_of[k]]++;
        const bool same_day = at > group_start[group_of[k]] && items[at - 1].day == day;
        items[at] = {day, place, static_cast<uint32_t>(k),
                     same_day ? items[at - 1].occurrence + 1 : 1, false};
    }
    size_t event_count = 0;
    for (uint32_t g = 0; g < groups; ++g) {
        events_of_group(items.get(), records, group_start[g], group_start[g + 1], request.each,
                        [&](const Event& event) {
                            if (event_in_range(items.get(), records, event, request.range))
                                events[event_count++] = event;
                        });
    }
    // The events in the order of their first appointments in the index: by date and
    // time, then place in the file.
    std::sort(events.get(), events.get() + event_count, [&](const Event& a, const Event& b) {
        return items[a.first].rank < items[b.first].rank;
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
