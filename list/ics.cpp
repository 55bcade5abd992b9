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
    for (const char c : text_of(record)) {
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

// ---- Dates as the index holds them ----

// The leap years among those the file holds and the one after, and the length of each
// month, looked up (the walk asks for each date), by the calendar's own rules.
constexpr int16_t full_year(uint32_t year_offset) noexcept {
    return static_cast<int16_t>(year_offset + 1900);
}
constexpr std::array<bool, 257> kLeapYears = [] {
    std::array<bool, 257> leap{};
    for (uint32_t y = 0; y < leap.size(); ++y)
        leap[y] = recurra::days_in_month(2, full_year(y)) == 29;
    return leap;
}();

// A table by a When's bits above its day (the year offset, then the month) of
// `value(year_offset, month)` for each month the file can hold.
template <typename T, typename Value> constexpr std::array<T, 4096> by_month(Value value) {
    std::array<T, 4096> table{};
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t m = 1; m <= 12; ++m) table[y << 4 | m] = static_cast<T>(value(y, m));
    }
    return table;
}
constexpr std::array<uint8_t, 4096> kMonthLengths = by_month<uint8_t>([](uint32_t y, uint32_t m) {
    return recurra::days_in_month(static_cast<int16_t>(m), full_year(y));
});

constexpr bool leap_year(uint32_t year_offset) noexcept { return kLeapYears[year_offset]; }

constexpr uint32_t days_in_month(uint32_t year_offset, uint32_t month) noexcept {
    return kMonthLengths[year_offset << 4 | month];
}

// How the appointments of an event follow one another.
enum class Step : uint8_t { none, daily, weekly, yearly };
constexpr Step kSteps[] = {Step::daily, Step::weekly, Step::yearly};
constexpr size_t kStepCount = std::size(kSteps);

// Takes the date and slot of appointment `n` - 1 (n from 1) of a run from `start` by
// `step`; gives that of appointment `n` in `when`, or false past 2155. recurra's years
// keep the month and day, 29 February falling on 28 February in a year that has none.
bool next_of_run(When start, When previous, Step step, uint32_t n, When& when) noexcept {
    uint32_t year = year_offset_of(previous);
    uint32_t month = month_of(previous);
    uint32_t day = day_of(previous);
    if (step == Step::yearly) {
        year = year_offset_of(start) + n;
        month = month_of(start);
        day = day_of(start);
        if (year > 255) return false;
        if (month == 2 && day == 29 && !leap_year(year)) day = 28;
    } else {
        day += step == Step::daily ? 1 : 7;
        if (const uint32_t length = days_in_month(year, month); day > length) {
            day -= length;
            if (++month > 12) {
                month = 1;
                if (++year > 255) return false;
            }
        }
    }
    when = when_from(year, month, day, slot_of(start));
    return true;
}

// The day count of the first of each month, by a When's bits above its day (the year
// offset, then the month), from 1 January 1900 (0).
constexpr std::array<uint32_t, 4096> kMonthFirsts = by_month<uint32_t>([](uint32_t y, uint32_t m) {
    return date_to_day_number(1, static_cast<int16_t>(m), full_year(y)) -
           date_to_day_number(1, 1, 1900);
});

// The day of a date counted from 1 January 1900 (0), so that a step of days is an addition.
constexpr uint32_t day_count(When when) noexcept {
    return kMonthFirsts[when >> 10] + day_of(when) - 1;
}

// ---- The index as the export reads it ----

// The date, slot and hash of an entry: those of one date, time and text share it.
constexpr uint64_t group_of(Entry entry) noexcept { return entry >> kGroupShift; }
constexpr uint64_t group_from(When when, uint32_t hash) noexcept {
    return uint64_t{when} << kHashBits | hash;
}

// The records, and how the export's entries name them.
struct Store {
    const AppointmentRecord* records;
    EntryLayout layout;
};

constexpr size_t place_in(const Store& store, Entry entry) noexcept {
    return static_cast<uint32_t>(entry) & store.layout.place_mask;
}

// The bits of more hash of an entry, in their place.
constexpr uint32_t more_of(const Store& store, Entry entry) noexcept {
    return static_cast<uint32_t>(entry) & store.layout.more_mask;
}

const AppointmentRecord& record_at(const Store& store, Entry entry) noexcept {
    return store.records[place_in(store, entry)];
}

