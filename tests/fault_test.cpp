// The whole run on the in-memory twin of the host, under the description of each kind
// of host (writes untorn within 4096-byte pages with the stops held, or never torn):
// every host call failed in turn, every write torn after every byte, with cuts that
// take and cuts that are ignored, kills and Ctrl-C on every write, and reads split
// short. The old bytes stay, the file ends on a whole record or on a part that holds no
// appointment, the summary counts the copies that hold one, and the copies are flushed
// to storage once, before the summary that counts them.
#include "app/driver.hpp"
#include "tests/harness/calendars.hpp"
#include "tests/harness/expect.hpp"
#include "tests/harness/memory_host.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>

namespace recurra::test {
namespace {

const std::string& kFound = kDentist;
const std::string kReplies = asking(3);
const std::string kComplete = kPrefix + kShown + dentist_summary(3);
const std::string kCopies = copies_of(kFound, {{3, 16, 86}, {3, 17, 86}, {3, 18, 86}});
constexpr DosErrorCode kInjected = 83; // "fail on INT 24", a code no other path gives

// A calendar of `before` records, the found entry, and one more: the first copy lies at
// 31 × (before + 2).
std::string calendar_with(int before) {
    std::string old;
    for (int k = 0; k < before; ++k) old += record(86, 3, 14, 4, "Before");
    return old + kFound + record(86, 3, 16, 4, "After");
}
const std::string kOld = calendar_with(1);

// The calendars whose copies the paged host takes in pieces: the first copy crosses a
// page's end 4 bytes after its start (the length byte in the second page: three pieces)
// or 8 bytes after it (the length byte in the first page: two pieces).
const struct Layout {
    std::string_view name;
    std::string old;
    int first_copy_writes; // the paged host's
} kLayouts[] = {
    {"inside a page", kOld, 1},
    {"4 bytes before a page's end", calendar_with(130), 3},
    {"8 bytes before a page's end", calendar_with(262), 2},
};

const struct HostKind {
    std::string_view name;
    MemoryHost (*make)();
} kHostKinds[] = {{"paged", paged_host}, {"untearing", untearing_host}};

struct Outcome {
    std::string output;
    int status;
    std::string calendar;
};

// Runs the whole job on `host`, which gets the calendar `old`, the replies and the faults.
Outcome run_on(MemoryHost host, const std::string& old, const std::vector<Fault>& faults,
               std::string_view replies = kReplies) {
    MemoryHost& twin = memory_host();
    twin = std::move(host);
    twin.calendar = old;
    twin.input = replies;
    twin.faults = faults;
    Console console;
    const char* const argv[] = {"recurra", "calendar"};
    const int status = flush_and_return(console, run_recurra(console, 2, argv));
    return {twin.output, status, twin.calendar};
}

// The file and the report after the copying stopped with `written` copies made.
Outcome stopped_after(int written) {
    std::vector<Ymd> made;
    for (int k = 1; k <= written; ++k) made.push_back(date_after(k));
    return {kPrefix + kShown + write_error(kInjected) + dentist_summary(written), 1,
            kOld + copies_of(kFound, made)};
}

// The failed write that the failed cuts follow: the second copy's, after 10 bytes.
const Fault kCutAfter{HostCall::write, 2, kInjected, false, 10};

// What a run on kOld must give when `fault` fired (each copy is one write there).
Outcome expected_for(const Fault& fault) {
    const std::string complete = kOld + kCopies;
    switch (fault.call) {
    case HostCall::open:
        return {std::string(kBanner) + unable_to_open("calendar"), 1, kOld};
    case HostCall::read:
        return {kPrefix + error_line("reading", kInjected), 1, kOld};
    case HostCall::file_length:
        // The first gives the end of the file, the second (after the flush) what it holds.
        if (fault.nth == 1) return stopped_after(0);
        return {kPrefix + kShown + write_error(kInjected) + dentist_summary(3), 1, complete};
    case HostCall::write:
        return stopped_after(fault.nth - 1);
    case HostCall::cut: {
        // After the second copy's write failed with 10 bytes landed (kCutAfter): the
        // part that stays gets a length byte of 0.
        Outcome stopped = stopped_after(1);
        std::string part = dentist_copy(2).substr(0, 10);
        part[4] = '\0';
        stopped.calendar += part;
        return stopped;
    }
    case HostCall::flush:
        return {kPrefix + kShown + write_error(kInjected) + dentist_summary(3), 1, complete};
    case HostCall::console_read:
        return {kPrefix + kInvalidDate, 1, kOld}; // no reply could be read
    case HostCall::console_write:
    case HostCall::error_write: // the copier writes nothing to standard error
    case HostCall::count:
        break;
    }
    return {"", 0, complete}; // a lost console line changes nothing else
}

TEST(FaultInjection, EveryHostCallFailedInTurn) {
    int runs = 0;
    int fired_runs = 0;
    for (const HostKind& kind : kHostKinds) {
        for (size_t call = 0; call < kHostCalls; ++call) {
            for (const bool from_then_on : {false, true}) {
                for (int nth = 1;; ++nth) {
                    const Fault fault{static_cast<HostCall>(call), nth, kInjected, from_then_on};
                    SCOPED_TRACE(testing::Message()
                                 << kind.name << " host, call " << call << " nth " << nth
                                 << (from_then_on ? " and on" : ""));
                    // A cut is made only after a failed write.
                    std::vector<Fault> faults = {fault};
                    if (fault.call == HostCall::cut) faults.push_back(kCutAfter);
                    const Outcome got = run_on(kind.make(), kOld, faults);
                    ++runs;
                    const bool fired = memory_host().calls[call] >= nth;
                    const Outcome unfired = fault.call == HostCall::cut
                                                ? stopped_after(1) // the cut takes
                                                : Outcome{kComplete, 0, kOld + kCopies};
                    const Outcome want = fired ? expected_for(fault) : unfired;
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
    }
    std::cout << "fault injection: " << runs << " runs, " << fired_runs << " with a fault fired\n";
}

// Checks what every write of a run was: on a paged host, each lies in one page; on
// every host, each is made with the stops held, which stay held from the flush to the
// end of a run that was not ended.
void expect_writes_held(const MemoryHost& host) {
    for (const Write& write : host.writes) {
        EXPECT_TRUE(write.stops_held)
            << "a write of " << write.size << " bytes at " << write.at << " with the stops free";
        if (host.span == 0 || write.size == 0) continue;
        EXPECT_EQ(write.at / host.span, (write.at + write.size - 1) / host.span)
            << "a write of " << write.size << " bytes at " << write.at << " crosses a page";
    }
    if (!host.dead) {
        EXPECT_TRUE(host.stops_held) << "the stops are held from the flush to the end";
    }
}

// Checks that the copies were flushed `flushes` times, and that no write follows the
// flush; gives where it is in the log of calls.
std::vector<HostCall>::const_iterator expect_flushed(const MemoryHost& host, long flushes) {
    const std::vector<HostCall>& log = host.log;
    EXPECT_EQ(std::count(log.begin(), log.end(), HostCall::flush), flushes);
    const auto flush = std::find(log.begin(), log.end(), HostCall::flush);
    EXPECT_EQ(std::find(flush, log.end(), HostCall::write), log.end());
    return flush;
}

TEST(FaultInjection, AWriteTornAfterAnyByteLeavesWholeRecordsOrAPartThatHoldsNoAppointment) {
    int runs = 0;
    for (const Layout& layout : kLayouts) {
        for (const HostKind& kind : kHostKinds) {
            for (const bool cut_ignored : {false, true}) {
                for (int nth = 1;; ++nth) {
                    bool fired = false;
                    for (uint16_t landed = 0; landed <= kRecordSize; ++landed) {
                        SCOPED_TRACE(testing::Message()
                                     << layout.name << ", " << kind.name << " host"
                                     << (cut_ignored ? " that ignores a cut" : "") << ", write "
                                     << nth << " torn after " << landed << " bytes");
                        MemoryHost host = kind.make();
                        host.cut_ignored = cut_ignored;
                        const Outcome got =
                            run_on(host, layout.old, {{HostCall::write, nth, 39, false, landed}});
                        ++runs;
                        fired = memory_host().fired > 0;
                        if (!fired) break;
                        const int copies = daily_copies_in(got.calendar, layout.old,
                                                           cut_ignored ? Rest::part : Rest::none);
                        EXPECT_EQ(got.output,
                                  kPrefix + kShown + write_error(39) + dentist_summary(copies));
                        EXPECT_EQ(got.status, 1);
                        expect_writes_held(memory_host());
                        expect_flushed(memory_host(), copies > 0 ? 1 : 0);
                    }
                    if (!fired) break;
                    ASSERT_LT(nth, 20);
                }
            }
        }
    }
    std::cout << "torn writes: " << runs << " runs\n";
}

TEST(FaultInjection, AKillOrACtrlCOnAnyWriteLeavesWholeRecords) {
    for (const Layout& layout : kLayouts) {
        for (const HostKind& kind : kHostKinds) {
            int landed_kills = 0;
            for (int nth = 1;; ++nth) {
                bool fired = false;
                for (uint16_t landed = 0; landed <= kRecordSize; ++landed) {
                    SCOPED_TRACE(testing::Message()
                                 << layout.name << ", " << kind.name << " host, killed in write "
                                 << nth << " after " << landed << " bytes");
                    Fault kill{HostCall::write, nth};
                    kill.kind = FaultKind::kill;
                    kill.landed = landed;
                    const Outcome got = run_on(kind.make(), layout.old, {kill});
                    fired = memory_host().fired > 0;
                    if (!fired) break;
                    ++landed_kills;
                    // A kill that nothing holds off may leave a copy whose length byte is
                    // still 0; a torn piece never.
                    const int copies = daily_copies_in(got.calendar, layout.old, Rest::part);
                    EXPECT_GE(copies, nth - 3) << "the copies are written in order";
                    expect_writes_held(memory_host());
                }
                if (!fired) break;
                SCOPED_TRACE(testing::Message() << layout.name << ", " << kind.name
                                                << " host, Ctrl-C on write " << nth);
                Fault stop{HostCall::write, nth};
                stop.kind = FaultKind::stop;
                const Outcome got = run_on(kind.make(), layout.old, {stop});
                daily_copies_in(got.calendar, layout.old);
                ASSERT_LT(nth, 20);
            }
            EXPECT_GE(landed_kills, 3 * (kRecordSize + 1)) << layout.name << ", " << kind.name;
        }
    }
}

// A short write of the second copy (10 bytes landed, then a full disk), and a Ctrl-C at
// each host call of that run in turn, the short write itself included: the take-back
// (the cut, its check, the zero length byte) is never cut off part way.
TEST(FaultInjection, ACtrlCAtAnyCallOfARunWithAShortWriteLeavesNoPartThatHoldsAnAppointment) {
    int runs = 0;
    for (const Layout& layout : kLayouts) {
        for (const HostKind& kind : kHostKinds) {
            for (const bool cut_ignored : {false, true}) {
                for (size_t call = 0; call < kHostCalls; ++call) {
                    for (int nth = 1;; ++nth) {
                        SCOPED_TRACE(testing::Message()
                                     << layout.name << ", " << kind.name << " host"
                                     << (cut_ignored ? " that ignores a cut" : "")
                                     << ", Ctrl-C on call " << call << " nth " << nth);
                        MemoryHost host = kind.make();
                        host.cut_ignored = cut_ignored;
                        Fault stop{static_cast<HostCall>(call), nth};
                        stop.kind = FaultKind::stop;
                        const int second_copy = host.span == 0 ? 2 : layout.first_copy_writes + 1;
                        const Outcome got =
                            run_on(host, layout.old,
                                   {{HostCall::write, second_copy, 39, false, 10}, stop});
                        ++runs;
                        if (!memory_host().stopped) break;
                        const int copies = daily_copies_in(got.calendar, layout.old,
                                                           cut_ignored ? Rest::part : Rest::none);
                        EXPECT_LE(copies, 1);
                        if (got.output.find(kSummaryWords) == std::string::npos) {
                            EXPECT_TRUE(memory_host().dead) << "a run that ends so was stopped";
                            continue;
                        }
                        // A stop after the flush waits for the end of the run.
                        EXPECT_EQ(got.output,
                                  kPrefix + kShown + write_error(39) + dentist_summary(copies));
                        EXPECT_EQ(got.status, 1);
                        EXPECT_EQ(copies, 1);
                        ASSERT_LT(nth, 100);
                    }
                }
            }
        }
    }
    std::cout << "Ctrl-C around a short write: " << runs << " runs\n";
}

// A Ctrl-C just after each release of the stops, where nothing holds it off: it ends the
// run between two copies, never after the last, whose hold passes on to the flush and
// the summary (and so never after a write that failed, which ends the copying too).
TEST(FaultInjection, ACtrlCAtEveryReleaseOfTheStopsEndsTheRunBetweenCopiesOnly) {
    for (const Layout& layout : kLayouts) {
        for (const HostKind& kind : kHostKinds) {
            for (const bool failing : {false, true}) {
                for (int nth = 1;; ++nth) {
                    SCOPED_TRACE(testing::Message() << layout.name << ", " << kind.name << " host"
                                                    << (failing ? ", the third copy failed" : "")
                                                    << ", Ctrl-C after release " << nth);
                    MemoryHost host = kind.make();
                    host.stop_after_release = nth;
                    const int third_copy = host.span == 0 ? 3 : layout.first_copy_writes + 2;
                    std::vector<Fault> faults;
                    if (failing) faults.push_back({HostCall::write, third_copy, 39});
                    const Outcome got = run_on(host, layout.old, faults);
                    const int copies = daily_copies_in(got.calendar, layout.old);
                    if (!memory_host().stopped) {
                        EXPECT_EQ(got.output, kPrefix + kShown +
                                                  (failing ? write_error(39) : std::string()) +
                                                  dentist_summary(failing ? 2 : 3));
                        EXPECT_EQ(got.status, failing ? 1 : 0);
                        EXPECT_EQ(copies, failing ? 2 : 3);
                        EXPECT_EQ(std::count(memory_host().log.begin(), memory_host().log.end(),
                                             HostCall::flush),
                                  1);
                        break;
                    }
                    EXPECT_EQ(copies, nth) << "a stop between copies ends the run there";
                    EXPECT_LT(nth, 3) << "a stop cut into the end of the run";
                    // The confirmation's prompt waited in the buffer when the run ended.
                    EXPECT_EQ(got.output, (kPrefix + kShown).substr(0, got.output.size()));
                    EXPECT_EQ(got.output.find(kSummaryWords), std::string::npos);
                    ASSERT_LT(nth, 10);
                }
            }
        }
    }
}

// Storage that takes every write but holds less after the flush (DOSBox's folders on a
// full disk): the summary counts what it holds, a torn copy is taken back, and bytes
// past the run's own end are not the run's.
TEST(FaultInjection, StorageThatKeepsLessThanItTookIsAWriteFailure) {
    const std::string two = kOld + copies_of(kFound, {date_after(1), date_after(2)});
    std::string third = copies_of(kFound, {date_after(3)}).substr(0, 10);
    const struct {
        std::string_view name;
        size_t leaves;
        DosErrorCode flush_error;
        bool cut_ignored;
        std::string tail;
        int status;
        std::string calendar;
    } rows[] = {
        {"a torn third copy", two.size() + 10, 0, false, write_error(29) + dentist_summary(2), 1,
         two},
        {"a torn third copy, the cut ignored", two.size() + 10, 0, true,
         write_error(29) + dentist_summary(2), 1, two + third.replace(4, 1, 1, '\0')},
        {"two whole copies and the flush's own error", two.size(), 39, false,
         write_error(39) + dentist_summary(2), 1, two},
        {"less than the old file", kOld.size() - 5, 0, false, write_error(29) + dentist_summary(0),
         1, kOld.substr(0, kOld.size() - 5)},
        {"more than the run wrote", kOld.size() + kCopies.size() + 5, 0, false, dentist_summary(3),
         0, kOld + kCopies + "xxxxx"},
    };
    for (const HostKind& kind : kHostKinds) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << kind.name << " host, " << row.name);
            MemoryHost host = kind.make();
            host.flush_leaves = static_cast<int64_t>(row.leaves);
            host.cut_ignored = row.cut_ignored;
            std::vector<Fault> faults;
            if (row.flush_error != 0) faults.push_back({HostCall::flush, 1, row.flush_error});
            const Outcome got = run_on(host, kOld, faults);
            EXPECT_EQ(got.output, kPrefix + kShown + row.tail);
            EXPECT_EQ(got.status, row.status);
            EXPECT_EQ(got.calendar, row.calendar);
            expect_writes_held(memory_host());
        }
    }
}

TEST(FaultInjection, ReadsSplitShortAreGatheredIntoWholeRecords) {
    for (const HostKind& kind : kHostKinds) {
        for (const int most : {1, 4, 30}) {
            SCOPED_TRACE(testing::Message() << kind.name << " host, reads of " << most << " bytes");
            MemoryHost host = kind.make();
            host.read_most = static_cast<uint16_t>(most);
            const Outcome got = run_on(host, kOld, {});
            EXPECT_EQ(got.output, kComplete);
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(daily_copies_in(got.calendar, kOld), 3);
        }
    }
}

TEST(FaultInjection, TheCopiesAreFlushedOnceBeforeTheSummary) {
    const struct {
        std::string_view name;
        std::string_view count;
        std::vector<Fault> faults;
        int flushes;
        std::string tail;
    } rows[] = {
        {"three copies", "3", {}, 1, dentist_summary(3)},
        {"no copies asked for", "0", {}, 0, dentist_summary(0)},
        {"the first copy failed",
         "3",
         {{HostCall::write, 1, 39}},
         0,
         write_error(39) + dentist_summary(0)},
        {"the third copy failed",
         "3",
         {{HostCall::write, 3, 39}},
         1,
         write_error(39) + dentist_summary(2)},
        {"the third copy and the flush failed",
         "3",
         {{HostCall::write, 3, 39}, {HostCall::flush, 1, 29}},
         1,
         write_error(39) + write_error(29) + dentist_summary(2)},
    };
    for (const HostKind& kind : kHostKinds) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << kind.name << " host, " << row.name);
            const std::string replies = "3/15/86 9:30a\nD\n" + std::string(row.count) + "\nY\n";
            const Outcome got = run_on(kind.make(), kOld, row.faults, replies);
            EXPECT_EQ(got.output, kPrefix + kShown + row.tail);
            const std::vector<HostCall>& log = memory_host().log;
            const auto flush = expect_flushed(memory_host(), row.flushes);
            if (row.flushes == 0) continue;
            // The flush follows the last write and comes before the line that reports.
            EXPECT_EQ(log.back(), HostCall::console_write);
            EXPECT_EQ(std::count(flush, log.end(), HostCall::console_write),
                      std::count(row.tail.begin(), row.tail.end(), '\n'));
        }
    }
}

TEST(Console, WritesTheHostsLineBreakButNeverTheRecordsOwn) {
    MemoryHost host;
    host.line_break = "\r\n";
    const std::string found = record(86, 3, 15, 4, "two\nlines");
    const Outcome got = run_on(host, found, {}, "3/15/86 9:30a\r\nD\r\n1\r\nY\r\n");
    EXPECT_EQ(got.status, 0);
    // The record's own line break is a control byte, shown as the PC's glyph for it
    // (U+25D9), never as CR LF; every one of the program's is CR LF.
    const std::string expected =
        with_crlf(kPrefix + "\n3/15/86 9:30 two") + "\u25D9lines" +
        with_crlf("\n" + std::string(kConfirmation) + summary(1, "3/16/1986"));
    EXPECT_EQ(got.output, expected);
    EXPECT_EQ(got.calendar, found + copies_of(found, {{3, 16, 86}}));
}

} // namespace
} // namespace recurra::test
