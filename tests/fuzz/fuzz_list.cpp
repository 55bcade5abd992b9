// recurra-list over an arbitrary calendar file, in process on the in-memory host. Input:
// one byte choosing the run (bit 0: --ics; bit 1: lines end with CR LF; bit 2: --each;
// bit 3: --from the date of the file's first listable record --to that of its last;
// bits 4 to 7: which of 16 sizes its reads are split to), then the calendar's bytes.
// Every record that holds an appointment is listed or named on standard error, which
// of them can be listed judged by the standard library's calendar; the listing is
// sorted by date and time, ties in the order of the file, and holds those of the range;
// every line of an export holds at most 75 octets, ends in CR LF and splits no
// character; the export's events, each expanded by its DTSTART and RRULE, give exactly
// the listing's appointments (none lost, none added, none twice), with --each one event
// for each and no RRULE, and within a range each event that has an appointment there,
// whole, as the export of the whole file writes it; no two events share a UID, and each
// UID names its event's start and text and the calendar's first appointment; the events
// are the runs that a plain greedy choice makes of the records; the status is 0 exactly
// when nothing was said on standard error; and the memory held was the records and an
// index entry for each, all given back.
#include "calendar/day_number.hpp"
#include "list/ics.hpp"
#include "list/listing.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "tests/harness/in_process.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

using namespace recurra;

namespace {

// The sizes a read is split to: whole reads, a byte, a few, about a record, and more.
constexpr std::array<uint16_t, 16> kReadSizes = {0,  1,  2,  3,  5,  7,  11, 16,
                                                 23, 30, 31, 32, 45, 62, 63, 64};

// Whether a record holds an appointment that can be listed: a date that exists and a
// slot of 1 to 26.
bool listable(const AppointmentRecord& r) {
    using namespace std::chrono;
    const year_month_day date{year{r.year_offset + 1900}, month{r.month}, day{r.day}};
    return holds_appointment(r) && date.ok() && r.slot >= 1 && r.slot <= 26;
}

// A date as the checks compare them: year, month, day.
using Date = std::tuple<int, int, int>;

Date date_of(const AppointmentRecord& r) { return {r.year_offset + 1900, r.month, r.day}; }

// The dates asked for, both ends included; none: every date.
struct Range {
    Date first, last;
};
bool in_range(const std::optional<Range>& range, const Date& date) {
    return !range || (range->first <= date && date <= range->last);
}

std::string iso_date(const Date& date) {
    char text[16];
    const auto [y, m, d] = date;
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
}

// `text` cut at each `separator`; the text must end with one.
std::vector<std::string_view> lines_of(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find(separator);
        FUZZ_CHECK(end != std::string_view::npos); // the last line ends too
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + separator.size());
    }
    return lines;
}

// Checks standard error: each line names a record that holds an appointment and cannot
// be listed, or the partial record the file ends with; and every such record is named.
void check_named(const std::vector<AppointmentRecord>& records, size_t partial,
                 const std::string& err, std::string_view line_break) {
    std::vector<bool> named(records.size(), false);
    bool partial_named = false;
    const std::string partial_line =
        "the file ends with " + std::to_string(partial) + " bytes of a partial record";
    for (const std::string_view line : lines_of(err, line_break)) {
        constexpr std::string_view kStart = "recurra-list: ";
        FUZZ_CHECK(line.starts_with(kStart));
        const std::string_view said = line.substr(kStart.size());
        if (said == partial_line && !partial_named) {
            partial_named = true;
            continue;
        }
        FUZZ_CHECK(said.starts_with("record "));
        size_t number = 0;
        size_t at = 7;
        for (; at < said.size() && at < 17 && said[at] >= '0' && said[at] <= '9'; ++at)
            number = number * 10 + static_cast<size_t>(said[at] - '0');
        FUZZ_CHECK(at < said.size() && said[at] == ':');
        FUZZ_CHECK(number >= 1 && number <= records.size());
        const AppointmentRecord& record = records[number - 1];
        FUZZ_CHECK(holds_appointment(record) && !listable(record));
        FUZZ_CHECK(!named[number - 1]); // named once
        named[number - 1] = true;
    }
    FUZZ_CHECK(partial_named == (partial != 0));
    for (size_t k = 0; k < records.size(); ++k)
        FUZZ_CHECK(named[k] == (holds_appointment(records[k]) && !listable(records[k])));
}

