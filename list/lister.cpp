#include "list/lister.hpp"

#include "calendar/day_number.hpp"
#include "calfile/calendar_file.hpp"
#include "list/ics.hpp"
#include "list/index.hpp"
#include "list/listing.hpp"
#include "out/output.hpp"

#include <array>
#include <iterator>
#include <string_view>

namespace recurra {

namespace {

constexpr std::string_view kUsageLine =
    "Usage: recurra-list [--ics [--each] [--calendar NAME]] [--from DATE] [--to DATE] FILE";

// The two streams of a run: the listing or the export, written out when full, and
// the messages, each written out whole as it ends.
struct Streams {
    OutBlock& out;
    OutBlock& errors;
};

// A name from the command line as a message shows it: every byte that is not part of a
// printable UTF-8 character as "?", so that a message never drives the terminal.
struct Name {
    std::string_view bytes;
};

// A month or a day of a date as "-03"; a byte past 99 in full, "-255".
struct TwoDigits {
    uint8_t value;
};

// The host's own words for a failure.
struct Reason {
    HostError error;
};

void put_part(OutBlock& block, std::string_view text) noexcept { put(block, text); }
void put_part(OutBlock& block, int64_t number) noexcept { put_decimal(block, number); }
void put_part(OutBlock& block, Name name) noexcept { put_shown(block, name.bytes, printable_utf8); }
void put_part(OutBlock& block, TwoDigits number) noexcept {
    put(block, number.value < 10 ? "-0" : "-");
    put_decimal(block, number.value);
}
void put_part(OutBlock& block, Reason reason) noexcept {
    char words[256];
    put(block, {words, host_error_words(reason.error, words, sizeof words)});
}

// One line on standard error, behind the program's name. A failure to write it is
// dropped: standard error is where it would be told.
template <typename... Parts> void complain(OutBlock& errors, const Parts&... parts) noexcept {
    put(errors, "recurra-list: ");
    (put_part(errors, parts), ...);
    put_line_break(errors);
    drain(errors);
}

void say_help(OutBlock& out, const HelpTerms& terms) noexcept {
    const std::string_view lines[] = {
        kUsageLine,
        "Lists the appointments of a Sidekick calendar file, sorted by date and time, one",
        "a line: YYYY-MM-DD HH:MM TEXT, the text decoded from code page 437 to UTF-8.",
        "",
        "  --ics            write them as iCalendar (RFC 5545) instead: each run of copies",
        "                   (the same time and text a day, a week or a year apart) as one",
        "                   event that repeats; import this into a calendar program",
        "  --each           with --ics, one event for each appointment: for a program that",
        "                   cannot read repeating events, or to edit each copy on its own",
        "  --calendar NAME  with --ics, NAME in every UID in place of the calendar's first",
        "                   appointment: for two calendars that begin alike",
        "  --from DATE      only the appointments on DATE (YYYY-MM-DD) or later; with --ics",
        "                   each event that has one, whole",
        "  --to DATE        only the appointments on DATE or earlier",
        "  --help           show this help and exit",
        "  --version        show the version and exit",
        "",
        "A record that cannot be listed is named on standard error. Exit status: 0 when",
        "every appointment was listed, 1 when one was not, the file cannot be read whole",
        "or the output cannot be written, 2 for a wrong command line.",
    };
    for (const std::string_view line : lines) {
        put(out, line);
        put_line_break(out);
    }
    put(out, "The manual: ");
    put(out, terms.lister_manual);
    put_line_break(out);
}

// The command line as the lister reads it, and what is wrong with it, if anything.
struct Request {
    enum class Action : uint8_t { list, ics, help, version, wrong } action = Action::list;
    enum class Wrong : uint8_t {
        none,
        unrecognized,
        invalid,
        missing,
        extra,
        no_argument,
        bad_date
    } wrong = Wrong::none;
    std::string_view word; // the file's name, or the word that is wrong
    bool each = false;
    std::string_view calendar; // the name in every UID; empty: the first appointment's
    DateRange range{};
};

// Reads a date written YYYY-MM-DD, of the years 1 to 9999, into `key`; false when it is
// not one.
bool read_date(std::string_view text, DateKey& key) noexcept {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    int32_t fields[3] = {0, 0, 0};
    const size_t starts[3] = {0, 5, 8};
    const size_t widths[3] = {4, 2, 2};
    for (size_t f = 0; f < 3; ++f) {
        for (size_t k = starts[f]; k < starts[f] + widths[f]; ++k) {
            if (text[k] < '0' || text[k] > '9') return false;
            fields[f] = fields[f] * 10 + (text[k] - '0');
        }
    }
    const auto year = static_cast<int16_t>(fields[0]);
    if (year < 1 ||
        is_valid_date(static_cast<int16_t>(fields[1]), static_cast<int16_t>(fields[2]), year) == 0)
        return false;
    key = date_key(fields[0], fields[1], fields[2]);
    return true;
}

// A wrong command line: what is wrong, and the word it is about.
Request wrong_with(Request::Wrong wrong, std::string_view word) noexcept {
    Request request;
    request.action = Request::Action::wrong;
    request.wrong = wrong;
    request.word = word;
    return request;
}

// The options that take a value, as "--from DATE" or "--from=DATE".
constexpr std::string_view kValued[] = {"--from", "--to", "--calendar"};

// GNU's way: options anywhere until "--", which ends them; one file name. A wrong word
// wins over --help and --version, which win over the rest, the first of them counting.
// "/?", where the host's users ask so, stands for --help as the one argument only.
Request read_command_line(int argc, const char* const* argv, const HelpTerms& terms) noexcept {
    Request request;
    if (argc == 2 && terms.slash_question && std::string_view(argv[1]) == "/?") {
        request.action = Request::Action::help;
        return request;
    }
    Request::Action asked = Request::Action::list;
    bool options = true;
    bool named = false;
    for (int k = 1; k < argc; ++k) {
        const std::string_view word = argv[k];
        const bool option = options && word.size() > 1 && word[0] == '-';
        std::string_view valued;
        for (const std::string_view name : kValued) {
            if (option && (word == name ||
                           (word.size() > name.size() && word.compare(0, name.size(), name) == 0 &&
                            word[name.size()] == '=')))
                valued = name;
        }
        if (!valued.empty()) {
            std::string_view value;
            if (word.size() > valued.size()) {
                value = word;
                value.remove_prefix(valued.size() + 1);
            } else if (k + 1 < argc) {
                value = argv[++k];
            } else {
                return wrong_with(Request::Wrong::no_argument, valued);
            }
            if (valued == "--calendar") {
                request.calendar = value;
                continue;
            }
            DateKey key = 0;
            if (!read_date(value, key)) return wrong_with(Request::Wrong::bad_date, value);
            (valued == "--from" ? request.range.first : request.range.last) = key;
        } else if (option && word == "--") {
            options = false;
        } else if (option && word == "--each") {
            request.each = true;
        } else if (option && (word == "--help" || word == "--version")) {
            if (asked != Request::Action::help && asked != Request::Action::version)
                asked = word == "--help" ? Request::Action::help : Request::Action::version;
        } else if (option && word == "--ics") {
            if (asked == Request::Action::list) asked = Request::Action::ics;
        } else if (option) {
            const bool long_option = word[1] == '-';
            return wrong_with(long_option ? Request::Wrong::unrecognized : Request::Wrong::invalid,
                              long_option ? word : std::string_view(word.data() + 1, 1));
        } else if (named) {
            return wrong_with(Request::Wrong::extra, word);
        } else {
            request.word = word;
            named = true;
        }
    }
    request.action = asked;
    if (!named && (asked == Request::Action::list || asked == Request::Action::ics))
        return wrong_with(Request::Wrong::missing, {});
    return request;
}

// What is wrong with a command line, around the word it is about; in the order of
// Request::Wrong.
struct Complaint {
    std::string_view before;
    std::string_view after;
    bool names_the_word;
};
constexpr Complaint kComplaints[] = {
    {"missing file operand", "", false}, {"unrecognized option '", "'", true},
    {"invalid option -- '", "'", true},  {"missing file operand", "", false},
    {"extra operand '", "'", true},      {"option '", "' requires an argument", true},
    {"invalid date '", "'", true},
};

static_assert(std::size(kComplaints) == static_cast<size_t>(Request::Wrong::bad_date) + 1);

void say_wrong(OutBlock& errors, const Request& request) noexcept {
    const Complaint& complaint = kComplaints[static_cast<size_t>(request.wrong)];
    if (complaint.names_the_word) {
        complain(errors, complaint.before, Name{request.word}, complaint.after);
    } else {
        complain(errors, complaint.before);
    }
    put(errors, "Try 'recurra-list --help' for more information.");
    put_line_break(errors);
    drain(errors);
}

// The records of a file read whole, and what is known of it.
struct Calendar {
    Block<AppointmentRecord> records;
    size_t count = 0;
    int64_t partial = 0;  // bytes of a partial last record
    int64_t modified = 0; // seconds since 1970, UTC
};

// Reads the named file into `calendar`; gives the status so far: kListed, or
// kNotAllListed when not all of it could be read, said on standard error. `calendar`
// then holds whatever was read whole, to be listed; no records after a failed call.
int read_calendar(OutBlock& errors, const char* name, Calendar& calendar) noexcept {
    const Name shown{name};
    FileHandle file = -1;
    int64_t length = 0;
    ReadStep step = ReadStep::open;
    if (open_calendar_to_read(name, file, length, calendar.modified, step) != 0) {
        complain(errors, shown, ": ", Reason{host_last_error()});
        return kNotAllListed;
    }
    const auto count = static_cast<uint64_t>(length / kRecordSize);
    if (count > kMostRecords) {
        complain(errors, shown, ": holds more records than can be listed");
        return kNotAllListed;
    }
    // Room for the partial last record too, which is read but never listed.
    calendar.records = allocate<AppointmentRecord>(static_cast<size_t>(count) + 1);
    if (calendar.records == nullptr) {
        complain(errors, shown, ": not enough memory for its ", static_cast<int64_t>(count),
                 " records");
        return kNotAllListed;
    }
    int64_t got = 0;
    if (read_calendar_bytes(file, reinterpret_cast<char*>(calendar.records.get()), length, got) !=
        0) {
        complain(errors, shown, ": ", Reason{host_last_error()});
        calendar.records.reset();
        return kNotAllListed;
    }
    calendar.count = static_cast<size_t>(got / kRecordSize);
    if (got < length) {
        complain(errors, shown,
                 ": cut short while it was read: ", static_cast<int64_t>(calendar.count), " of ",
                 static_cast<int64_t>(count), " records read");
        return kNotAllListed;
    }
    calendar.partial = got % kRecordSize;
    return kListed;
}

// Names each record that holds an appointment but cannot be listed.
void name_unlistable(OutBlock& errors, const Calendar& calendar) noexcept {
    for (size_t k = 0; k < calendar.count; ++k) {
        const AppointmentRecord& record = calendar.records[k];
        if (!holds_appointment(record)) continue;
        const RecordFault fault = fault_of(record);
        const auto number = static_cast<int64_t>(k + 1);
        if (fault == RecordFault::date) {
            complain(errors, "record ", number, ": no such date ",
                     int64_t{record.year_offset + 1900}, TwoDigits{record.month},
                     TwoDigits{record.day});
        } else if (fault == RecordFault::slot) {
            complain(errors, "record ", number, ": no such time slot ", int64_t{record.slot},
                     " (the slots are 1 to 26)");
        }
    }
}

// The calendar's part of the export's UIDs: from `name`, where the user gave one, else
// from the file's first record that holds an appointment.
uint64_t calendar_of(const Calendar& calendar, std::string_view name) noexcept {
    if (!name.empty()) return calendar_part(name);
    for (size_t k = 0; k < calendar.count; ++k) {
        const AppointmentRecord& record = calendar.records[k];
        if (holds_appointment(record))
            return calendar_part({reinterpret_cast<const char*>(&record), sizeof record});
    }
    return calendar_part({});
}

// Lists or exports the named file; gives the status.
int list_file(const Streams& streams, const Request& request) noexcept {
    Calendar calendar;
    // The name is a word of the command line, so it ends in a zero byte.
    int status = read_calendar(streams.errors, request.word.data(), calendar);
    if (calendar.records == nullptr) return status;
    size_t entries = 0;
    bool all_listable = true;
    MonthStarts starts;
    const bool exported = request.action == Request::Action::ics;
    const Block<Entry> index = index_records(calendar.records.get(), calendar.count,
                                             exported ? IndexFor::export_ : IndexFor::listing,
                                             entries, all_listable, starts);
    if (!all_listable) {
        name_unlistable(streams.errors, calendar);
        status = kNotAllListed;
    }
    if (calendar.partial != 0) {
        complain(streams.errors, "the file ends with ", calendar.partial,
                 " bytes of a partial record");
        status = kNotAllListed;
    }
    if (index == nullptr) {
        complain(streams.errors, "not enough memory for the index of the appointments");
        return kNotAllListed;
    }
    sort_index(index.get(), starts);
    if (exported) {
        const IcsRequest ics{request.each, request.range, calendar.modified,
                             calendar_of(calendar, request.calendar)};
        write_ics(streams.out, calendar.records.get(), entry_layout(calendar.count), index.get(),
                  entries, starts, ics);
    } else {
        write_listing(streams.out, calendar.records.get(), index.get(), entries, request.range);
    }
    return status;
}

// Writes out the rest of the output; gives `status`, or kNotAllListed after saying why
// where a write of the output failed.
int finish(const Streams& streams, int status) noexcept {
    drain(streams.out);
    if (streams.out.failure == 0) return status;
    complain(streams.errors, "write error: ", Reason{streams.out.host_error});
    return kNotAllListed;
}

} // namespace

int run_lister(int argc, const char* const* argv, const HelpTerms& terms) noexcept {
    std::array<char, 65536> out_bytes;
    std::array<char, 512> error_bytes;
    OutBlock out{Stream::output, Drain::when_full, out_bytes.data(), out_bytes.size()};
    OutBlock errors{Stream::error, Drain::when_full, error_bytes.data(), error_bytes.size()};
    const Streams streams{out, errors};
    const Request request = read_command_line(argc, argv, terms);
    switch (request.action) {
    case Request::Action::wrong:
        say_wrong(errors, request);
        return kUsage;
    case Request::Action::help:
        say_help(out, terms);
        return finish(streams, kListed);
    case Request::Action::version:
        put(out, "recurra-list " RECURRA_VERSION);
        put_line_break(out);
        return finish(streams, kListed);
    case Request::Action::list:
    case Request::Action::ics:
        break;
    }
    return finish(streams, list_file(streams, request));
}

} // namespace recurra
