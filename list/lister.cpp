#include "list/lister.hpp"

#include "calfile/record.hpp"
#include "host/host.hpp"
#include "list/listing.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

namespace recurra {

namespace {

constexpr std::string_view kUsageLine = "Usage: recurra-list [--ics] CALENDAR-FILE";

// Output gathered in a block and written out when full and at the end.
struct Sink {
    bool to_error;
    std::span<char> bytes;
    size_t used = 0;
};

// The blocks of standard output and standard error, and their sinks.
std::array<char, 65536> output_block;
std::array<char, 512> error_block;
Sink output{false, output_block};
Sink errors{true, error_block};

void flush(Sink& sink) noexcept {
    if (sink.used == 0) return;
    if (sink.to_error) {
        host_error_write(sink.bytes.data(), sink.used);
    } else {
        host_console_write(sink.bytes.data(), sink.used);
    }
    sink.used = 0;
}

void put(Sink& sink, std::string_view text) noexcept {
    while (!text.empty()) {
        if (sink.used == sink.bytes.size()) flush(sink);
        const size_t n = std::min(text.size(), sink.bytes.size() - sink.used);
        std::memcpy(sink.bytes.data() + sink.used, text.data(), n);
        sink.used += n;
        text.remove_prefix(n);
    }
}

void put(Sink& sink, int64_t number) noexcept {
    std::array<char, 24> digits{};
    size_t at = digits.size();
    const bool negative = number < 0;
    auto rest = static_cast<uint64_t>(negative ? -(number + 1) : number) + (negative ? 1u : 0u);
    do {
        digits[--at] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative) digits[--at] = '-';
    put(sink, std::string_view(digits.data() + at, digits.size() - at));
}

// A name from the command line as it is shown in a message: a control byte as "?", so
// that a message never drives the terminal.
struct ShownName {
    const char* name;
};
void put(Sink& sink, ShownName shown) noexcept {
    for (const char* c = shown.name; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        const char one = (byte < 0x20 || byte == 0x7F) ? '?' : *c;
        put(sink, std::string_view(&one, 1));
    }
}

// A month or a day of a date as "-03"; a byte past 99 in full, "-255".
struct TwoDigits {
    uint8_t value;
};
void put(Sink& sink, TwoDigits number) noexcept {
    put(sink, number.value < 10 ? "-0" : "-");
    put(sink, int64_t{number.value});
}

// One line on standard error, behind the program's name.
template <typename... Parts> void complain(const Parts&... parts) noexcept {
    put(errors, "recurra-list: ");
    (put(errors, parts), ...);
    put(errors, host_line_break());
    flush(errors);
}

void say_usage() noexcept {
    put(errors, kUsageLine);
    put(errors, host_line_break());
    flush(errors);
}

void say_help(Sink& out) noexcept {
    const std::string_view lines[] = {
        kUsageLine,
        "Lists the appointments of a Sidekick calendar file, sorted by date and time, one",
        "a line: YYYY-MM-DD HH:MM TEXT, the text decoded from code page 437 to UTF-8.",
        "",
        "  --ics      write them as iCalendar (RFC 5545) instead",
        "  --help     show this help and exit",
        "  --version  show the version and exit",
        "",
        "A record that cannot be listed is named on standard error. Exit status: 0 when",
        "every appointment was listed, 1 when one was not or the file cannot be read,",
        "2 for a wrong command line.",
    };
    for (const std::string_view line : lines) {
        put(out, line);
        put(out, host_line_break());
    }
}

// The command line as the lister reads it.
struct Request {
    enum class Action : uint8_t { list, ics, help, version, usage } action = Action::usage;
    const char* name = nullptr;
};

// GNU's way: --help or --version anywhere wins; "--" ends the options; one file name.
Request read_command_line(int argc, const char* const* argv) noexcept {
    Request request;
    bool ics = false;
    bool options = true;
    bool wrong = false;
    for (int k = 1; k < argc; ++k) {
        const std::string_view word = argv[k];
        if (options && word == "--help") return {Request::Action::help, nullptr};
        if (options && word == "--version") return {Request::Action::version, nullptr};
        if (options && word == "--") {
            options = false;
        } else if (options && word == "--ics") {
            ics = true;
        } else if (options && word.size() > 1 && word[0] == '-') {
            wrong = true;
        } else if (request.name != nullptr) {
            wrong = true;
        } else {
            request.name = argv[k];
        }
    }
    if (wrong || request.name == nullptr) return {Request::Action::usage, nullptr};
    request.action = ics ? Request::Action::ics : Request::Action::list;
    return request;
}

// A block of `count` plain values from the C heap: operator new would bring the
// run time's exception handling into a program that never throws.
struct FreeBlock {
    void operator()(void* block) const noexcept { std::free(block); }
};
template <typename T> using Block = std::unique_ptr<T[], FreeBlock>;
template <typename T> Block<T> allocate(size_t count) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    return Block<T>(static_cast<T*>(std::malloc(count == 0 ? 1 : count * sizeof(T))));
}

// The records of the file, read whole, and what is known of it.
struct Calendar {
    Block<AppointmentRecord> records;
    size_t count = 0;
    int64_t partial = 0;  // bytes of a partial last record
    int64_t modified = 0; // seconds since 1970, UTC
};

// The largest read that is a whole number of records and fits one host_read.
constexpr uint16_t kBlock = (UINT16_MAX / kRecordSize) * kRecordSize;

// Reads the named file into `calendar`; false after saying why it could not.
bool read_calendar(const char* name, Calendar& calendar) noexcept {
    FileHandle file = -1;
    if (const DosErrorCode code = host_open_to_read(name, file); code != 0) {
        complain("cannot open ", ShownName{name}, ": DOS error code ", int64_t{code});
        return false;
    }
    int64_t length = 0;
    if (const DosErrorCode code = host_file_facts(file, length, calendar.modified); code != 0) {
        complain("cannot read ", ShownName{name}, ": DOS error code ", int64_t{code});
        return false;
    }
    const auto count = static_cast<uint64_t>(length / kRecordSize);
    if (count > UINT32_MAX) {
        complain(ShownName{name}, " holds more records than can be listed");
        return false;
    }
    calendar.records = allocate<AppointmentRecord>(count);
    if (calendar.records == nullptr) {
        complain("not enough memory for the ", static_cast<int64_t>(count), " records of ",
                 ShownName{name});
        return false;
    }
    auto* bytes = reinterpret_cast<char*>(calendar.records.get());
    const int64_t wanted = static_cast<int64_t>(count) * kRecordSize;
    int64_t done = 0;
    while (done < wanted) {
        const auto ask = static_cast<uint16_t>(std::min<int64_t>(kBlock, wanted - done));
        uint16_t got = 0;
        if (const DosErrorCode code = host_read(file, bytes + done, ask, got); code != 0) {
            complain("error reading ", ShownName{name}, ": DOS error code ", int64_t{code});
            return false;
        }
        if (got == 0) break; // the file was cut while it was read
        done += got;
    }
    uint16_t got = 0;
    std::array<char, kRecordSize> tail{};
    // What lies past the whole records: the partial one, or a file grown meanwhile.
    if (done == wanted && length % kRecordSize != 0 &&
        host_read(file, tail.data(), static_cast<uint16_t>(length % kRecordSize), got) == 0)
        done += got;
    calendar.count = static_cast<size_t>(done / kRecordSize);
    calendar.partial = done % kRecordSize;
    return true;
}

// An index entry: the record's date and slot above its place in the file, so that
// entries sort by date, then time, then place.
using Entry = uint64_t;

constexpr Entry entry_of(const AppointmentRecord& record, size_t place) noexcept {
    return (Entry{record.year_offset} << 56) | (Entry{record.month} << 48) |
           (Entry{record.day} << 40) | (Entry{record.slot} << 32) | static_cast<uint32_t>(place);
}

constexpr size_t place_of(Entry entry) noexcept { return static_cast<uint32_t>(entry); }
constexpr uint32_t when_of(Entry entry) noexcept { return static_cast<uint32_t>(entry >> 32); }

// The months that a listable record can name, each year's twelve in order: the first
// step of the sort puts each entry among those of its month.
constexpr size_t kMonths = 256 * 12;
constexpr size_t month_of(const AppointmentRecord& record) noexcept {
    return size_t{record.year_offset} * 12 + record.month - 1u;
}

// Where each month's entries begin in the index, and behind the last its end.
using MonthStarts = std::array<uint32_t, kMonths + 1>;

// Names each record that holds an appointment but cannot be listed, and a partial last
// record; gives the index of the others and `all_listed` whether that is all. The
// entries are in the order of their months, and within a month in the order of the
// file; `starts` gets where each month's begin.
Block<Entry> index_calendar(const Calendar& calendar, size_t& entries, bool& all_listed,
                            MonthStarts& starts) noexcept {
    entries = 0;
    all_listed = true;
    starts.fill(0);
    for (size_t k = 0; k < calendar.count; ++k) {
        const AppointmentRecord& record = calendar.records[k];
        if (!holds_appointment(record)) continue;
        const Fault fault = fault_of(record);
        if (fault == Fault::none) {
            ++entries;
            ++starts[month_of(record) + 1];
            continue;
        }
        all_listed = false;
        const auto number = static_cast<int64_t>(k + 1);
        if (fault == Fault::date) {
            complain("record ", number, ": no such date ", int64_t{record.year_offset + 1900},
                     TwoDigits{record.month}, TwoDigits{record.day});
        } else {
            complain("record ", number, ": no such time slot ", int64_t{record.slot},
                     " (the slots are 1 to 26)");
        }
    }
    if (calendar.partial != 0) {
        all_listed = false;
        complain("the file ends with ", calendar.partial, " bytes of a partial record");
    }
    Block<Entry> index = allocate<Entry>(entries);
    if (index == nullptr) {
        complain("not enough memory for the index of ", static_cast<int64_t>(entries),
                 " appointments");
        entries = 0;
        all_listed = false;
        starts.fill(0);
        return index;
    }
    for (size_t m = 0; m < kMonths; ++m) starts[m + 1] += starts[m];
    // Each month's next free place; it ends as the start of the month after.
    MonthStarts next = starts;
    for (size_t k = 0; k < calendar.count; ++k) {
        const AppointmentRecord& record = calendar.records[k];
        if (holds_appointment(record) && fault_of(record) == Fault::none)
            index[next[month_of(record)]++] = entry_of(record, k);
    }
    return index;
}

// Sorts a short run of entries in place by insertion.
void insertion_sort(Entry* first, Entry* last) noexcept {
    for (Entry* e = first + (first != last); e < last; ++e) {
        const Entry entry = *e;
        Entry* at = e;
        for (; at != first && *(at - 1) > entry; --at) *at = *(at - 1);
        *at = entry;
    }
}

// Sorts the entries of one month in place: by day into 32 buckets, each entry swapped
// into its bucket (no second index), then each day's few entries by time and place.
void sort_month(Entry* first, Entry* last) noexcept {
    if (last - first < 32) {
        insertion_sort(first, last);
        return;
    }
    const auto day_of = [](Entry entry) { return static_cast<size_t>(entry >> 40) & 0x1F; };
    std::array<uint32_t, 33> start{};
    for (const Entry* e = first; e != last; ++e) ++start[day_of(*e) + 1];
    std::array<uint32_t, 32> next{};
    for (size_t d = 0; d < 32; ++d) {
        start[d + 1] += start[d];
        next[d] = start[d];
    }
    for (size_t d = 0; d < 32; ++d) {
        while (next[d] < start[d + 1]) {
            Entry moving = first[next[d]];
            for (size_t home = day_of(moving); home != d; home = day_of(moving))
                std::swap(moving, first[next[home]++]);
            first[next[d]++] = moving;
        }
    }
    for (size_t d = 0; d < 32; ++d) {
        Entry* day_first = first + start[d];
        Entry* day_last = first + start[d + 1];
        if (day_last - day_first < 32) {
            insertion_sort(day_first, day_last);
        } else {
            std::sort(day_first, day_last); // many on one day: a cost in comparisons only
        }
    }
}

// Sorts the index by date, then time, then place, month by month.
void sort_index(Entry* index, const MonthStarts& starts) noexcept {
    for (size_t m = 0; m < kMonths; ++m) sort_month(index + starts[m], index + starts[m + 1]);
}

void write_listing(const Calendar& calendar, Entry* index, size_t entries,
                   const MonthStarts& starts) noexcept {
    sort_index(index, starts);
    Sink& out = output;
    const std::string_view line_break = host_line_break();
    for (size_t k = 0; k < entries; ++k) {
        // The records are met in the order of the index, far apart in memory.
        if (k + 16 < entries) __builtin_prefetch(&calendar.records[place_of(index[k + 16])]);
        if (out.bytes.size() - out.used < kLineSize + line_break.size()) flush(out);
        char* line = out.bytes.data() + out.used;
        const size_t size = format_line(calendar.records[place_of(index[k])], line);
        std::memcpy(line + size, line_break.data(), line_break.size());
        out.used += size + line_break.size();
    }
    flush(out);
}

// The UID of an event: its date and time, which of the appointments with that date,
// time and text it is in the file (from 1), and the text's bytes in hex. So it stays
// the same when the file is exported again, renamed, moved or appended to, and no two
// share one: each part has a fixed form, and together they name the appointment.
size_t format_uid(const AppointmentRecord& record, int64_t occurrence, char* out) noexcept {
    format_ics_start(record, out);
    size_t used = 15;
    out[used++] = '-';
    char number[24];
    size_t digits = 0;
    for (int64_t rest = occurrence; rest != 0 || digits == 0; rest /= 10)
        number[digits++] = static_cast<char>('0' + rest % 10);
    while (digits > 0) out[used++] = number[--digits];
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

void write_ics(const Calendar& calendar, Entry* index, size_t entries) noexcept {
    const AppointmentRecord* records = calendar.records.get();
    // Appointments of the same date, time and text lie together, in file order, so that
    // each one's occurrence is counted among its neighbours.
    std::sort(index, index + entries, [records](Entry a, Entry b) {
        if (when_of(a) != when_of(b)) return when_of(a) < when_of(b);
        const int text_order =
            text_bytes(records[place_of(a)]).compare(text_bytes(records[place_of(b)]));
        if (text_order != 0) return text_order < 0;
        return place_of(a) < place_of(b);
    });
    const auto emit = [](std::string_view piece) { put(output, piece); };
    const auto line = [&](std::string_view text) { fold_ics_line(text, emit); };
    line("BEGIN:VCALENDAR");
    line("VERSION:2.0");
    line("PRODID:-//Recurra//recurra-list " RECURRA_VERSION "//EN");
    line("CALSCALE:GREGORIAN");
    char stamp[8 + 16] = "DTSTAMP:";
    format_ics_utc(calendar.modified, stamp + 8);
    int64_t occurrence = 0;
    for (size_t k = 0; k < entries; ++k) {
        const AppointmentRecord& record = records[place_of(index[k])];
        const bool same = k > 0 && when_of(index[k]) == when_of(index[k - 1]) &&
                          text_bytes(record) == text_bytes(records[place_of(index[k - 1])]);
        occurrence = same ? occurrence + 1 : 1;
        line("BEGIN:VEVENT");
        char uid[4 + 15 + 22 + 2 * kTextSize + 16] = "UID:";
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
    flush(output);
}

} // namespace

int run_lister(int argc, const char* const* argv) noexcept {
    const Request request = read_command_line(argc, argv);
    if (request.action == Request::Action::usage) {
        say_usage();
        return kUsage;
    }
    if (request.action == Request::Action::help || request.action == Request::Action::version) {
        Sink& out = output;
        if (request.action == Request::Action::help) {
            say_help(out);
        } else {
            put(out, "recurra-list " RECURRA_VERSION);
            put(out, host_line_break());
        }
        flush(out);
        return kListed;
    }
    Calendar calendar;
    if (!read_calendar(request.name, calendar)) return kNotAllListed;
    size_t entries = 0;
    bool all_listed = true;
    static MonthStarts starts{};
    const Block<Entry> index = index_calendar(calendar, entries, all_listed, starts);
    if (request.action == Request::Action::ics) {
        write_ics(calendar, index.get(), entries);
    } else {
        write_listing(calendar, index.get(), entries, starts);
    }
    return all_listed ? kListed : kNotAllListed;
}

} // namespace recurra
