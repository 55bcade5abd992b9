// Every host call of a whole run failed in turn (then every one from there on),
// interrupted, or cut short, on the in-memory twin of the host layer: the old
// bytes stay, only whole records are added, and what is reported is what is there.
#include "app/driver.hpp"
#include "tests/memory_host.hpp"
#include "tests/support.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <iostream>

namespace recurra::test {
namespace {

const std::string kFound = record(86, 3, 15, 4, "Dentist");
const std::vector<Ymd> kCopies = {{3, 16, 86}, {3, 17, 86}, {3, 18, 86}};
const std::string kPrefix = std::string(kBanner) + std::string(kPrompts);
const std::string kShown = "\n3/15/86 9:30 Dentist\nIs this correct? <Y/N> ";
const std::string kComplete = kPrefix + kShown + "3 Appointments created, ending with 3/18/1986\n";

// A calendar whose dentist entry gets three daily copies, and how many write calls
// each copy takes: one, or more where it crosses a page boundary.
struct Scenario {
    std::string old;
    std::vector<int> writes_per_copy;
    int one_byte_write = 0; // the write call that moves a single byte, which cannot be short
};

const Scenario kSmall{record(86, 3, 14, 4, "Before") + kFound + record(86, 3, 16, 4, "After"),
                      {1, 1, 1}};
// 131 records and the dentist: the first copy starts 4 bytes before a page ends.
const Scenario kAtPageEnd{[] {
                              std::string old;
                              for (int k = 0; k < 131; ++k) old += record(86, 3, 14, 4, "Before");
                              return old + kFound;
                          }(),
                          {3, 1, 1},
                          3};

struct Outcome {
    std::string output;
    int status;
    std::string calendar;
    int fired;
};

Outcome run_with(const Scenario& scenario, const std::vector<Fault>& faults) {
    MemoryHost& host = memory_host();
    host = MemoryHost{};
    host.calendar = scenario.old;
    host.input = "3/15/86 9:30a\nD\n3\nY\n";
    host.faults = faults;
    Console console;
    const char* const argv[] = {"recurra", "calendar"};
    const int status = end_run(console, run_recurra(console, 2, argv));
    return {host.output, status, host.calendar, host.fired};
}

// The file and the report after the copying stopped with `written` copies made.
Outcome stopped_after(const Scenario& scenario, int written, int code) {
    const std::vector<Ymd> made(kCopies.begin(), kCopies.begin() + written);
    const std::string last =
        written == 0 ? "3/15/1986" : "3/" + std::to_string(15 + written) + "/1986";
    return {kPrefix + kShown + "Error writing calendar file:  DOS error code " +
                std::to_string(code) + "\n" + std::to_string(written) +
                " Appointments created, ending with " + last + "\n",
            1, scenario.old + copies_of(kFound, made), 1};
}

// The copies finished before the `nth` write call to the calendar.
int copies_before_write(const Scenario& scenario, int nth) {
    int copies = 0;
    for (int calls = 0;
         copies < 3 && calls + scenario.writes_per_copy[static_cast<size_t>(copies)] < nth;
         ++copies) {
        calls += scenario.writes_per_copy[static_cast<size_t>(copies)];
    }
    return copies;
}

// What a run must give when `fault` fired (on the `nth` such call).
Outcome expected_for(const Scenario& scenario, const Fault& fault) {
    const Outcome complete{kComplete, 0, scenario.old + copies_of(kFound, kCopies), 1};
    if (fault.error == EINTR || fault.short_by != 0) return complete; // asked again
    const bool calendar = fault.target == Target::calendar;
    switch (fault.call) {
    case HostCall::open:
    case HostCall::describe:
        return {std::string(kBanner) + "Unable to open appointment file: calendar\n", 1,
                scenario.old, 1};
    case HostCall::read:
        if (calendar)
            return {kPrefix + "Error reading calendar file:  DOS error code 30\n", 1, scenario.old,
                    1};
        return {kPrefix + "\nInvalid date\n", 1, scenario.old, 1}; // no reply could be read
    case HostCall::write:
        if (calendar) return stopped_after(scenario, copies_before_write(scenario, fault.nth), 29);
        return {"", 0, complete.calendar, 1}; // a lost console line changes nothing else
    case HostCall::seek_end:
        return stopped_after(scenario, 0, 31);
    default:
        return {"", -1, "", 0}; // only called after a failed write
    }
}

void expect_outcome(const Outcome& got, const Outcome& want) {
    if (!want.output.empty()) {
        EXPECT_EQ(got.output, want.output);
    }
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.calendar, want.calendar);
}

TEST(FaultInjection, EveryHostCallFailedInTurn) {
    int runs = 0;
    int fired_runs = 0;
    for (const Scenario* scenario : {&kSmall, &kAtPageEnd}) {
        for (size_t call = 0; call < kHostCalls; ++call) {
            const auto kind = static_cast<HostCall>(call);
            for (const Target target : {Target::console, Target::calendar}) {
                for (const int error : {EIO, EINTR}) {
                    for (const bool from_then_on : {false, true}) {
                        // Reads and writes are asked again when a signal interrupts them;
                        // the process installs no handler, so nothing else is interrupted.
                        if (error == EINTR &&
                            (from_then_on || (kind != HostCall::read && kind != HostCall::write)))
                            continue;
                        for (int nth = 1;; ++nth) {
                            const Fault fault{kind, target, nth, error, from_then_on};
                            SCOPED_TRACE(testing::Message()
                                         << "calendar of " << scenario->old.size()
                                         << " bytes, call " << call << " target "
                                         << static_cast<int>(target) << " nth " << nth << " errno "
                                         << error << " on " << from_then_on);
                            const Outcome got = run_with(*scenario, {fault});
                            ++runs;
                            if (got.fired == 0) {
                                expect_outcome(
                                    got,
                                    {kComplete, 0, scenario->old + copies_of(kFound, kCopies), 0});
                                break;
                            }
                            ++fired_runs;
                            expect_outcome(got, expected_for(*scenario, fault));
                            ASSERT_LT(nth, 1000);
                        }
                    }
                }
            }
        }
    }
    std::cout << "fault injection: " << runs << " runs, " << fired_runs << " with a fault fired\n";
}

TEST(FaultInjection, ShortWritesAreCompletedOrCutOff) {
    int runs = 0;
    for (const Scenario* scenario : {&kSmall, &kAtPageEnd}) {
        int writes = 0;
        for (const int n : scenario->writes_per_copy) writes += n;
        for (int nth = 1; nth <= writes; ++nth) {
            for (size_t short_by = 1; short_by < kRecordSize; ++short_by) {
                SCOPED_TRACE(testing::Message()
                             << "calendar of " << scenario->old.size() << " bytes, write " << nth
                             << " short by " << short_by);
                const Fault cut{HostCall::write, Target::calendar, nth, EIO, false, short_by};
                // The rest is written again...
                expect_outcome(run_with(*scenario, {cut}), expected_for(*scenario, cut));
                // ...and when that fails, what of the record was written is cut off again.
                const Fault then_full{HostCall::write, Target::calendar, nth + 1, ENOSPC, true};
                const int failing = nth == scenario->one_byte_write ? nth + 1 : nth;
                expect_outcome(
                    run_with(*scenario, {cut, then_full}),
                    stopped_after(*scenario, copies_before_write(*scenario, failing), 39));
                runs += 2;
            }
        }
    }
    std::cout << "short writes: " << runs << " runs\n";
}

// Each write to the file is a moment at which a kill can stop the run. Copies that
// cross page boundaries (the kernel can cut a write there) are written so that at
// every such moment the file holds whole records: complete copies, and at most one
// last record whose length byte is still 0.
TEST(FaultInjection, EveryStateAKillCanLeaveHoldsWholeRecords) {
    MemoryHost& host = memory_host();
    host = MemoryHost{};
    std::string old;
    for (int k = 0; k < 132; ++k) old += kFound; // the first copy starts 4 bytes before a page ends
    host.calendar = old;
    host.input = "3/15/86 9:30a\nD\n300\nY\n";
    host.keep_states = true;
    Console console;
    const char* const argv[] = {"recurra", "calendar"};
    ASSERT_EQ(end_run(console, run_recurra(console, 2, argv)), 0);

    const std::string all = host.calendar.substr(old.size()); // the 300 finished copies
    ASSERT_EQ(all.size(), 300u * kRecordSize);
    int pieces = 0;
    for (const std::string& state : host.states) {
        ASSERT_EQ(state.compare(0, old.size(), old), 0);
        ASSERT_EQ((state.size() - old.size()) % kRecordSize, 0u) << state.size();
        const std::string added = state.substr(old.size());
        const size_t last = added.size() - kRecordSize;
        ASSERT_EQ(added.compare(0, last, all, 0, last), 0) << "complete copies before the last";
        if (added.compare(last, kRecordSize, all, last, kRecordSize) != 0) {
            ++pieces;
            EXPECT_EQ(added[last + 4], '\0') << "an unfinished record holds no appointment";
            for (size_t i = last; i < added.size(); ++i)
                EXPECT_TRUE(added[i] == '\0' || added[i] == all[i]);
        }
    }
    EXPECT_EQ(host.states.size(), 300u + static_cast<size_t>(pieces));
    EXPECT_GE(pieces, 3) << "copies crossed page boundaries";
    std::cout << "states a kill can leave: " << host.states.size() << ", " << pieces
              << " of them with an unfinished last record\n";
}

} // namespace
} // namespace recurra::test