std::string_view text_at(const Store& store, Entry entry) noexcept {
    return text_of(record_at(store, entry));
}

// Puts the entries of one group, [first, last), more than one, which lie in the order of
// the rest of their hash and then of the file, in the order of their texts and then the
// file, so that equal appointments lie together, and marks the group so. Mostly all have
// one text, which needs only a look.
void order_by_text(const Store& store, Entry* first, Entry* last) noexcept {
    if ((*first & kOrdered) != 0) return;
    const std::string_view text = text_at(store, *first);
    const bool alike =
        std::all_of(first + 1, last, [&](Entry e) { return text_at(store, e) == text; });
    if (!alike) {
        std::sort(first, last, [&store](Entry a, Entry b) {
            const int order = text_at(store, a).compare(text_at(store, b));
            return order != 0 ? order < 0 : place_in(store, a) < place_in(store, b);
        });
    }
    *first |= kOrdered;
}

// The end of the group of `*first` within [first, last), which begins there: a look at
// its neighbour, then steps that double, then halves.
Entry* group_end(Entry* first, Entry* last) noexcept {
    const uint64_t group = group_of(*first);
    size_t span = 1;
    while (span < static_cast<size_t>(last - first) && group_of(first[span]) == group) span *= 2;
    Entry* const end = first + std::min(span, static_cast<size_t>(last - first));
    return std::upper_bound(first + span / 2, end, group,
                            [](uint64_t g, Entry e) { return g < group_of(e); });
}

// The first entry of `group` within [first, last) (sorted by group), or `last`, sought
// from `near` (among them, or `last`) by steps that double, forwards or backwards, then
// halves: the group sought mostly lies near where it is looked for.
Entry* group_start(Entry* first, Entry* last, Entry* near, uint64_t group) noexcept {
    const auto before = [](Entry e, uint64_t g) { return group_of(e) < g; };
    size_t span = 1;
    if (near != last && before(*near, group)) {
        Entry* low = near; // an entry before the group
        while (span < static_cast<size_t>(last - low) && before(low[span], group)) {
            low += span;
            span *= 2;
        }
        return std::lower_bound(low + 1, low + std::min(span, static_cast<size_t>(last - low)),
                                group, before);
    }
    Entry* high = near; // the group's first entry lies at or before it
    while (span <= static_cast<size_t>(high - first) && !before(*(high - span), group)) {
        high -= span;
        span *= 2;
    }
    return std::lower_bound(high - std::min(span, static_cast<size_t>(high - first)), high, group,
                            before);
}

// An appointment sought: its date and slot, its text's hash as group_of and more_of hold
// it, and its record.
struct Sought {
    When when;
    uint32_t hash;
    uint32_t more;
    const AppointmentRecord* record;
};

// The first entry not yet taken in [first, last) (sorted by group) of the date, slot and
// text `sought`, or null; it is sought from `near`.
Entry* untaken(const Store& store, Entry* first, Entry* last, Entry* near,
               const Sought& sought) noexcept {
    const uint64_t group = group_from(sought.when, sought.hash);
    Entry* const begin = group_start(first, last, near, group);
    if (begin == last || group_of(*begin) != group) return nullptr;
    Entry* const end = group_end(begin, last);
    // Mostly the rest of the hash tells that no text there is the one sought.
    if (std::none_of(begin, end, [&](Entry e) { return more_of(store, e) == sought.more; }))
        return nullptr;
    const std::string_view text = text_of(*sought.record);
    if (end - begin == 1)
        return (*begin & kTaken) == 0 && text_at(store, *begin) == text ? begin : nullptr;
    order_by_text(store, begin, end);
    // Ordered by text, and within one text by place; an event takes the first of a text
    // not yet taken, so the taken ones come first: the order is by text, then untaken.
    Entry* const at = std::lower_bound(begin, end, text, [&store](Entry e, std::string_view t) {
        const int order = text_at(store, e).compare(t);
        return order < 0 || (order == 0 && (e & kTaken) != 0);
    });
    return at != end && (*at & kTaken) == 0 && text_at(store, *at) == text ? at : nullptr;
}

