// recurra-list over an arbitrary calendar file, in process on the in-memory host. Input:
// one byte choosing the run (bit 0: --ics; bit 1: lines end with CR LF; bits 2 to 7:
// reads split to at most that many bytes, 0 for whole reads), then the calendar's bytes.
// Every record that holds an appointment is listed or named on standard error, which
// of them can be listed judged by the standard library's calendar; the listing is
// sorted by date and time, ties in the order of the file; every line of an export holds
// at most 75 octets, ends in CR LF and splits no character; and the status is 0 exactly
// when nothing was said on standard error.
#include "list/ics.hpp"
#include "list/listing.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "tests/harness/in_process.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

using namespace recurra;

namespace {

// Whether a record holds an appointment that can be listed: a date that exists and a
// slot of 1 to 26.
bool listable(const AppointmentRecord& r) {
    using namespace std::chrono;
    const year_month_day date{year{r.year_offset + 1900}, month{r.month}, day{r.day}};
    return holds_appointment(r) && date.ok() && r.slot >= 1 && r.slot <= 26;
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

// Checks the listing: a line for each listable record, by date and time, ties in the
// order of the file.
void check_listing(const std::vector<AppointmentRecord>& records, const std::string& out,
                   std::string_view line_break) {
    const std::vector<std::string_view> lines = lines_of(out, line_break);
    for (size_t k = 1; k < lines.size(); ++k) {
        FUZZ_CHECK(lines[k].size() >= 16 && lines[k - 1].size() >= 16);
        FUZZ_CHECK(lines[k - 1].substr(0, 16) <= lines[k].substr(0, 16)); // "YYYY-MM-DD HH:MM"
    }
    std::vector<size_t> places;
    for (size_t k = 0; k < records.size(); ++k)
        if (listable(records[k])) places.push_back(k);
    const auto when = [&records](size_t k) {
        const AppointmentRecord& r = records[k];
        return std::tuple(r.year_offset, r.month, r.day, r.slot);
    };
    std::stable_sort(places.begin(), places.end(),
                     [&when](size_t a, size_t b) { return when(a) < when(b); });
    FUZZ_CHECK(lines.size() == places.size());
    for (size_t k = 0; k < places.size(); ++k) {
        char line[kLineSize];
        const size_t size = format_line(records[places[k]], line);
        FUZZ_CHECK(lines[k] == std::string_view(line, size));
    }
}

// Checks the export: lines of at most 75 octets, each ending in CR LF, and an event
// with the start and the summary of each listable record.
void check_export(const std::vector<AppointmentRecord>& records, const std::string& out) {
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
    std::vector<std::string> events;
    std::string start;
    for (const std::string& line : unfolded) {
        if (line.starts_with("DTSTART:")) start = line.substr(8);
        if (line.starts_with("SUMMARY:")) events.push_back(start + "|" + line.substr(8));
    }
    std::vector<std::string> want;
    for (const AppointmentRecord& record : records) {
        if (!listable(record)) continue;
        char when[15];
        format_ics_start(record, when);
        char text[kTextUtf8Size + 1];
        const size_t text_size = decode_text(text_bytes(record), text);
        char summary[2 * kTextUtf8Size];
        const size_t summary_size = escape_ics_text({text, text_size}, summary);
        want.push_back(std::string(when, sizeof when) + "|" + std::string(summary, summary_size));
    }
    std::sort(events.begin(), events.end());
    std::sort(want.begin(), want.end());
    FUZZ_CHECK(events == want);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool ics = (data[0] & 0x01) != 0;
    test::MemoryHost host;
    if ((data[0] & 0x02) != 0) host.line_break = std::string("\r\n");
    host.read_most = static_cast<uint16_t>(data[0] >> 2);
    host.calendar.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<AppointmentRecord> records(host.calendar.size() / kRecordSize);
    if (!records.empty())
        std::memcpy(records.data(), host.calendar.data(), records.size() * kRecordSize);

    const test::ListerRun run =
        test::run_lister(host, ics ? std::vector<std::string>{"--ics", "calendar"}
                                   : std::vector<std::string>{"calendar"});

    FUZZ_CHECK(run.status == 0 || run.status == 1);
    FUZZ_CHECK((run.status == 0) == run.err.empty());
    check_named(records, host.calendar.size() % kRecordSize, run.err, host.line_break);
    if (ics) {
        check_export(records, run.out);
    } else {
        check_listing(records, run.out, host.line_break);
    }
    return 0;
}
