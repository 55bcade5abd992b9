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
const std::string kOld = record(86, 3, 14, 4, "Before") + kFound + record(86, 3, 16, 4, "After");
const std::vector<Ymd> kCopies = {{3, 16, 86}, {3, 17, 86}, {3, 18, 86}};
const std::string kPrefix = std::string(kBanner) + std::string(kPrompts);
const std::string kShown = "\n3/15/86 9:30 Dentist\nIs this correct? <Y/N> ";
const std::string kComplete = kPrefix + kShown + "3 Appointments created, ending with 3/18/1986\n";

struct Outcome {
    std::string output;
    int status;
    std::string calendar;
    int fired;
};

Outcome run_with(const std::vector<Fault>& faults) {
    MemoryHost& host = memory_host();
    host = MemoryHost{};
    host.calendar = kOld;
    host.input = "3/15/86 9:30a\nD\n3\nY\n";
    host.faults = faults;
    Console console;
    const char* const argv[] = {"recurra", "calendar"};
    const int status = end_run(console, run_recurra(console, 2, argv));
    return {host.output, status, host.calendar, host.fired};
}

// The file and the report after the copying stopped with `written` copies made.
Outcome stopped_after(int written, int code) {
    const std::vector<Ymd> made(kCopies.begin(), kCopies.begin() + written);
    const std::string last =
        written == 0 ? "3/15/1986" : "3/" + std::to_string(15 + written) + "/1986";
    return {kPrefix + kShown + "Error writing calendar file:  DOS error code " +
                std::to_string(code) + "\n" + std::to_string(written) +
                " Appointments created, ending with " + last + "\n",
            1, kOld + copies_of(kFound, made), 1};
}

// What a run must give when `fault` fired (on the `nth` such call).
Outcome expected_for(const Fault& fault) {
    const Outcome complete{kComplete, 0, kOld + copies_of(kFound, kCopies), 1};
    if (fault.error == EINTR || fault.short_by != 0) return complete; // asked again
    const bool calendar = fault.target == Target::calendar;
    switch (fault.call) {
    case HostCall::open:
    case HostCall::describe:
        return {std::string(kBanner) + "Unable to open appointment file: calendar\n", 1, kOld, 1};
    case HostCall::read:
        if (calendar)
            return {kPrefix + "Error reading calendar file:  DOS error code 30\n", 1, kOld, 1};
        return {kPrefix + "\nInvalid date\n", 1, kOld, 1}; // no reply could be read
    case HostCall::write:
        if (calendar) return stopped_after(fault.nth - 1, 29);
        return {"", 0, complete.calendar, 1}; // a lost console line changes nothing else
    case HostCall::seek_end:
        return stopped_after(0, 31);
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
    for (size_t call = 0; call < kHostCalls; ++call) {
        for (const Target target : {Target::console, Target::calendar}) {
            for (const int error : {EIO, EINTR}) {
                for (const bool from_then_on : {false, true}) {
                    // Reads and writes are asked again when a signal interrupts them;
                    // the process installs no handler, so nothing else can be interrupted.
                    const auto kind = static_cast<HostCall>(call);
                    if (error == EINTR &&
                        (from_then_on || (kind != HostCall::read && kind != HostCall::write)))
                        continue;
                    for (int nth = 1;; ++nth) {
                        const Fault fault{kind, target, nth, error, from_then_on};
                        SCOPED_TRACE(testing::Message()
                                     << "call " << call << " target " << static_cast<int>(target)
                                     << " nth " << nth << " errno " << error << " on "
                                     << from_then_on);
                        const Outcome got = run_with({fault});
                        ++runs;
                        if (got.fired == 0) {
                            expect_outcome(got,
                                           {kComplete, 0, kOld + copies_of(kFound, kCopies), 0});
                            break;
                        }
                        ++fired_runs;
                        expect_outcome(got, expected_for(fault));
                        ASSERT_LT(nth, 1000);
                    }
                }
            }
        }
    }
    std::cout << "fault injection: " << runs << " runs, " << fired_runs << " with a fault fired\n";
}

TEST(FaultInjection, ShortWritesAreCompletedOrCutOff) {
    int runs = 0;
    for (int record_no = 1; record_no <= 3; ++record_no) {
        for (size_t short_by = 1; short_by < kRecordSize; ++short_by) {
            SCOPED_TRACE(testing::Message() << "record " << record_no << " short by " << short_by);
            const Fault cut{HostCall::write, Target::calendar, record_no, EIO, false, short_by};
            // The rest is written again...
            expect_outcome(run_with({cut}), expected_for(cut));
            // ...and when that fails, the part already written is cut off again.
            const Fault then_full{HostCall::write, Target::calendar, record_no + 1, ENOSPC, true};
            expect_outcome(run_with({cut, then_full}), stopped_after(record_no - 1, 39));
            runs += 2;
        }
    }
    std::cout << "short writes: " << runs << " runs\n";
}

} // namespace
} // namespace recurra::test