// The listing's lines of the listable records in `range`, by date and time, ties in the
// order of the file.
std::vector<std::string> listed_lines(const std::vector<AppointmentRecord>& records,
                                      const std::optional<Range>& range) {
    std::vector<size_t> places;
    for (size_t k = 0; k < records.size(); ++k)
        if (listable(records[k]) && in_range(range, date_of(records[k]))) places.push_back(k);
    const auto when = [&records](size_t k) {
        const AppointmentRecord& r = records[k];
        return std::tuple(r.year_offset, r.month, r.day, r.slot);
    };
    std::stable_sort(places.begin(), places.end(),
                     [&when](size_t a, size_t b) { return when(a) < when(b); });
    std::vector<std::string> lines;
    for (const size_t place : places) {
        char line[kLineSize];
        lines.emplace_back(line, format_line(records[place], line));
    }
    return lines;
}

// Checks the listing: a line for each listable record in the range, by date and time,
// ties in the order of the file.
void check_listing(const std::vector<AppointmentRecord>& records, const std::optional<Range>& range,
                   const std::string& out, std::string_view line_break) {
    const std::vector<std::string_view> lines = lines_of(out, line_break);
    for (size_t k = 1; k < lines.size(); ++k) {
        FUZZ_CHECK(lines[k].size() >= 16 && lines[k - 1].size() >= 16);
        FUZZ_CHECK(lines[k - 1].substr(0, 16) <= lines[k].substr(0, 16)); // "YYYY-MM-DD HH:MM"
    }
    const std::vector<std::string> want = listed_lines(records, range);
    FUZZ_CHECK(lines.size() == want.size());
    for (size_t k = 0; k < want.size(); ++k) FUZZ_CHECK(lines[k] == want[k]);
}

// The lines of an export unfolded, each checked: at most 75 octets, ending in CR LF, a
// continuation never starting inside a character.
std::vector<std::string> unfolded_lines(const std::string& out) {
    std::vector<std::string> unfolded;
    for (const std::string_view line : lines_of(out, "\r\n")) {
        FUZZ_CHECK(line.size() <= 75);
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
        if (line.starts_with(' ')) {
            FUZZ_CHECK(!unfolded.empty());
            FUZZ_CHECK(line.size() > 1 && (static_cast<unsigned char>(line[1]) & 0xC0) != 0x80);
            unfolded.back().append(line.substr(1));
        } else {
            unfolded.emplace_back(line);
        }
    }
    return unfolded;
}

// One VEVENT of an export: its lines, and the values of the properties the checks read.
struct Event {
    std::string lines; // unfolded, each behind a line feed
    std::string uid, start, rule, summary;
};

// The events of an export, which must be one calendar of VEVENTs, each with one UID,
// DTSTART and SUMMARY and at most one RRULE.
std::vector<Event> events_of(const std::string& out) {
    const std::vector<std::string> lines = unfolded_lines(out);
    FUZZ_CHECK(lines.size() >= 2 && lines.front() == "BEGIN:VCALENDAR" &&
               lines.back() == "END:VCALENDAR");
    std::vector<Event> events;
    bool inside = false;
    std::map<std::string, int> seen;
    for (size_t k = 1; k + 1 < lines.size(); ++k) {
        const std::string& line = lines[k];
        if (line == "BEGIN:VEVENT") {
            FUZZ_CHECK(!inside);
            inside = true;
            events.emplace_back();
            seen.clear();
            continue;
        }
        if (!inside) {
            FUZZ_CHECK(line.find("VEVENT") == std::string::npos);
            continue;
        }
        Event& event = events.back();
        event.lines += line + "\n";
        if (line == "END:VEVENT") {
            FUZZ_CHECK(seen["UID"] == 1 && seen["DTSTART"] == 1 && seen["SUMMARY"] == 1 &&
                       seen["RRULE"] <= 1);
            inside = false;
            continue;
        }
        const size_t colon = line.find(':');
        FUZZ_CHECK(colon != std::string::npos);
        const std::string name = line.substr(0, colon);
        const std::string value = line.substr(colon + 1);
        ++seen[name];
        if (name == "UID") event.uid = value;
        if (name == "DTSTART") event.start = value;
        if (name == "RRULE") event.rule = line;
        if (name == "SUMMARY") event.summary = value;
    }
    FUZZ_CHECK(!inside);
    return events;
}