// Sorts entries by their places alone; a few by insertion.
void sort_by_place(const Store& store, Entry* first, Entry* last) noexcept {
    const auto before = [&store](Entry a, Entry b) {
        return place_in(store, a) < place_in(store, b);
    };
    if (last - first > 16) {
        std::sort(first, last, before);
        return;
    }
    for (Entry* e = first + (first != last); e < last; ++e) {
        const Entry entry = *e;
        Entry* at = e;
        for (; at != first && before(entry, *(at - 1)); --at) *at = *(at - 1);
        *at = entry;
    }
}

// ---- The events ----

// An event: its first appointment's record and which of its equal appointments it is,
// how many it has and how they follow.
struct Event {
    const AppointmentRecord* record;
    uint32_t occurrence;
    uint32_t count;
    Step step;
};

// The RRULE of an event that is a run: its step and COUNT; a yearly run from 29 February
// on the last day of February, which falls on the 28th in a year without a 29th.
size_t format_rule(const Event& event, char* out) noexcept {
    std::string_view rule = "RRULE:FREQ=DAILY;COUNT=";
    if (event.step == Step::weekly) rule = "RRULE:FREQ=WEEKLY;COUNT=";
    if (event.step == Step::yearly) {
        rule = event.record->month == 2 && event.record->day == 29
                   ? "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;COUNT="
                   : "RRULE:FREQ=YEARLY;COUNT=";
    }
    std::memcpy(out, rule.data(), rule.size());
    return rule.size() + format_decimal(event.count, out + rule.size());
}

// Folds the content line [line, end), which has room behind it, as fold_ics_line does,
// in place, and ends it with CR LF; gives its end.
char* fold_in_place(char* line, char* end) noexcept {
    size_t room = 75;
    while (static_cast<size_t>(end - line) > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        std::memmove(line + cut + 3, line + cut, static_cast<size_t>(end - line) - cut);
        std::memcpy(line + cut, "\r\n ", 3);
        line += cut + 3;
        end += 3;
        room = 74; // the leading space counts
    }
    std::memcpy(end, "\r\n", 2);
    return end + 2;
}

// "00" to "FF", for the text in a UID.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> pairs{};
    for (size_t b = 0; b < pairs.size(); ++b) pairs[b] = {kHex[b >> 4], kHex[b & 0xF]};
    return pairs;
}();

// What every event of one export shares: the end of its UID, "-CALENDAR@recurra-list",
// and the lines between the UID and the start's value, "\r\nDTSTAMP:...Z\r\nDTSTART:".
struct EventLines {
    std::array<char, 30> uid_end;
    std::array<char, 2 + 8 + 16 + 2 + 8> stamp;
};

EventLines event_lines(const IcsRequest& request) noexcept {
    EventLines lines{};
    char uid[kUidSize];
    const AppointmentRecord none{};
    const size_t size = format_uid(none, 1, request.calendar, uid);
    std::memcpy(lines.uid_end.data(), uid + size - lines.uid_end.size(), lines.uid_end.size());
    std::memcpy(lines.stamp.data(), "\r\nDTSTAMP:", 10);
    format_ics_utc(request.modified, lines.stamp.data() + 10);
    std::memcpy(lines.stamp.data() + 26, "\r\nDTSTART:", 10);
    return lines;
}

// The most bytes one event takes, with room for the copies of fixed size behind it.
inline constexpr size_t kEventRoom = 1024;

// Writes one VEVENT: its UID and start formatted once for both, each line from its fixed
// parts, and only a line over 75 octets folded.
void put_event(OutBlock& out, const EventLines& lines, const Event& event) noexcept {
    char* const begin = room_for(out, kEventRoom);
    std::memcpy(begin, "BEGIN:VEVENT\r\nUID:", 18);
    char* const start = begin + 18;
    format_ics_start(*event.record, start);
    char* at = start + 15;
    *at++ = '-';
    if (event.occurrence < 10) {
        *at++ = static_cast<char>('0' + event.occurrence);
    } else {
        at += format_decimal(event.occurrence, at);
    }
    *at++ = '-';
    const std::string_view text = text_of(*event.record);
    for (const char c : text) {
        std::memcpy(at, kHexPairs[static_cast<unsigned char>(c)].data(), 2);
        at += 2;
    }
    std::memcpy(at, lines.uid_end.data(), lines.uid_end.size());
    at = fold_in_place(begin + 14, at + lines.uid_end.size()) - 2; // the stamp begins the break
    std::memcpy(at, lines.stamp.data(), lines.stamp.size());
    at += lines.stamp.size();
    std::memcpy(at, start, 15);
    std::memcpy(at + 15, "\r\n", 2);
    at += 17;
    if (event.step != Step::none) {
        at += format_rule(event, at);
        std::memcpy(at, "\r\n", 2);
        at += 2;
    }
    std::memcpy(at, "DURATION:PT30M\r\nSUMMARY:", 24);
    char* const summary = at + 16;
    at += 24;
    if (std::none_of(text.begin(), text.end(),
                     [](char c) { return c == '\\' || c == ';' || c == ','; })) {
        at += decode_text(text, at);
    } else {
        char decoded[kTextUtf8Size + 1];
        at += escape_ics_text({decoded, decode_text(text, decoded)}, at);
    }
    at = fold_in_place(summary, at);
    std::memcpy(at, "END:VEVENT\r\n", 12);
    commit(out, static_cast<size_t>(at + 12 - begin));
}

