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
constexpr std::array<uint8_t, 4096> kMonthLengths = [] {
    std::array<uint8_t, 4096> lengths{};
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t m = 1; m <= 12; ++m)
            lengths[y << 4 | m] =
                static_cast<uint8_t>(recurra::days_in_month(static_cast<int16_t>(m), full_year(y)));
    }
    return lengths;
}();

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

// For each month, by a When's bits above its day (the year offset, then the month): the day
// count of its first (bits 0 to 16), and whether a year on from one of its
// days (but 29 February) is 366 days (bit 31). The walk asks both for each date.
inline constexpr uint32_t kYearOnLeap = uint32_t{1} << 31;
constexpr std::array<uint32_t, 4096> kMonthFirsts = [] {
    std::array<uint32_t, 4096> firsts{};
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t m = 1; m <= 12; ++m) {
            const auto before =
                static_cast<uint32_t>(date_to_day_number(1, static_cast<int16_t>(m), full_year(y)) -
                                      date_to_day_number(1, 1, 1900));
            const bool leap_on = leap_year(m <= 2 ? y : y + 1);
            firsts[y << 4 | m] = before | (leap_on ? kYearOnLeap : 0);
        }
    }
    return firsts;
}();

// The day of a date counted from 1 January 1900 (0), so that a step of days is an addition.
constexpr uint32_t day_count(When when) noexcept {
    return (kMonthFirsts[when >> 10] & ~kYearOnLeap) + day_of(when) - 1;
}

// ---- The index as the export reads it ----

// The date, slot and hash of an entry: those of one date, time and text share it.
constexpr uint64_t group_of(Entry entry) noexcept { return entry >> kGroupShift; }
constexpr uint64_t group_from(When when, uint32_t hash) noexcept {
    return uint64_t{when} << kHashBits | hash;
}

std::string_view text_at(const AppointmentRecord* records, Entry entry) noexcept {
    return text_of(records[place_of(entry)]);
}