// The value of at most 9 decimal digits; -1 when `text` is not that.
int digits_value(std::string_view text) {
    if (text.empty() || text.size() > 9) return -1;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A number as iCalendar and the UIDs write it: decimal, no leading zero; -1 when `text`
// is not one.
int decimal(std::string_view text) {
    return text.size() > 1 && text[0] == '0' ? -1 : digits_value(text);
}

// What an event's SUMMARY says: its text with iCalendar's escapes undone.
std::string unescaped(std::string_view summary) {
    std::string text;
    for (size_t k = 0; k < summary.size(); ++k) {
        if (summary[k] == '\\') {
            FUZZ_CHECK(k + 1 < summary.size());
            const char next = summary[++k];
            FUZZ_CHECK(next == '\\' || next == ';' || next == ',');
            text += next;
        } else {
            FUZZ_CHECK(summary[k] != ';' && summary[k] != ',');
            text += summary[k];
        }
    }
    return text;
}

// The occurrences of an event as listing lines, "YYYY-MM-DD HH:MM TEXT": its DTSTART,
// and with an RRULE the dates it repeats on as iCalendar reads it (a yearly rule on a
// date that a year lacks skips that year), at most `most` of them.
std::vector<std::string> occurrences(const Event& event, size_t most) {
    const std::string& start = event.start;
    FUZZ_CHECK(start.size() == 15 && start[8] == 'T' && start.substr(13) == "00");
    const int year = digits_value(start.substr(0, 4));
    const int month = digits_value(start.substr(4, 2));
    const int day = digits_value(start.substr(6, 2));
    const std::string time = start.substr(9, 2) + ":" + start.substr(11, 2);
    FUZZ_CHECK(year >= 1900 && year <= 2155 && month >= 1 && day >= 1);
    const auto y16 = static_cast<int16_t>(year);
    const auto m16 = static_cast<int16_t>(month);
    const auto d16 = static_cast<int16_t>(day);
    FUZZ_CHECK(is_valid_date(m16, d16, y16) != 0);
    const std::string text = " " + time + " " + unescaped(event.summary);
    const auto line_of = [&text](DayNumber number) {
        int16_t d = 0;
        int16_t m = 0;
        int16_t y = 0;
        day_number_to_date(number, d, m, y);
        return iso_date({y, m, d}) + text;
    };
    const DayNumber first = date_to_day_number(d16, m16, y16);
    if (event.rule.empty()) return {line_of(first)};

    // The rule's forms: a step, then COUNT.
    constexpr std::string_view kForms[] = {
        "RRULE:FREQ=DAILY;COUNT=", "RRULE:FREQ=WEEKLY;COUNT=", "RRULE:FREQ=YEARLY;COUNT=",
        "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;COUNT="};
    size_t form = std::size(kForms);
    for (size_t f = 0; f < std::size(kForms); ++f)
        if (event.rule.starts_with(kForms[f])) form = f;
    FUZZ_CHECK(form < std::size(kForms));
    const int count = decimal(std::string_view(event.rule).substr(kForms[form].size()));
    FUZZ_CHECK(count >= 2 && static_cast<size_t>(count) <= most); // a run of one is no run
    std::vector<std::string> lines;
    if (form == 0 || form == 1) {
        const int step = form == 0 ? 1 : 7;
        for (int k = 0; k < count; ++k) lines.push_back(line_of(first + step * k));
    } else if (form == 2) {
        for (int16_t y = y16; static_cast<int>(lines.size()) < count; ++y) {
            FUZZ_CHECK(y < y16 + 8 * count); // every eighth year at most lacks 29 February
            if (is_valid_date(m16, d16, y) != 0)
                lines.push_back(line_of(date_to_day_number(d16, m16, y)));
        }
    } else {
        FUZZ_CHECK(month == 2 && day == 29); // the form a run from 29 February takes
        for (int k = 0; k < count; ++k) {
            const auto y = static_cast<int16_t>(year + k);
            const auto last = static_cast<int16_t>(is_valid_date(2, 29, y) != 0 ? 29 : 28);
            lines.push_back(line_of(date_to_day_number(last, 2, y)));
        }
    }
    return lines;
}

// The date of an occurrence, from its listing line.
Date date_of_line(std::string_view line) {
    return {digits_value(line.substr(0, 4)), digits_value(line.substr(5, 2)),
            digits_value(line.substr(8, 2))};
}

std::string hex16(uint64_t value) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string text;
    for (int shift = 60; shift >= 0; shift -= 4) text += kHex[(value >> shift) & 0xF];
    return text;
}