// Whether an event from `when` has an appointment in `range`.
bool meets(When when, const Event& event, const DateRange& range) noexcept {
    When at = when;
    for (uint32_t n = 0; n < event.count; ++n) {
        if (n > 0 && !next_of_run(when, at, event.step, n, at)) return false;
        const DateKey key = date_key_of(at);
        if (key > range.last) return false;
        if (key >= range.first) return true;
    }
    return false;
}

// How far ahead of the entry it reaches for the export touches a record: as far as the
// memory's latency needs, a few dozen entries.
inline constexpr size_t kAhead = 24;

// The places of a run's appointments as the search of its length finds them, kept for
// the marking where they are this few.
inline constexpr uint32_t kKept = 64;

// A date and slot with fewer entries than this keeps the hash of each one's text beside
// its occurrence once they are counted; a larger one (millions of equal appointments)
// keeps the occurrence alone, and the hash is made again.
inline constexpr size_t kHashKept = size_t{1} << 24;

// ---- The entries that a step leads from to their own slot and text ----

// What the marking compares of an entry: all but its marks and its place, so that the
// keys of two entries are equal where their dates, slots and all their hashes are.
constexpr Entry key_mask(const EntryLayout& layout) noexcept {
    return ~(kOrdered | kTaken | kFollowed | layout.place_mask);
}

// A month's entries by their day and slot, `day << 5 | slot` (a cell): where each cell's
// entries begin; and by their slot and the top bits of their text's hash (a trace), the
// days of the month that hold one, so that mostly one look tells that a day holds no
// entry of a key. Only a cell whose trace has its day holds entries of the month
// (whatever its place says). A month of many entries takes traces of more bits of the
// hash, so that few of its traces are shared by two texts; a few entries take those of
// fewer, which keep to the table's first page.
struct MonthCells {
    std::array<uint32_t, 4096> days;  // by trace: bit d for the day d
    std::array<uint32_t, 1024> begin; // from the month's first entry
};

// How an entry gives its trace: shifted down, then masked. A month of more than
// kManyInMonth entries takes its slot and seven bits of its hash; a smaller one, five.
struct Traces {
    int shift;
    size_t mask;
};
inline constexpr ptrdiff_t kManyInMonth = 512;
inline constexpr Traces kManyTraces{kWhenShift - 7, 0xFFF};
inline constexpr Traces kFewTraces{kWhenShift - 5, 0x3FF};

constexpr size_t cell_of(Entry entry) noexcept { return when_of(entry) & 0x3FF; }
// The trace of an entry or a key, which a step of its date leaves as it is.
constexpr size_t trace_of(Entry entry, const Traces& traces) noexcept {
    return static_cast<size_t>(entry >> traces.shift) & traces.mask;
}

// The first entry of [first, last), which lie in one month, on `day` or after it.
Entry* day_start(Entry* first, Entry* last, uint32_t day) noexcept {
    return std::lower_bound(first, last, day,
                            [](Entry e, uint32_t d) { return day_of(when_of(e)) < d; });
}

// The bits of an entry that name its month: the year offset and the month.
inline constexpr Entry kMonthBits = ~((Entry{1} << 52) - 1);
inline constexpr Entry kYear = Entry{1} << 56;
inline constexpr Entry kDay = Entry{1} << (kWhenShift + 5);