// Puts the entries of one group, [first, last), more than one, which lie in the order of
// the file, in the order of their texts and then the file, so that equal appointments lie
// together, and marks the group so. Mostly all have one text, which needs only a look.
void order_by_text(const AppointmentRecord* records, Entry* first, Entry* last) noexcept {
    if ((*first & kOrdered) != 0) return;
    const std::string_view text = text_at(records, *first);
    const bool alike =
        std::all_of(first + 1, last, [&](Entry e) { return text_at(records, e) == text; });
    if (!alike) {
        std::sort(first, last, [records](Entry a, Entry b) {
            const int order = text_at(records, a).compare(text_at(records, b));
            return order != 0 ? order < 0 : place_of(a) < place_of(b);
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

// The first entry of `group` within [first, last) (sorted by group), or `last`.
Entry* group_start(Entry* first, Entry* last, uint64_t group) noexcept {
    // The group sought mostly lies at once or a few entries on.
    for (int look = 0; look < 4; ++look, ++first)
        if (first == last || group_of(*first) >= group) return first;
    return std::lower_bound(first, last, group,
                            [](Entry e, uint64_t g) { return group_of(e) < g; });
}

// An appointment sought: its date and slot, the hash of its text, and its record.
struct Sought {
    When when;
    uint32_t hash;
    const AppointmentRecord* record;
};

// The first entry not yet taken in [first, last) (sorted by group) of the date, slot and
// text `sought`, or null.
Entry* untaken(const AppointmentRecord* records, Entry* first, Entry* last,
               const Sought& sought) noexcept {
    const uint64_t group = group_from(sought.when, sought.hash);
    Entry* const begin = group_start(first, last, group);
    if (begin == last || group_of(*begin) != group) return nullptr;
    Entry* const end = group_end(begin, last);
    const std::string_view text = text_of(*sought.record);
    if (end - begin == 1)
        return (*begin & kTaken) == 0 && text_at(records, *begin) == text ? begin : nullptr;
    order_by_text(records, begin, end);
    // Ordered by text, and within one text by place; an event takes the first of a text
    // not yet taken, so the taken ones come first: the order is by text, then untaken.
    Entry* const at = std::lower_bound(begin, end, text, [records](Entry e, std::string_view t) {
        const int order = text_at(records, e).compare(t);
        return order < 0 || (order == 0 && (e & kTaken) != 0);
    });
    return at != end && (*at & kTaken) == 0 && text_at(records, *at) == text ? at : nullptr;
}

// Sorts entries by their places alone; a few by insertion.
void sort_by_place(Entry* first, Entry* last) noexcept {
    const auto before = [](Entry a, Entry b) { return place_of(a) < place_of(b); };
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

// The days ahead of the one walked that the walk keeps the entries of at hand: the
// farthest first step, a year on from 1 March before a leap day, is 366 days. The ring
// holds a power of two above them, and once they no longer reach, it is filled as far as
// its rows hold days ahead, so that a file of few appointments a day seldom fills it.
inline constexpr uint32_t kReach = 366;
inline constexpr uint32_t kRingDays = 512;
inline constexpr uint32_t kFilledAhead = kRingDays - 1;

// Where the entries of one date and slot lie in the index, [end - count, end).
struct Span {
    uint32_t end;
    uint32_t count;
};
// A day's spans and the kinds of their texts' hashes, by slot (from 1; 32, so that a cell's
// place is a shift): the kinds, which of 64 a text's hash is (a bit each), so that mostly a
// look at them tells that a text is not among those of a date and slot, apart from the
// spans, which are only read where one may be. Kinds of 0: no entries, whatever the span.
using DaySpans = std::array<Span, 32>;
using DayKinds = std::array<uint64_t, 32>;

constexpr uint64_t kind_of(uint32_t hash) noexcept { return uint64_t{1} << (hash & 63); }

// The first appointment that each step leads to from the date and slot walked: its date
// and slot and its entries, or none past 2155.
struct FirstStep {
    When when;
    Entry* first; // its entries, [first, last)
    Entry* last;
    uint64_t kinds; // of those whose texts' hashes are the walked ones, as in DayKinds; 0: none
};

// The fewest entries for which the walk keeps the ring's cells: below them a search of a
// month is as quick, and the cells' pages would cost more than the searches; a smaller file
// keeps only a mark of each day's texts at their slots.
inline constexpr size_t kRinged = 4096;

// The mark of a text of the hash kind `kinds` at `slot` among those of its day: two of
// another slot or text mostly differ in it.
constexpr uint64_t marks_at(uint64_t kinds, uint32_t slot) noexcept {
    return kinds << slot | kinds >> ((64 - slot) & 63);
}

// The export's walk through the index, date and slot by date and slot.
struct ExportWalk {
    OutBlock& out;
    const AppointmentRecord* records;
    Entry* index;
    size_t entries;
    const MonthStarts& starts;
    const IcsRequest& request;
    EventLines lines;
    // Where the ring is kept, the entries of the days up to `filled`, at least kReach days
    // after the one walked, by day (modulo kRingDays) and slot, each row with the day it
    // holds (a day not held has none); the entries from `ahead` on are not in it yet.
    // Below kRinged entries the rows hold no cells but `day_marks`, the marks of each day's
    // texts at their slots, each day's own.
    std::array<DaySpans, kRingDays>& spans;
    std::array<DayKinds, kRingDays>& kinds;
    std::array<uint32_t, kRingDays>& ring_days;
    std::array<uint64_t, kRingDays>& day_marks;
    bool ringed;
    size_t ahead = 0;
    uint32_t filled = 0;
    // The end of the entries of the date and slot walked: those behind it are used up.
    size_t walked = 0;
    // The date walked (a When without its slot), its day and the days to it a year on.
    uint32_t date = UINT32_MAX;
    uint32_t day = 0;
    uint32_t year_on = 0;
    // The ring's kinds of the days each step leads to from the date walked (no kinds where
    // it holds none of that day), or below kRinged entries those days' marks together.
    std::array<const uint64_t*, kStepCount> step_kinds{};
    uint64_t step_marks = 0;
    // The kinds of the texts of the date and slot walked that some first step leads to.
    uint64_t step_any = 0;
    std::array<FirstStep, kStepCount> first_steps{};
};

// Fills the ring with the entries of the days after those it holds up to `last_day`, a
// day at a time; each entry is passed once, its cell counted on without a branch, and only
// a day that has entries takes a row.
void fill_ring(ExportWalk& walk, uint32_t last_day) noexcept {
    const Entry* const index = walk.index;
    const size_t entries = walk.entries;
    size_t at = std::max(walk.ahead, walk.walked); // the first day's walked entries need none
    while (at < entries) {
        const When first = when_of(index[at]);
        const uint32_t day = day_count(first);
        if (day > last_day) break;
        walk.ring_days[day % kRingDays] = day;
        DaySpans& spans = walk.spans[day % kRingDays];
        DayKinds& kinds = walk.kinds[day % kRingDays];
        std::memset(kinds.data(), 0, sizeof kinds);
        const uint32_t date = first >> 5;
        for (; at < entries; ++at) {
            __builtin_prefetch(&index[at + 64]); // a line past the end reads nothing
            const Entry entry = index[at];
            if (when_of(entry) >> 5 != date) break;
            const uint32_t slot = slot_of(when_of(entry));
            // The first entry of a date and slot finds no kinds there, and starts its span.
            spans[slot].count = (kinds[slot] == 0 ? 0 : spans[slot].count) + 1;
            spans[slot].end = static_cast<uint32_t>(at + 1);
            kinds[slot] |= kind_of(static_cast<uint32_t>(group_of(entry)));
        }
    }
    walk.ahead = at;
    walk.filled = last_day;
}

// As fill_ring for the rows of a file of fewer than kRinged entries: the days' marks.
void fill_marks(ExportWalk& walk, uint32_t last_day) noexcept {
    const Entry* const index = walk.index;
    const size_t entries = walk.entries;
    size_t at = std::max(walk.ahead, walk.walked);
    while (at < entries) {
        const When first = when_of(index[at]);
        const uint32_t day = day_count(first);
        if (day > last_day) break;
        walk.ring_days[day % kRingDays] = day;
        uint64_t marks = 0;
        const uint32_t date = first >> 5;
        for (; at < entries && when_of(index[at]) >> 5 == date; ++at) {
            const Entry entry = index[at];
            marks |=
                marks_at(kind_of(static_cast<uint32_t>(group_of(entry))), slot_of(when_of(entry)));
        }
        walk.day_marks[day % kRingDays] = marks;
    }
    walk.ahead = at;
    walk.filled = last_day;
}

// A row that holds another day holds nothing of this one (past 2155, none does).
bool holds(const ExportWalk& walk, uint32_t day) noexcept {
    return walk.ring_days[day % kRingDays] == day;
}

// The kinds of the texts of the entries of `day` at `slot` in the ring: 0 where none.
uint64_t kinds_of(const ExportWalk& walk, uint32_t day, uint32_t slot) noexcept {
    return holds(walk, day) ? walk.kinds[day % kRingDays][slot] : 0;
}

// As kinds_of for the ring of a file of fewer than kRinged entries: the day's marks.
uint64_t marks_of(const ExportWalk& walk, uint32_t day) noexcept {
    return holds(walk, day) ? walk.day_marks[day % kRingDays] : 0;
}

// Where no step leads to a day that the ring holds.
constexpr DayKinds kNoKinds{};

// Finds the rows of the days that each step leads to from the date walked.
void aim_rows(ExportWalk& walk) noexcept {
    const uint32_t days[kStepCount] = {walk.day + 1, walk.day + 7, walk.day + walk.year_on};
    if (!walk.ringed) {
        walk.step_marks =
            marks_of(walk, days[0]) | marks_of(walk, days[1]) | marks_of(walk, days[2]);
        return;
    }
    for (size_t s = 0; s < kStepCount; ++s) {
        const bool held = holds(walk, days[s]);
        walk.step_kinds[s] = held ? walk.kinds[days[s] % kRingDays].data() : kNoKinds.data();
    }
}

// The end of the entries of `day` at `slot` in the ring, whose kinds are not 0, and in
// `count` how many they are.
Entry* span_end(const ExportWalk& walk, uint32_t day, uint32_t slot, uint32_t& count) noexcept {
    const Span& span = walk.spans[day % kRingDays][slot];
    count = span.count;
    return walk.index + span.end;
}

Entry* month_end(const ExportWalk& walk, When when) noexcept {
    return walk.index + walk.starts[month_number(when) + 1];
}

// The first entry not yet taken of `sought` on `day` in the ring, or null.
Entry* untaken_in(ExportWalk& walk, uint32_t day, const Sought& sought) noexcept {
    const uint32_t slot = slot_of(sought.when);
    if ((kinds_of(walk, day, slot) & kind_of(sought.hash)) == 0) return nullptr;
    uint32_t count = 0;
    Entry* const last = span_end(walk, day, slot, count);
    return untaken(walk.records, last - count, last, sought);
}

// The first entry not yet taken of `sought` on the day `day`, after the one walked, behind
// `previous` (an entry of an earlier day of the same run, or null): from the ring where it
// reaches, else by a search of the day's month.
Entry* untaken_on(ExportWalk& walk, const Sought& sought, uint32_t day,
                  const Entry* previous) noexcept {
    if (walk.ringed && day <= walk.filled) return untaken_in(walk, day, sought);
    // The ring's entries lie on the days up to `filled`, before this one.
    Entry* from = walk.index + std::max({walk.ringed ? walk.ahead : 0, walk.walked,
                                         size_t{walk.starts[month_number(sought.when)]}});
    if (previous != nullptr) from = std::max(from, const_cast<Entry*>(previous) + 1);
    Entry* const last = month_end(walk, sought.when);
    return from < last ? untaken(walk.records, from, last, sought) : nullptr;
}

// The day count and date and slot of appointment `n` of a run by `step` from `start`, from
// those of appointment n - 1; false past 2155.
bool next_day_of_run(When start, Step step, uint32_t n, When& when, uint32_t& day) noexcept {
    if (!next_of_run(start, when, step, n, when)) return false;
    day = step == Step::daily ? day + 1 : step == Step::weekly ? day + 7 : day_count(when);
    return true;
}

// The days from a date to the same date a year on, recurra's way (29 February to 28
// February): 365 or 366.
constexpr uint32_t days_to_next_year(When when) noexcept {
    const bool leap_day = (when >> 5 & 0x1FF) == (2 << 5 | 29);
    return (kMonthFirsts[when >> 10] & kYearOnLeap) != 0 && !leap_day ? 366 : 365;
}

// The days from the date `when` to where step `s` first leads from it.
constexpr uint32_t first_step_days(When when, size_t s) noexcept {
    return kSteps[s] == Step::daily ? 1 : kSteps[s] == Step::weekly ? 7 : days_to_next_year(when);
}

// Where `step` first leads from `when`, a date of a month of `length` days, in `next`;
// false past 2155. Mostly the month or the year stays, and only the day or the year grows.
inline bool first_step_of(When when, Step step, uint32_t length, When& next) noexcept {
    const uint32_t day = day_of(when);
    const bool plain = step == Step::daily ? day < length
                       : step == Step::weekly
                           ? day + 7 <= length
                           : year_offset_of(when) < 255 && (month_of(when) != 2 || day != 29);
    if (!plain) return next_of_run(when, when, step, 1, next);
    next = when + (step == Step::daily ? 1u << 5 : step == Step::weekly ? 7u << 5 : 1u << 14);
    return true;
}

// Whether a run can begin at `when`, on the date walked, whose entries not yet taken have
// texts of the hash kinds `kinds`: mostly a look at three cells of the ring, which holds the
// days up to a year on, says that no step leads to a text of theirs.
bool may_begin(const ExportWalk& walk, When when, uint64_t kinds) noexcept {
    const uint32_t slot = slot_of(when);
    if (walk.ringed) {
        const auto& rows = walk.step_kinds;
        return ((rows[0][slot] | rows[1][slot] | rows[2][slot]) & kinds) != 0;
    }
    return (walk.step_marks & marks_at(kinds, slot)) != 0;
}

// The hashes of the texts of a date and slot, a bit each.
using HashSet = std::array<uint64_t, 4>;
constexpr bool holds_hash(const HashSet& set, uint32_t hash) noexcept {
    return (set[hash >> 6] >> (hash & 63) & 1) != 0;
}

// Finds where each step first leads from `when`, on the day `day`, whose entries not yet
// taken have texts of the hash kinds `kinds` and the hashes `hashes`: the date and slot, its
// entries, and the kinds of those whose texts have one of `hashes` (0: no run by that
// step). Gives whether a run can begin at `when`, some step leading to a text of its hash.
bool aim_first_steps(ExportWalk& walk, When when, uint32_t day, uint64_t kinds,
                     const HashSet& hashes) noexcept {
    const uint32_t slot = slot_of(when);
    const uint32_t length = days_in_month(year_offset_of(when), month_of(when));
    uint64_t meet = 0;
    for (size_t s = 0; s < kStepCount; ++s) {
        FirstStep& first = walk.first_steps[s];
        const uint32_t to = day + first_step_days(when, s);
        first.kinds = 0;
        if (walk.ringed ? (kinds_of(walk, to, slot) & kinds) == 0
                        : (marks_of(walk, to) & marks_at(kinds, slot)) == 0)
            continue;
        first_step_of(when, kSteps[s], length, first.when); // within 2155: it has entries
        if (walk.ringed) {
            uint32_t count = 0;
            first.last = span_end(walk, to, slot, count);
            first.first = first.last - count;
        } else {
            Entry* const from =
                walk.index + std::max<size_t>(walk.walked, walk.starts[month_number(first.when)]);
            Entry* const to_end = std::max(from, month_end(walk, first.when));
            first.first = std::lower_bound(from, to_end, first.when,
                                           [](Entry e, When w) { return when_of(e) < w; });
            first.last = first.first;
            while (first.last != to_end && when_of(*first.last) == first.when) ++first.last;
        }
        for (const Entry* e = first.first; e != first.last; ++e) {
            const auto hash = static_cast<uint32_t>(group_of(*e) & 0xFF);
            if (!holds_hash(hashes, hash)) continue;
            first.kinds |= kind_of(hash);
            // Its text is compared soon, mostly to find another of the same hash: asked for
            // now, the records of all the steps come at once.
            const auto* record = reinterpret_cast<const char*>(&walk.records[place_of(*e)]);
            __builtin_prefetch(record);
            __builtin_prefetch(record + kRecordSize - 1);
        }
        meet |= first.kinds;
    }
    walk.step_any = meet;
    return meet != 0;
}

// The length of the run by step `s` from the appointment `start`, on the day `day`; the
// first kKept places of its appointments after the first in `kept`.
uint32_t run_length(ExportWalk& walk, const Sought& start, uint32_t day, size_t s,
                    uint32_t* kept) noexcept {
    const FirstStep& first = walk.first_steps[s];
    if ((first.kinds & kind_of(start.hash)) == 0) return 1;
    Sought sought = start;
    sought.when = first.when;
    uint32_t at = day + first_step_days(start.when, s);
    const Entry* found = untaken(walk.records, first.first, first.last, sought);
    uint32_t count = 1;
    while (found != nullptr) {
        if (count <= kKept) kept[count - 1] = static_cast<uint32_t>(found - walk.index);
        ++count;
        if (!next_day_of_run(start.when, kSteps[s], count, sought.when, at)) break;
        found = untaken_on(walk, sought, at, found);
    }
    return count;
}

// Finds the longest run from the appointment `event`, on the day `day` at `when`, whose
// text has `hash`, by any step (daily first, then weekly, then yearly where runs are as
// long) and marks its appointments after the first taken; the event's count and step say
// what it found.
void take_longest_run(ExportWalk& walk, When when, uint32_t day, uint32_t hash,
                      Event& event) noexcept {
    const Sought start{when, hash, event.record};
    uint32_t kept[kStepCount][kKept];
    size_t best = kStepCount;
    for (size_t s = 0; s < kStepCount; ++s) {
        const uint32_t count = run_length(walk, start, day, s, kept[s]);
        if (count > event.count) {
            event.count = count;
            best = s;
        }
    }
    if (best == kStepCount) return;
    event.step = kSteps[best];
    Sought sought = start;
    uint32_t at = day;
    Entry* taken = nullptr;
    for (uint32_t n = 1; n < event.count; ++n) {
        next_day_of_run(when, event.step, n, sought.when, at);
        taken = n <= kKept ? walk.index + kept[best][n - 1] : untaken_on(walk, sought, at, taken);
        *taken |= kTaken;
    }
}

// Writes the events that begin among the entries [first, last), all of `when`: their
// occurrences counted in the order of their texts, then the events found and written in
// the order of the file. The entries are used up: each keeps its place below the
// occurrence (and the hash) of an appointment that no event has taken yet, or 0.
void write_date_and_slot(ExportWalk& walk, size_t first, size_t last, When when) noexcept {
    const AppointmentRecord* const records = walk.records;
    for (size_t k = first; k < last && k + kAhead < walk.entries; ++k) {
        const auto* record =
            reinterpret_cast<const char*>(&records[place_of(walk.index[k + kAhead])]);
        __builtin_prefetch(record);
        __builtin_prefetch(record + kRecordSize - 1);
    }
    Entry* const begin = walk.index + first;
    Entry* const end = walk.index + last;
    for (Entry* group = begin; group != end;) {
        Entry* const next = group_end(group, end);
        if (next - group > 1) order_by_text(records, group, next);
        group = next;
    }
    const bool hash_kept = last - first < kHashKept;
    uint32_t occurrence = 0;
    uint64_t group = 0;
    size_t place = 0;
    uint64_t kinds = 0; // of the texts of the entries not yet taken
    for (Entry* e = begin; e != end; ++e) {
        const Entry entry = *e;
        const bool equal = e != begin && group_of(entry) == group &&
                           text_at(records, entry) == text_of(records[place]);
        occurrence = equal ? occurrence + 1 : 1;
        group = group_of(entry);
        place = place_of(entry);
        const Entry kept = hash_kept ? Entry{occurrence} << 8 | (group & 0xFF) : occurrence;
        const bool taken = (entry & kTaken) != 0;
        kinds |= taken ? 0 : kind_of(static_cast<uint32_t>(group));
        *e = (taken ? 0 : kept << 32) | place;
    }
    sort_by_place(begin, end);
    walk.walked = last;
    // Mostly no step from here leads to a text of this date and slot, and then its events
    // are written without a search.
    bool runs = false;
    if (!walk.request.each) {
        if (when >> 5 != walk.date) {
            walk.date = when >> 5;
            walk.day = day_count(when);
            walk.year_on = days_to_next_year(when);
            if (walk.filled < walk.day + kReach) {
                if (walk.ringed) {
                    fill_ring(walk, walk.day + kFilledAhead);
                } else {
                    fill_marks(walk, walk.day + kFilledAhead);
                }
            }
            aim_rows(walk);
        }
        if (may_begin(walk, when, kinds)) {
            HashSet hashes{};
            for (const Entry* e = begin; e != end; ++e) {
                const auto kept = static_cast<uint32_t>(*e >> 32);
                if (kept == 0) continue;
                const uint32_t hash = hash_kept ? kept & 0xFF : text_hash(records[place_of(*e)]);
                hashes[hash >> 6] |= uint64_t{1} << (hash & 63);
            }
            runs = aim_first_steps(walk, when, walk.day, kinds, hashes);
        }
    }
    const uint32_t day = walk.day;
    for (Entry* e = begin; e != end; ++e) {
        const auto kept = static_cast<uint32_t>(*e >> 32);
        if (kept == 0) continue; // taken by an event of an earlier date
        Event event{&records[place_of(*e)], hash_kept ? kept >> 8 : kept, 1, Step::none};
        if (runs) {
            // Mostly no step leads to a text of this one's kind, though one of another kind.
            const uint32_t hash = hash_kept ? kept & 0xFF : text_hash(*event.record);
            if ((walk.step_any & kind_of(hash)) != 0)
                take_longest_run(walk, when, day, hash, event);
        }
        if (whole_range(walk.request.range) || meets(when, event, walk.request.range))
            put_event(walk.out, walk.lines, event);
    }
}

} // namespace

void write_ics(OutBlock& out, const AppointmentRecord* records, Entry* index, size_t entries,
               const MonthStarts& starts, const IcsRequest& request) noexcept {
    const auto emit = [&out](std::string_view piece) { put(out, piece); };
    const auto line = [&](std::string_view text) { fold_ics_line(text, emit); };
    line("BEGIN:VCALENDAR");
    line("VERSION:2.0");
    line("PRODID:-//Recurra//recurra-list " RECURRA_VERSION "//EN");
    line("CALSCALE:GREGORIAN");
    std::array<DaySpans, kRingDays> spans;
    std::array<DayKinds, kRingDays> kinds;
    std::array<uint32_t, kRingDays> ring_days;
    std::array<uint64_t, kRingDays> day_marks;
    const bool ringed = !request.each && entries >= kRinged;
    if (!request.each) ring_days.fill(UINT32_MAX);
    ExportWalk walk{out,   records, index,     entries,   starts, request, event_lines(request),
                    spans, kinds,   ring_days, day_marks, ringed};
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