// The calendar's part of the UIDs: FNV-1a of the first record that holds an appointment.
std::string calendar_hex(const std::vector<AppointmentRecord>& records) {
    uint64_t hash = 14695981039346656037u;
    for (const AppointmentRecord& record : records) {
        if (!holds_appointment(record)) continue;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
        for (size_t k = 0; k < sizeof record; ++k) hash = (hash ^ bytes[k]) * 1099511628211u;
        break;
    }
    return hex16(hash);
}

// Checks an event's UID, START-OCCURRENCE-TEXTHEX-CALENDAR@recurra-list: its start, a
// text whose SUMMARY is the event's, an occurrence among the listable records of that
// start and text, and the calendar's part. `equals` counts the listable records of
// each start and text.
void check_uid(const Event& event, const std::map<std::string, int>& equals,
               const std::string& calendar) {
    const std::string tail = "-" + calendar + "@recurra-list";
    FUZZ_CHECK(event.uid.ends_with(tail));
    const std::string_view uid =
        std::string_view(event.uid).substr(0, event.uid.size() - tail.size());
    FUZZ_CHECK(uid.starts_with(event.start + "-"));
    const std::string_view rest = uid.substr(event.start.size() + 1);
    const size_t dash = rest.find('-');
    FUZZ_CHECK(dash != std::string_view::npos);
    const int occurrence = decimal(rest.substr(0, dash));
    const std::string_view hex = rest.substr(dash + 1);
    FUZZ_CHECK(hex.size() % 2 == 0 && hex.size() <= 2 * kTextSize);
    std::string bytes;
    for (size_t k = 0; k < hex.size(); k += 2) {
        const auto nibble = [](char c) {
            FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
            return c <= '9' ? c - '0' : c - 'A' + 10;
        };
        bytes += static_cast<char>(nibble(hex[k]) * 16 + nibble(hex[k + 1]));
    }
    char text[kTextUtf8Size + 1];
    const size_t text_size = decode_text(bytes, text);
    char summary[2 * kTextUtf8Size];
    FUZZ_CHECK(std::string_view(summary, escape_ics_text({text, text_size}, summary)) ==
               event.summary);
    const auto found = equals.find(event.start + "|" + bytes);
    FUZZ_CHECK(found != equals.end());
    FUZZ_CHECK(occurrence >= 1 && occurrence <= found->second);
}

// Whether an event has an occurrence in `range`.
bool meets(const Event& event, const std::optional<Range>& range, size_t most) {
    for (const std::string& line : occurrences(event, most))
        if (in_range(range, date_of_line(line))) return true;
    return false;
}