// One month's entries from `first`, their cells filled, for the marking to look in.
struct MarkedMonth {
    Entry* first;
    Entry* last;
    const MonthCells& cells;
    Entry mask;
    Traces traces;
};

// Whether the month has an entry of the trace of `entry` (or of a key) on `day`: where
// not, no entry there has its key. Mostly it has none.
bool may_hold(const MarkedMonth& month, Entry entry, uint32_t day) noexcept {
    return (month.cells.days[trace_of(entry, month.traces)] >> day & 1) != 0;
}

// The entries of `cell` of the month that have the key `key` (an entry without its marks
// and its place), a cell that may_hold says holds entries: its few entries are looked at.
std::pair<Entry*, Entry*> with_key(const MarkedMonth& month, size_t cell, Entry key) noexcept {
    // The month's keys rise from the cell's first entry on: its smaller keys, then `key`'s.
    Entry* e = month.first + month.cells.begin[cell];
    while (e != month.last && (*e & month.mask) < key) ++e;
    Entry* const found = e;
    while (e != month.last && (*e & month.mask) == key) ++e;
    return {found, e};
}

// Whether an entry of `cell` of the month, one that may_hold says holds entries, has the
// key `key`.
bool holds_key(const MarkedMonth& month, size_t cell, Entry key) noexcept {
    const auto [found, end] = with_key(month, cell, key);
    return found != end;
}

// Marks kFollowed on each entry of the sorted index from which a step of a day, a week or
// a year leads to an entry of its slot and all of its hash: only those can begin a run.
// Month by month, each entry looks back a day and a week within its month, and the last
// days of the month before and the same month a year before look on into it: a step
// moves every date of a month by the same bits but for the days it takes into the next
// month, and 29 February, a year on on the 28th.
void mark_followed_entries(Entry* index, const MonthStarts& starts, const EntryLayout& layout,
                           MonthCells& cells) noexcept {
    const Entry mask = key_mask(layout);
    // The traces are clear, the few from the start, the rest from the first month that
    // takes them.
    std::fill_n(cells.days.begin(), kFewTraces.mask + 1, 0);
    bool all_clear = false;
    const MonthSpan held = months_held(starts);
    for (size_t t = held.first; t < held.end; ++t) {
        Entry* const first = index + starts[t];
        Entry* const last = index + starts[t + 1];
        if (first == last) continue;
        const bool many = last - first > kManyInMonth;
        const Traces traces = many ? kManyTraces : kFewTraces;
        if (many && !all_clear) {
            cells.days.fill(0);
            all_clear = true;
        }
        const MarkedMonth marked{first, last, cells, mask, traces};
        size_t previous_cell = 0;
        uint32_t cell_begin = 0;
        for (Entry* e = first; e != last; ++e) {
            // Stored at each entry, so that where a new cell begins is no branch to guess.
            const size_t cell = cell_of(*e);
            cell_begin = cell == previous_cell ? cell_begin : static_cast<uint32_t>(e - first);
            cells.begin[cell] = cell_begin;
            previous_cell = cell;
            // The days a day and a week before that hold an entry of its trace; day 0 and
            // the days before it are none.
            const uint32_t today = uint32_t{1} << day_of(when_of(*e));
            uint32_t& days = cells.days[trace_of(*e, traces)];
            const uint32_t before = days & (today >> 1 | today >> 7);
            days |= today;
            if (before == 0) continue; // mostly
            const Entry key = *e & mask;
            for (const uint32_t back : {1u, 7u}) {
                if ((before & today >> back) == 0) continue;
                const auto [found, end] = with_key(marked, cell - back * 32, key - back * kDay);
                for (Entry* f = found; f != end; ++f) *f |= kFollowed;
            }
        }
        // The month before, where it has entries in its last week, its last entry among them.
        const uint32_t length =
            t >= 1 && starts[t - 1] != starts[t]
                ? days_in_month(year_offset_of(when_of(first[-1])), month_of(when_of(first[-1])))
                : 0;
        if (length != 0 && day_of(when_of(first[-1])) + 6 >= length) {
            Entry* const before = index + starts[t - 1];
            // A day of the month before moves to the day `length` before it in this one.
            const Entry next = (*first & kMonthBits) - (*before & kMonthBits) - length * kDay;
            const size_t back = size_t{length} << 5;
            for (Entry* e = day_start(before, first, length - 6); e != first; ++e) {
                const uint32_t day = day_of(when_of(*e));
                const size_t cell = cell_of(*e) - back;
                const Entry key = (*e & mask) + next;
                if ((day == length && may_hold(marked, *e, 1) &&
                     holds_key(marked, cell + 32, key + kDay)) ||
                    (may_hold(marked, *e, day + 7 - length) &&
                     holds_key(marked, cell + 7 * 32, key + 7 * kDay)))
                    *e |= kFollowed;
            }
        }
        if (t >= 12 && starts[t - 12] != starts[t - 11]) {
            // 29 February falls on the 28th a year on.
            Entry* const before = index + starts[t - 12];
            Entry* const end = index + starts[t - 11];
            Entry* const leap_day =
                month_of(when_of(*first)) == 2 ? day_start(before, end, 29) : end;
            // A year on, an entry keeps its trace and its day, or the day before (`back`).
            const auto look_on = [&](Entry* from, Entry* to, uint32_t back, Entry step) {
                for (Entry* e = from; e != to; ++e) {
                    if (may_hold(marked, *e, day_of(when_of(*e)) - back) &&
                        holds_key(marked, cell_of(*e) - back * 32, (*e & mask) + step))
                        *e |= kFollowed;
                }
            };
            look_on(before, leap_day, 0, kYear);
            look_on(leap_day, end, 1, kYear - kDay);
        }
        // A large month's traces are cleared at once, a small one's each.
        if (last - first > 64) {
            std::fill_n(cells.days.begin(), traces.mask + 1, 0);
            continue;
        }
        for (const Entry* e = first; e != last; ++e) cells.days[trace_of(*e, traces)] = 0;
    }
}

