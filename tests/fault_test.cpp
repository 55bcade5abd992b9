// The whole run on the in-memory twin of the host layer, every host call of it failed
// in turn (then every one from there on): the old bytes stay, only whole records are
// added, what is reported is what is there, and the copies are flushed to storage
// once, before the summary that counts them.
#include "app/driver.hpp"
#include "tests/memory_host.hpp"
#include "tests/support.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>

namespace recurra::test {
namespace {

const std::string& kFound = kDentist;
const std::string kOld = record(86, 3, 14, 4, "Before") + kFound + record(86, 3, 16, 4, "After");
const std::vector<Ymd> kCopies = {{3, 16, 86}, {3, 17, 86}, {3, 18, 86}};
const std::string kComplete = kPrefix + kShown + "3 Appointments created, ending with 3/18/1986\n";
constexpr DosErrorCode kInjected = 83; // "fail on INT 24", a code no other path gives

struct Outcome {
    std::string output;
    int status;
    std::string calendar;
};

MemoryHost& run_with(const std::vector<Fault>& faults, std::string_view replies) {
    MemoryHost& host = memory_host();
    host = MemoryHost{};
    host.calendar = kOld;
    host.input = replies;
    host.faults = faults;
    Console console;
    const char* const argv[] = {"recurra", "calendar"};
    host.output += "status " + std::to_string(end_run(console, run_recurra(console, 2, argv)));
    return host;
}

Outcome outcome_of(const std::vector<Fault>& faults,
                   std::string_view replies = "3/15/86 9:30a\nD\n3\nY\n") {
    MemoryHost& host = run_with(faults, replies);
    const size_t at = host.output.rfind("status ");
    return {host.output.substr(0, at), std::stoi(host.output.substr(at + 7)), host.calendar};
}

std::string error_line(DosErrorCode code) {
    return "Error writing calendar file:  DOS error code " + std::to_string(code) + "\n";
}

// The file and the report after the copying stopped with `written` copies made.
Outcome stopped_after(int written) {
    const std::vector<Ymd> made(kCopies.begin(), kCopies.begin() + written);
    const std::string last =
        written == 0 ? "3/15/1986" : "3/" + std::to_string(15 + written) + "/1986";
    return {kPrefix + kShown + error_line(kInjected) + std::to_string(written) +
                " Appointments created, ending with " + last + "\n",
            1, kOld + copies_of(kFound, made)};
}

// What a run must give when `fault` fired.
Outcome expected_for(const Fault& fault) {
    const std::string complete = kOld + copies_of(kFound, kCopies);
    switch (fault.call) {
    case HostCall::open:
        return {std::string(kBanner) + "Unable to open appointment file: calendar\n", 1, kOld};
    case HostCall::read:
        return {kPrefix + "Error reading calendar file:  DOS error code 83\n", 1, kOld};
    case HostCall::seek_end:
        return stopped_after(0);
    case HostCall::append:
        return stopped_after(fault.nth - 1);
    case HostCall::flush:
        return {kPrefix + kShown + error_line(kInjected) +
                    "3 Appointments created, ending with 3/18/1986\n",
                1, complete};
    case HostCall::console_read:
        return {kPrefix + "\nInvalid date\n", 1, kOld}; // no reply could be read
    case HostCall::console_write:
        break;
    }
    return {"", 0, complete}; // a lost console line changes nothing else
}

TEST(FaultInjection, EveryHostCallFailedInTurn) {
    int runs = 0;
    int fired_runs = 0;
    for (size_t call = 0; call < kHostCalls; ++call) {
        for (const bool from_then_on : {false, true}) {
            for (int nth = 1;; ++nth) {
                const Fault fault{static_cast<HostCall>(call), nth, kInjected, from_then_on};
                SCOPED_TRACE(testing::Message() << "call " << call << " nth " << nth
                                                << (from_then_on ? " and on" : ""));
                const Outcome got = outcome_of({fault});
                ++runs;
                const bool fired = memory_host().fired > 0;
                const Outcome want = fired
                                         ? expected_for(fault)
                                         : Outcome{kComplete, 0, kOld + copies_of(kFound, kCopies)};
                if (!want.output.empty()) {
                    EXPECT_EQ(got.output, want.output);
                }
                EXPECT_EQ(got.status, want.status);
                EXPECT_EQ(got.calendar, want.calendar);
                if (!fired) break;
                ++fired_runs;
                ASSERT_LT(nth, 100);
            }
        }
    }
    std::cout << "fault injection: " << runs << " runs, " << fired_runs << " with a fault fired\n";
}

TEST(FaultInjection, TheCopiesAreFlushedOnceBeforeTheSummary) {
    const struct {
        std::string_view name;
        std::string_view count;
        std::vector<Fault> faults;
        int flushes;
        std::string tail;
    } rows[] = {
        {"three copies", "3", {}, 1, "3 Appointments created, ending with 3/18/1986\n"},
        {"no copies asked for", "0", {}, 0, "0 Appointments created, ending with 3/15/1986\n"},
        {"the first copy failed",
         "3",
         {{HostCall::append, 1, 39}},
         0,
         error_line(39) + "0 Appointments created, ending with 3/15/1986\n"},
        {"the third copy failed",
         "3",
         {{HostCall::append, 3, 39}},
         1,
         error_line(39) + "2 Appointments created, ending with 3/17/1986\n"},
        {"the third copy and the flush failed",
         "3",
         {{HostCall::append, 3, 39}, {HostCall::flush, 1, 29}},
         1,
         error_line(39) + error_line(29) + "2 Appointments created, ending with 3/17/1986\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string replies = "3/15/86 9:30a\nD\n" + std::string(row.count) + "\nY\n";
        const MemoryHost& host = run_with(row.faults, replies);
        EXPECT_EQ(host.output.substr(0, host.output.rfind("status ")), kPrefix + kShown + row.tail);
        const std::vector<HostCall>& log = host.log;
        EXPECT_EQ(std::count(log.begin(), log.end(), HostCall::flush), row.flushes);
        if (row.flushes == 0) continue;
        // The flush follows the last append and comes before the line that reports.
        const auto flush = std::find(log.begin(), log.end(), HostCall::flush);
        EXPECT_EQ(std::find(flush, log.end(), HostCall::append), log.end());
        EXPECT_EQ(log.back(), HostCall::console_write);
        EXPECT_EQ(std::count(flush, log.end(), HostCall::console_write),
                  std::count(row.tail.begin(), row.tail.end(), '\n'));
    }
}

TEST(Console, WritesTheHostsLineBreakButShowsTextAsStored) {
    MemoryHost& host = memory_host();
    host = MemoryHost{};
    host.line_break = "\r\n";
    const std::string found = record(86, 3, 15, 4, "two\nlines");
    host.calendar = found;
    host.input = "3/15/86 9:30a\r\nD\r\n1\r\nY\r\n";
    Console console;
    const char* const argv[] = {"recurra", "calendar"};
    EXPECT_EQ(end_run(console, run_recurra(console, 2, argv)), 0);
    // The record's own line break stays "\n"; every one of the program's is CR LF.
    const std::string expected =
        with_crlf(kPrefix + "\n3/15/86 9:30 two") + "\nlines" +
        with_crlf("\nIs this correct? <Y/N> 1 Appointments created, ending with 3/16/1986\n");
    EXPECT_EQ(host.output, expected);
    EXPECT_EQ(host.calendar, found + copies_of(found, {{3, 16, 86}}));
}

} // namespace
} // namespace recurra::test