// The events that the listable records make, as the lines of each that name it,
// "UID DTSTART RRULE SUMMARY" (the RRULE empty for none), sorted: in each group of one
// slot and text, from the earliest appointment not yet in an event (by date, then place
// in the file), the longest run by one day, one week or one year (the same month and
// day, 28 February for 29 February in a year without one; daily first, then weekly,
// where runs are as long), its appointments the earliest in the file of their dates not
// yet taken, or that appointment alone; with `each`, every appointment alone. Only those
// with an appointment in `range`.
std::vector<std::string> chosen_events(const std::vector<AppointmentRecord>& records,
                                       const std::optional<Range>& range, bool each,
                                       const std::string& calendar) {
    using namespace std::chrono;
    struct Item {
        sys_days day;
        size_t place;
        int occurrence;
        bool taken;
    };
    std::map<std::pair<int, std::string>, std::vector<Item>> groups;
    for (size_t k = 0; k < records.size(); ++k) {
        const AppointmentRecord& r = records[k];
        if (!listable(r)) continue;
        const sys_days day{year{r.year_offset + 1900} / month{r.month} / std::chrono::day{r.day}};
        groups[{r.slot, std::string(text_bytes(r))}].push_back({day, k, 0, false});
    }
    const auto nth = [](sys_days start, int step, int n) {
        if (step != 365) return start + days{step * n};
        const year_month_day date{start};
        const year_month_day same{date.year() + years{n}, date.month(), date.day()};
        const year_month_day fallen{same.year(), same.month(), std::chrono::day{28}};
        return sys_days{same.ok() ? same : fallen};
    };
    std::vector<std::string> events;
    for (auto& group : groups) {
        const std::string& bytes = group.first.second;
        std::vector<Item>& items = group.second; // named: clang 14 captures no structured binding
        std::stable_sort(items.begin(), items.end(),
                         [](const Item& a, const Item& b) { return a.day < b.day; });
        for (size_t k = 0; k < items.size(); ++k)
            items[k].occurrence =
                k > 0 && items[k - 1].day == items[k].day ? items[k - 1].occurrence + 1 : 1;
        const auto untaken_on = [&items](sys_days day) -> Item* {
            for (Item& item : items)
                if (item.day == day && !item.taken) return &item;
            return nullptr;
        };
        for (Item& first : items) {
            if (first.taken) continue;
            first.taken = true;
            int best = 1;
            int best_step = 0;
            for (const int step : {1, 7, 365}) {
                if (each) break;
                int count = 1;
                while (untaken_on(nth(first.day, step, count)) != nullptr) ++count;
                if (count > best) {
                    best = count;
                    best_step = step;
                }
            }
            bool met = false;
            for (int n = 0; n < best; ++n) {
                const sys_days day = nth(first.day, best_step, n);
                if (n > 0) untaken_on(day)->taken = true;
                const year_month_day date{day};
                met = met || in_range(range, {int{date.year()}, unsigned{date.month()},
                                              unsigned{date.day()}});
            }
            if (!met) continue;
            const AppointmentRecord& r = records[first.place];
            const year_month_day date{first.day};
            char start[32];
            std::snprintf(start, sizeof start, "%04d%02u%02uT%02d%s00", int{date.year()},
                          unsigned{date.month()}, unsigned{date.day()}, 8 + (r.slot - 1) / 2,
                          r.slot % 2 == 0 ? "30" : "00");
            std::string rule;
            if (best_step != 0) {
                const bool leap_day =
                    date.month() == February && date.day() == std::chrono::day{29};
                rule = best_step == 1   ? "RRULE:FREQ=DAILY;COUNT="
                       : best_step == 7 ? "RRULE:FREQ=WEEKLY;COUNT="
                       : leap_day       ? "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;COUNT="
                                        : "RRULE:FREQ=YEARLY;COUNT=";
                rule += std::to_string(best);
            }
            std::string hex;
            for (const char c : bytes) {
                constexpr std::string_view kHex = "0123456789ABCDEF";
                hex += kHex[static_cast<unsigned char>(c) >> 4];
                hex += kHex[static_cast<unsigned char>(c) & 0xF];
            }
            char text[kTextUtf8Size + 1];
            const size_t text_size = decode_text(bytes, text);
            char summary[2 * kTextUtf8Size];
            const size_t summary_size = escape_ics_text({text, text_size}, summary);
            events.push_back(std::string(start) + "-" + std::to_string(first.occurrence) + "-" +
                             hex + "-" + calendar + "@recurra-list " + start + " " + rule + " " +
                             std::string(summary, summary_size));
        }
    }
    std::sort(events.begin(), events.end());
    return events;
}