// ---- The walk ----

// The days ahead of the one walked that the ring keeps the spans of, once a run is found:
// the farthest first step, a year on from 1 March before a leap day, is 366 days. The ring
// holds a power of two above them, and once they no longer reach, it is filled as far as
// its rows hold days ahead.
inline constexpr uint32_t kReach = 366;
inline constexpr uint32_t kRingDays = 512;
inline constexpr uint32_t kFilledAhead = kRingDays - 1;

// The fewest entries for which the walk keeps the ring: a smaller file's months hold few,
// and a search of one is as quick as the ring's pages would cost.
inline constexpr size_t kRinged = 4096;

// Where the entries of one date and slot lie in the index, [end - count, end).
struct Span {
    uint32_t end;
    uint32_t count;
};
// A day's spans, by slot (from 1; 32, so that a cell's place is a shift).
using DaySpans = std::array<Span, 32>;

// The export's walk through the index, date and slot by date and slot.
struct ExportWalk {
    OutBlock& out;
    Store store;
    Entry* index;
    size_t entries;
    const MonthStarts& starts;
    const IcsRequest& request;
    EventLines lines;
    // Once a run of two or more is found, the ring keeps the spans of the days up to
    // `filled`, at least kReach days after the one walked, by day (modulo kRingDays) and
    // slot, each row with the day it holds (a day not held has none); the entries from
    // `ahead` on are not in it yet. Till then, or in a file of fewer than kRinged entries, runs
    // are few, and each is sought in its month.
    std::array<DaySpans, kRingDays>& spans;
    std::array<uint32_t, kRingDays>& ring_days;
    bool ringed = false;
    size_t ahead = 0;
    uint32_t filled = 0;
    // The end of the entries of the date and slot walked: those behind it are used up.
    size_t walked = 0;
    // The date walked (a When without its slot) and its day count.
    uint32_t date = UINT32_MAX;
    uint32_t day = 0;
};

// Fills the ring with the spans of the days after those it holds up to `last_day`, a day
// at a time; only a day that has entries takes a row.
void fill_ring(ExportWalk& walk, uint32_t last_day) noexcept {
    const Entry* const index = walk.index;
    const size_t entries = walk.entries;
    size_t at = std::max(walk.ahead, walk.walked); // the day walked needs none
    while (at < entries) {
        const When first = when_of(index[at]);
        const uint32_t day = day_count(first);
        if (day > last_day) break;
        walk.ring_days[day % kRingDays] = day;
        DaySpans& spans = walk.spans[day % kRingDays];
        std::memset(spans.data(), 0, sizeof spans);
        const uint32_t date = first >> 5;
        for (; at < entries && when_of(index[at]) >> 5 == date; ++at) {
            Span& span = spans[slot_of(when_of(index[at]))];
            ++span.count;
            span.end = static_cast<uint32_t>(at + 1);
        }
    }
    walk.ahead = at;
    walk.filled = last_day;
}