// Checks an export against the listable records: lines, events, UIDs, and the exact
// match of the events' occurrences with the listing's appointments in the range; and
// the events themselves, those the records make.
void check_export(const std::vector<AppointmentRecord>& records, const std::optional<Range>& range,
                  bool each, const std::string& out) {
    const std::vector<Event> events = events_of(out);
    std::map<std::string, int> equals;
    for (const AppointmentRecord& record : records) {
        if (!listable(record)) continue;
        char when[15];
        format_ics_start(record, when);
        ++equals[std::string(when, sizeof when) + "|" + std::string(text_bytes(record))];
    }
    const std::string calendar = calendar_hex(records);
    std::set<std::string> uids;
    std::vector<std::string> got;
    std::vector<std::string> made;
    for (const Event& event : events) {
        made.push_back(event.uid + " " + event.start + " " + event.rule + " " + event.summary);
        FUZZ_CHECK(!each || event.rule.empty());
        check_uid(event, equals, calendar);
        FUZZ_CHECK(uids.insert(event.uid).second); // no UID twice
        bool met = false;
        for (std::string& line : occurrences(event, records.size())) {
            if (!in_range(range, date_of_line(line))) continue;
            met = true;
            got.push_back(std::move(line));
        }
        FUZZ_CHECK(met); // an event without an appointment in the range is left out
    }
    std::vector<std::string> want = listed_lines(records, range);
    if (each) FUZZ_CHECK(events.size() == want.size());
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    FUZZ_CHECK(got == want);
    std::sort(made.begin(), made.end());
    FUZZ_CHECK(made == chosen_events(records, range, each, calendar));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool ics = (data[0] & 0x01) != 0;
    const bool each = (data[0] & 0x04) != 0;
    const bool ranged = (data[0] & 0x08) != 0;
    test::MemoryHost host;
    if ((data[0] & 0x02) != 0) host.line_break = std::string("\r\n");
    host.read_most = kReadSizes[data[0] >> 4];
    host.calendar.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<AppointmentRecord> records(host.calendar.size() / kRecordSize);
    if (!records.empty())
        std::memcpy(records.data(), host.calendar.data(), records.size() * kRecordSize);

    // The range: from the first listable record's date to the last one's, in the order of
    // the file, which may hold no date at all.
    std::optional<Range> range;
    std::vector<std::string> range_args;
    if (ranged) {
        std::vector<Date> dates;
        for (const AppointmentRecord& record : records)
            if (listable(record)) dates.push_back(date_of(record));
        if (!dates.empty()) {
            range = Range{dates.front(), dates.back()};
            range_args = {"--from", iso_date(range->first), "--to=" + iso_date(range->last)};
        }
    }
    const auto command = [&](bool export_it, bool with_range) {
        std::vector<std::string> args;
        if (export_it) args.emplace_back("--ics");
        if (each) args.emplace_back("--each"); // which a listing ignores
        if (with_range) args.insert(args.end(), range_args.begin(), range_args.end());
        args.emplace_back("calendar");
        return args;
    };

    const test::ListerRun run = test::run_lister(host, command(ics, true));
    // It held the records and an index entry for each, and gave them back.
    FUZZ_CHECK(test::memory_host().block_bytes == 0);
    FUZZ_CHECK(static_cast<size_t>(test::memory_host().block_peak) <=
               (records.size() + 1) * kRecordSize + std::max<size_t>(records.size(), 1) * 8);
    FUZZ_CHECK(run.status == 0 || run.status == 1);
    FUZZ_CHECK((run.status == 0) == run.err.empty());
    check_named(records, host.calendar.size() % kRecordSize, run.err, host.line_break);
    if (!ics) {
        check_listing(records, range, run.out, host.line_break);
        return 0;
    }
    check_export(records, range, each, run.out);
    // The listing of the same twin says the same on standard error, and lists the
    // appointments that the export gave.
    const test::ListerRun listing = test::run_lister(host, command(false, true));
    FUZZ_CHECK(listing.status == run.status && listing.err == run.err);
    check_listing(records, range, listing.out, host.line_break);
    if (range) {
        // The export of a range: the events of the whole file's export that have an
        // appointment in the range, each whole, in the same order.
        const test::ListerRun whole = test::run_lister(host, command(true, false));
        FUZZ_CHECK(whole.status == run.status && whole.err == run.err);
        check_export(records, std::nullopt, each, whole.out);
        std::vector<std::string> want;
        for (const Event& event : events_of(whole.out))
            if (meets(event, range, records.size())) want.push_back(event.lines);
        std::vector<std::string> got;
        for (const Event& event : events_of(run.out)) got.push_back(event.lines);
        FUZZ_CHECK(got == want);
    }
    return 0;
}