// Keeps the ring filled at least kReach days past the date walked, once it is kept.
void fill_ahead(ExportWalk& walk) noexcept {
    if (walk.ringed && walk.filled < walk.day + kReach) fill_ring(walk, walk.day + kFilledAhead);
}

Entry* month_end(const ExportWalk& walk, When when) noexcept {
    return walk.index + walk.starts[month_number(when) + 1];
}

// The first entry not yet taken of `sought`, a date after the one walked, behind
// `previous` (an entry of the appointment before it in the same run, or null): from the
// ring where it reaches, else by a search of its month from as far into the month's
// entries as its date and slot lie into the month's days and slots, as a month's entries
// mostly spread. A second appointment found starts the ring (in a file of kRinged entries
// or more).
Entry* untaken_on(ExportWalk& walk, const Sought& sought, const Entry* previous) noexcept {
    if (previous != nullptr && !walk.ringed && walk.entries >= kRinged) {
        walk.ringed = true;
        fill_ahead(walk);
    }
    if (walk.ringed) {
        const uint32_t day = day_count(sought.when);
        if (day <= walk.filled) {
            if (walk.ring_days[day % kRingDays] != day) return nullptr;
            const Span& span = walk.spans[day % kRingDays][slot_of(sought.when)];
            Entry* const last = walk.index + span.end;
            return span.count == 0
                       ? nullptr
                       : untaken(walk.store, last - span.count, last, last - span.count, sought);
        }
    }
    Entry* const month = walk.index + walk.starts[month_number(sought.when)];
    Entry* const last = month_end(walk, sought.when);
    // The ring's entries lie on the days up to `filled`, before this one.
    Entry* from = std::max(month, walk.index + std::max(walk.ringed ? walk.ahead : 0, walk.walked));
    if (previous != nullptr) from = std::max(from, const_cast<Entry*>(previous) + 1);
    if (from >= last) return nullptr;
    const uint32_t cells =
        days_in_month(year_offset_of(sought.when), month_of(sought.when)) * uint32_t{32};
    const uint32_t cell = (day_of(sought.when) - 1) * 32 + slot_of(sought.when);
    Entry* const near =
        std::clamp(month + static_cast<size_t>(last - month) * cell / cells, from, last);
    return untaken(walk.store, from, last, near, sought);
}

// The length of the run by `step` from the appointment `start`; the first kKept places of
// its appointments after the first in `kept`.
uint32_t run_length(ExportWalk& walk, const Sought& start, Step step, uint32_t* kept) noexcept {
    Sought sought = start;
    const Entry* found = nullptr;
    uint32_t count = 1;
    while (next_of_run(start.when, sought.when, step, count, sought.when)) {
        const Entry* const next = untaken_on(walk, sought, found);
        if (next == nullptr) break;
        found = next;
        if (count <= kKept) kept[count - 1] = static_cast<uint32_t>(found - walk.index);
        ++count;
    }
    return count;
}

// Finds the longest run from the appointment `start` of `event` by any step (daily
// first, then weekly, then yearly where runs are as long) and marks its appointments
// after the first taken; the event's count and step say what it found.
void take_longest_run(ExportWalk& walk, const Sought& start, Event& event) noexcept {
    uint32_t kept[kStepCount][kKept];
    size_t best = kStepCount;
    for (size_t s = 0; s < kStepCount; ++s) {
        const uint32_t count = run_length(walk, start, kSteps[s], kept[s]);
        if (count > event.count) {
            event.count = count;
            best = s;
        }
    }
    if (best == kStepCount) return;
    event.step = kSteps[best];
    Sought sought = start;
    Entry* taken = nullptr;
    for (uint32_t n = 1; n < event.count; ++n) {
        next_of_run(start.when, sought.when, event.step, n, sought.when);
        taken = n <= kKept ? walk.index + kept[best][n - 1] : untaken_on(walk, sought, taken);
        *taken |= kTaken;
    }
}

// Writes the events that begin among the entries [first, last), all of `when`: their
// occurrences counted in the order of their texts, then the events found and written in
// the order of the file. The entries are used up: each keeps its low half (its place,
// the rest of its hash and its mark kFollowed) below the occurrence (and the hash) of an
// appointment that no event has taken yet, or 0.
void write_date_and_slot(ExportWalk& walk, size_t first, size_t last, When when) noexcept {
    const size_t entries = walk.entries;
    const Store& store = walk.store;
    for (size_t k = first; k < last && k + kAhead < entries; ++k) {
        const auto* record =
            reinterpret_cast<const char*>(&record_at(store, walk.index[k + kAhead]));
        __builtin_prefetch(record);
        __builtin_prefetch(record + kRecordSize - 1);
    }
    Entry* const begin = walk.index + first;
    Entry* const end = walk.index + last;
    for (Entry* group = begin; group != end;) {
        Entry* const next = group_end(group, end);
        if (next - group > 1) order_by_text(store, group, next);
        group = next;
    }
    const bool hash_kept = last - first < kHashKept;
    uint32_t occurrence = 0;
    Entry previous = 0;
    for (Entry* e = begin; e != end; ++e) {
        const Entry entry = *e;
        const bool equal = e != begin && group_of(entry) == group_of(previous) &&
                           more_of(store, entry) == more_of(store, previous) &&
                           text_at(store, entry) == text_at(store, previous);
        occurrence = equal ? occurrence + 1 : 1;
        previous = entry;
        const Entry kept =
            hash_kept ? Entry{occurrence} << 8 | (group_of(entry) & 0xFF) : occurrence;
        *e = ((entry & kTaken) != 0 ? 0 : kept << 32) | static_cast<uint32_t>(entry);
    }
    sort_by_place(store, begin, end);
    walk.walked = last;
    if (when >> 5 != walk.date) {
        walk.date = when >> 5;
        walk.day = day_count(when);
        fill_ahead(walk);
    }
    // Only an entry that a step leads from to its own slot and hash can begin a run.
    const bool runs = !walk.request.each;
    const bool all_followed = !store.layout.marked;
    for (Entry* e = begin; e != end; ++e) {
        const auto kept = static_cast<uint32_t>(*e >> 32);
        if (kept == 0) continue; // taken by an event of an earlier date
        const AppointmentRecord& record = record_at(store, *e);
        Event event{&record, hash_kept ? kept >> 8 : kept, 1, Step::none};
        if (runs && (all_followed || (*e & kFollowed) != 0)) {
            const uint32_t hash = hash_kept ? kept & 0xFF : text_hash(record) >> kMoreHashBits;
            take_longest_run(walk, {when, hash, more_of(store, *e), &record}, event);
        }
        if (whole_range(walk.request.range) || meets(when, event, walk.request.range))
            put_event(walk.out, walk.lines, event);
    }
}

} // namespace

void write_ics(OutBlock& out, const AppointmentRecord* records, const EntryLayout& layout,
               Entry* index, size_t entries, const MonthStarts& starts,
               const IcsRequest& request) noexcept {
    const auto emit = [&out](std::string_view piece) { put(out, piece); };
    const auto line = [&](std::string_view text) { fold_ics_line(text, emit); };
    line("BEGIN:VCALENDAR");
    line("VERSION:2.0");
    line("PRODID:-//Recurra//recurra-list " RECURRA_VERSION "//EN");
    line("CALSCALE:GREGORIAN");
    if (!request.each && layout.marked) {
        MonthCells cells;
        mark_followed_entries(index, starts, layout, cells);
    }
    std::array<DaySpans, kRingDays> spans;
    std::array<uint32_t, kRingDays> ring_days;
    ring_days.fill(UINT32_MAX);
    ExportWalk walk{out,     {records, layout},    index, entries,  starts,
                    request, event_lines(request), spans, ring_days};
    for (size_t first = 0; first < entries;) {
        const When when = when_of(index[first]);
        size_t last = first + 1;
        while (last < entries && when_of(index[last]) == when) ++last;
        const DateKey key = date_key_of(when);
        if (key > request.range.last) break; // no event that begins later has one there
        if (!request.each || key >= request.range.first)
            write_date_and_slot(walk, first, last, when);
        first = last;
    }
    line("END:VCALENDAR");
}

} // namespace recurra
