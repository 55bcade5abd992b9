// The POSIX host as the built program meets it: errors injected into its system
// calls by strace, signals landed on a chosen write, standard streams that a parent
// left closed or non-blocking, and the flush that puts the copies into storage.
#include "tests/harness/harness.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace recurra::test {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";

// Runs the built recurra under strace with `options` on a fresh calendar holding
// `calendar`; the trace goes to `trace` (or nowhere). `in_child` runs before strace
// starts, with no core file for a signal that would leave one.
CalendarRun run_traced(const std::vector<std::string>& options, const std::string& calendar,
                       std::string_view replies, const std::string& trace = "/dev/null",
                       const std::function<void()>& in_child = {}) {
    TempDir dir;
    const std::string path = dir.path("calendar.dat");
    write_file(path, calendar);
    std::vector<std::string> args = {"-o", trace};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {RECURRA_EXE, path});
    // The leak checker of a sanitizer build cannot run under a tracer.
    RunResult run = run_program({.program = kStrace,
                                 .args = args,
                                 .in_child =
                                     [&in_child] {
                                         ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
                                         const rlimit no_core{0, 0};
                                         ::setrlimit(RLIMIT_CORE, &no_core);
                                         if (in_child) in_child();
                                     }},
                                replies);
    return {std::move(run.output), run.status, read_file(path), run.signal};
}

class UnderStrace : public testing::Test {
  protected:
    void SetUp() override {
        if (::access(kStrace, X_OK) != 0)
            GTEST_FAIL() << "strace is missing: install the Debian package strace";
        // A dynamic program's loader makes system calls of its own before the count starts.
        if (!RECURRA_STATIC_BUILD)
            GTEST_SKIP() << "this build is linked dynamically (the sanitizers'), so its loader's "
                            "calls would be counted; the static release build counts them";
    }
};

TEST_F(UnderStrace, HostErrorsBecomeDosErrorCodes) {
    // The first read is of the replies, the second of the calendar's first record.
    const std::string written = dentist_summary(1);
    const std::string none = dentist_summary(0);
    const struct {
        std::string inject, tail;
        int status;
        int copies;
        std::string_view replies = "3/15/86 9:30a\nD\n1\nY\n";
    } rows[] = {
        {"read:error=EINTR:when=1", kShown + written, 0, 1}, // the replies are read again
        {"read:error=EIO:when=2", error_line("reading", 30), 1, 0},
        {"read:error=EBADF:when=2", error_line("reading", 6), 1, 0},
        {"read:error=ENOMEM:when=2", error_line("reading", 8), 1, 0},
        {"read:error=EINVAL:when=2", error_line("reading", 31), 1, 0},
        {"read:error=EINTR:when=2", kShown + written, 0, 1},
        {"lseek:error=EIO:when=1", kShown + error_line("writing", 31) + none, 1, 0},
        // No copy asked for: the end of the file is never needed.
        {"lseek:error=EIO:when=1", kShown + none, 0, 0, "3/15/86 9:30a\nD\n0\nY\n"},
        {"lseek:error=EIO:when=1", kShown + summary(-2, "3/15/1986"), 0, 0,
         "3/15/86 9:30a\nD\n-2\nY\n"},
        {"pwrite64:error=EIO:when=1", kShown + error_line("writing", 29) + none, 1, 0},
        {"pwrite64:error=ENOSPC:when=1", kShown + error_line("writing", 39) + none, 1, 0},
        {"pwrite64:error=EFBIG:when=1", kShown + error_line("writing", 39) + none, 1, 0},
        {"pwrite64:error=EDQUOT:when=1", kShown + error_line("writing", 39) + none, 1, 0},
        {"pwrite64:error=EAGAIN:when=1", kShown + error_line("writing", 31) + none, 1, 0},
        {"pwrite64:error=EINTR:when=1", kShown + written, 0, 1},
        // The copy is in the file, but storage failed it: that is said before the summary.
        {"fdatasync:error=EIO:when=1", kShown + error_line("writing", 29) + written, 1, 1},
        {"fdatasync:error=ENOSPC:when=1", kShown + error_line("writing", 39) + written, 1, 1},
        {"fdatasync:error=EINTR:when=1", kShown + written, 0, 1},
        {"fdatasync:error=EINVAL:when=1", kShown + written, 0, 1}, // cannot flush at all
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.inject + " with the replies " + std::string(row.replies));
        const CalendarRun run = run_traced({"-e", "inject=" + row.inject}, kDentist, row.replies);
        EXPECT_EQ(run.output, kPrefix + row.tail);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(daily_copies_in(run.after, kDentist), row.copies);
    }
}

// The system calls of a run, one a line, as strace names them.
std::vector<std::string> trace_lines(const std::string& path) {
    std::istringstream in(read_file(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(UnderStrace, OneFlushAfterTheLastCopyAndBeforeTheSummary) {
    TempDir dir;
    const std::string trace = dir.path("trace");
    for (const int count : {3, 0, -2}) {
        SCOPED_TRACE(count);
        const CalendarRun run =
            run_traced({"-s", "200", "-e", "trace=pwrite64,fdatasync,write"}, kDentist,
                       "3/15/86 9:30a\nD\n" + std::to_string(count) + "\nY\n", trace);
        ASSERT_EQ(run.status, 0);
        const std::vector<std::string> lines = trace_lines(trace);
        size_t flushes = 0, flush_at = 0, last_write_at = 0, summary_at = 0;
        for (size_t k = 0; k < lines.size(); ++k) {
            if (lines[k].starts_with("fdatasync(")) {
                ++flushes;
                flush_at = k;
            }
            if (lines[k].starts_with("pwrite64(")) last_write_at = k;
            if (lines[k].find(kSummaryWords) != std::string::npos) summary_at = k;
        }
        ASSERT_NE(summary_at, 0u);
        if (count <= 0) {
            EXPECT_EQ(flushes, 0u) << "nothing was written, so nothing is flushed";
            continue;
        }
        EXPECT_EQ(flushes, 1u);
        EXPECT_GT(flush_at, last_write_at);
        EXPECT_LT(flush_at, summary_at);
        EXPECT_EQ(daily_copies_in(run.after, kDentist), 3);
    }
}

// 131 records ahead of the dentist: of its 140 daily copies, the first starts 4 bytes
// before a page ends and is written in three pieces, the 133rd 8 bytes before the next
// and is written in two (its length byte lies in the first page): 143 writes in all,
// 3 of them with a record unfinished after them.
const std::string kBeforePageEnd = [] {
    std::string old;
    for (int k = 0; k < 131; ++k) old += record(86, 3, 14, 4, "Before");
    return old + kDentist;
}();

// What a run that a signal ends during the copies has printed: the confirmation's
// prompt, which the replies already waiting answered, was still in the buffer.
const std::string kStopped = kPrefix + "\n3/15/86 9:30 Dentist\n";

// The copy of kBeforePageEnd's 140 to which write `nth` belongs: the first is written
// in writes 1 to 3, the 133rd in writes 135 and 136.
int copy_of_write(int nth) {
    if (nth <= 3) return 1;
    if (nth <= 134) return nth - 2;
    if (nth <= 136) return 133;
    return nth - 3;
}

// Lands `signal` on each write of the copies in turn: a Ctrl-C (or any signal a user or
// a parent sends to stop the process) ends it with that signal once the copy in which
// it came is whole, neither before nor later; a kill, which nothing can hold off, leaves
// at most one last record whose length byte is 0. Each signal is a test of its own, so
// that the five run side by side.
void land_on_every_write(int signal) {
    int landed = 0;
    int unfinished = 0;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(testing::Message() << "signal " << signal << " on write " << nth);
        const CalendarRun run = run_traced(
            {"-e", "trace=pwrite64", "-e",
             "inject=pwrite64:signal=" + std::to_string(signal) + ":when=" + std::to_string(nth)},
            kBeforePageEnd, "3/15/86 9:30a\nD\n140\nY\n");
        size_t rest = 0;
        const int copies = daily_copies_in(
            run.after, kBeforePageEnd, signal == SIGKILL ? Rest::empty_record : Rest::none, &rest);
        if (run.status == 0) {
            EXPECT_EQ(copies, 140);
            break;
        }
        EXPECT_EQ(run.status, 128 + signal);
        EXPECT_EQ(run.signal, signal) << "the run must end by the signal itself";
        EXPECT_EQ(run.output, kStopped);
        if (signal == SIGKILL) {
            EXPECT_GE(copies, copy_of_write(nth) - 1); // the records are written in order
        } else {
            EXPECT_EQ(copies, copy_of_write(nth));
        }
        ++landed;
        unfinished += rest != 0 ? 1 : 0;
        ASSERT_LT(nth, 200);
    }
    EXPECT_EQ(landed, 143);
    EXPECT_EQ(unfinished, signal == SIGKILL ? 3 : 0) << "a signal between pieces";
}

TEST_F(UnderStrace, ASigintOnAnyWriteLeavesWholeRecords) { land_on_every_write(SIGINT); }
TEST_F(UnderStrace, ASigtermOnAnyWriteLeavesWholeRecords) { land_on_every_write(SIGTERM); }
TEST_F(UnderStrace, ASighupOnAnyWriteLeavesWholeRecords) { land_on_every_write(SIGHUP); }
TEST_F(UnderStrace, ASigquitOnAnyWriteLeavesWholeRecords) { land_on_every_write(SIGQUIT); }
TEST_F(UnderStrace, ASigkillOnAnyWriteLeavesWholeRecords) { land_on_every_write(SIGKILL); }

// A copy cut short by a file-size limit (10 of its bytes written, then EFBIG), and a
// Ctrl-C at each system call from the move to the end on: the part is taken back before
// the Ctrl-C ends the run, and one that comes after the flush waits for the summary.
TEST_F(UnderStrace, ASignalAtAnyCallAroundAShortWriteLeavesWholeRecords) {
    const std::string reported = kPrefix + kShown + write_error(39) + dentist_summary(2);
    const struct {
        std::string call;
        int nth;
        int status;
        int copies;
        std::string output;
    } rows[] = {
        {"lseek", 1, 130, 0, kStopped},    {"pwrite64", 1, 130, 1, kStopped},
        {"pwrite64", 2, 130, 2, kStopped}, {"pwrite64", 3, 130, 2, kStopped}, // the short one
        {"pwrite64", 4, 130, 2, kStopped}, {"ftruncate", 1, 130, 2, kStopped},
        {"lseek", 2, 130, 2, kStopped},    {"lseek", 3, 130, 2, kStopped},
        {"fdatasync", 1, 1, 2, reported},  {"lseek", 4, 1, 2, reported},
    };
    const auto limit = [] {
        const rlimit rl{3 * kRecordSize + 10, 3 * kRecordSize + 10};
        ::setrlimit(RLIMIT_FSIZE, &rl);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "SIGINT on " << row.call << " " << row.nth);
        // The trace goes nowhere: a file would meet the limit too.
        const CalendarRun run =
            run_traced({"-e", "trace=lseek,pwrite64,ftruncate,fdatasync", "-e",
                        "inject=" + row.call + ":signal=SIGINT:when=" + std::to_string(row.nth)},
                       kDentist, "3/15/86 9:30a\nD\n5\nY\n", "/dev/null", limit);
        EXPECT_EQ(run.output, row.output);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.signal, row.status == 130 ? SIGINT : 0) << "a stop ends the run by SIGINT";
        EXPECT_EQ(daily_copies_in(run.after, kDentist), row.copies);
    }
}

// The stops cost no system call per record: 32,767 copies, of which 248 cross a page.
TEST_F(UnderStrace, HoldingTheStopsMakesNoSignalMaskCallPerRecord) {
    TempDir dir;
    const std::string trace = dir.path("trace");
    const CalendarRun run = run_traced({"-f", "--seccomp-bpf", "-e", "trace=rt_sigprocmask"},
                                       kDentist, "3/15/86 9:30a\nD\n32767\nY\n", trace);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(daily_copies_in(run.after, kDentist), 32767);
    const std::vector<std::string> lines = trace_lines(trace);
    const auto calls = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("rt_sigprocmask(") != std::string::npos;
    });
    std::cout << "rt_sigprocmask calls in 32,767 copies: " << calls << "\n";
    EXPECT_LE(calls, 4);
}

// A stop signal that the parent blocked stays blocked for the whole run: one that comes
// during the copies neither ends the run nor waits for a release to end it.
TEST_F(UnderStrace, ASignalTheParentBlockedStaysBlocked) {
    for (const int nth : {1, 2, 5}) {
        SCOPED_TRACE(testing::Message() << "SIGTERM on write " << nth);
        const CalendarRun run =
            run_traced({"-e", "trace=pwrite64", "-e",
                        "inject=pwrite64:signal=SIGTERM:when=" + std::to_string(nth)},
                       kBeforePageEnd, "3/15/86 9:30a\nD\n5\nY\n", "/dev/null", [] {
                           sigset_t term;
                           sigemptyset(&term);
                           sigaddset(&term, SIGTERM);
                           ::sigprocmask(SIG_BLOCK, &term, nullptr);
                       });
        EXPECT_EQ(run.output, kPrefix + kShown + dentist_summary(5));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(daily_copies_in(run.after, kBeforePageEnd), 5);
    }
}

TEST(StandardStreams, ClosedAtStartNeverBecomeTheCalendar) {
    const std::string old = kDentist + record(86, 4, 1, 4, "Other");
    // Output closed: the prompts would have been written over the first records.
    CalendarRun run = run_on_calendar(old, "3/15/86 9:30a\nD\n2\nY\n", [] { ::close(1); });
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.after, old + copies_of(kDentist, {{3, 16, 86}, {3, 17, 86}}));
    // Input closed: the end of the input, not the calendar's bytes read as replies,
    // though its first record spells a whole dialogue.
    const std::string replies = "3/15/86 9:30a\nD\n1\nY\n";
    const std::string spelled = replies + std::string(kRecordSize - replies.size(), ' ') + old;
    run = run_on_calendar(spelled, "", [] { ::close(0); });
    EXPECT_EQ(run.output, kPrefix + kInvalidDate);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after, spelled);
    // Both closed, and standard error too.
    run = run_on_calendar(old, "", [] {
        ::close(0);
        ::close(1);
        ::close(2);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after, old);
}

TEST(StandardStreams, ANonBlockingInputIsWaitedFor) {
    TempDir dir;
    const std::string path = dir.path("cal");
    write_file(path, kDentist);
    const RunResult run =
        run_program({.program = RECURRA_EXE,
                     .args = {path},
                     .in_child = [] { ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK); }},
                    asking(1), std::chrono::milliseconds(300));
    EXPECT_EQ(run.output, kPrefix + kShown + summary(1, "3/16/1986"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(path), kDentist + copies_of(kDentist, {{3, 16, 86}}));
}

// A parent that made standard output non-blocking and is slow to read it: every prompt
// and the summary wait until the pipe takes them.
TEST(StandardStreams, AFullNonBlockingOutputIsWaitedFor) {
    TempDir dir;
    const std::string path = dir.path("cal");
    write_file(path, kDentist);
    // The pipe made one page small and filled before the program starts; the test
    // reads nothing of it until the replies go, 300 ms on.
    const auto fill_output = [] {
        ::fcntl(1, F_SETPIPE_SZ, 4096);
        ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
        const char junk[512] = {};
        while (::write(1, junk, sizeof junk) > 0) {
        }
    };
    const RunResult run =
        run_program({.program = RECURRA_EXE, .args = {path}, .in_child = fill_output}, asking(1),
                    std::chrono::milliseconds(300));
    const size_t filled = run.output.find_first_not_of('\0');
    ASSERT_NE(filled, std::string::npos);
    EXPECT_GT(filled, 0u);
    EXPECT_EQ(run.output.substr(filled), kPrefix + kShown + summary(1, "3/16/1986"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(path), kDentist + copies_of(kDentist, {{3, 16, 86}}));
}

// With SIGPIPE at its default, a reader that went away ends the lister by that signal,
// with nothing said, as it ends any program that writes to a pipe.
TEST(StandardStreams, TheListerEndsQuietlyBySigpipe) {
    TempDir dir;
    write_file(dir.path("cal"), kDentist);
    const auto pipe_gone = [] {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], 1) != 1) ::_exit(120);
        ::close(ends[0]);
        ::close(ends[1]);
        ::signal(SIGPIPE, SIG_DFL);
    };
    const RunResult run = run_program({.program = RECURRA_LIST_EXE,
                                       .args = {dir.path("cal")},
                                       .in_child = pipe_gone,
                                       .error_file = dir.path("stderr.txt")});
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_EQ(read_file(dir.path("stderr.txt")), "");
}

// The open, the read and a write refused by the operating system itself.
TEST(PosixHost, ReportsAFailedReadWithItsErrorCode) {
    // Reading a process's own memory at address 0 fails with EIO.
    const RunResult run = run_recurra({"/proc/self/mem"}, "3/15/86 9:30a\nD\n1\nY\n");
    if (run.output.find("Unable to open") != std::string::npos)
        GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    EXPECT_EQ(run.output, kPrefix + error_line("reading", 30));
    EXPECT_EQ(run.status, 1);
}

// A file-size limit of `limit` bytes for the child, which inherits SIGXFSZ as
// `disposition` (left at its default, or ignored).
std::function<void()> file_size_limit(rlim_t limit, sighandler_t disposition) {
    return [limit, disposition] {
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ::signal(SIGXFSZ, disposition);
    };
}

TEST(PosixHost, AFailedWriteKeepsWholeRecordsAndReportsWhatWasWritten) {
    const std::string& found = kDentist;
    const struct {
        rlim_t limit;
        std::string tail;
        std::vector<Ymd> written;
    } rows[] = {
        {2 * kRecordSize + 10, write_error(39) + dentist_summary(1), {{3, 16, 86}}},
        {kRecordSize, write_error(39) + dentist_summary(0), {}},
    };
    for (const auto& row : rows) {
        for (const sighandler_t disposition : {SIG_DFL, SIG_IGN}) {
            SCOPED_TRACE(testing::Message() << "limit " << row.limit
                                            << (disposition == SIG_IGN ? ", SIGXFSZ ignored" : ""));
            const CalendarRun run = run_on_calendar(found, "3/15/86 9:30a\nD\n5\nY\n",
                                                    file_size_limit(row.limit, disposition));
            EXPECT_EQ(run.output, kPrefix + kShown + row.tail);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.after, found + copies_of(found, row.written));
        }
    }
}

TEST(PosixHost, RefusesAFileThatCannotBeAnOpenCalendar) {
    TempDir dir;
    const std::string& old = kDentist;
    write_file(dir.path("read-only"), old);
    ASSERT_EQ(::chmod(dir.path("read-only").c_str(), 0444), 0);
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0666), 0);
    ASSERT_EQ(::mkdir(dir.path("folder").c_str(), 0777), 0);
    for (const std::string& name :
         {dir.path("missing"), dir.path("read-only"), dir.path("fifo"), dir.path("folder"),
          std::string("/dev/zero"), std::string("/dev/full")}) {
        const RunResult run = run_recurra({name}, "3/15/86 9:30a\nD\n1\nY\n");
        EXPECT_EQ(run.output, std::string(kBanner) + unable_to_open(name));
        EXPECT_EQ(run.status, 1) << name;
    }
    EXPECT_FALSE(file_exists(dir.path("missing")));
    EXPECT_EQ(read_file(dir.path("read-only")), old);
}

// A user's run opens only a file that its user may read and write; root could open any
// of these. The runs are nobody's where the test is root, on files that nobody owns and,
// then, on files of root's.
TEST(PosixHost, OpensOnlyAFileThatItsUserMayReadAndWrite) {
    TempDir dir;
    dir.open_to_others();
    struct Row {
        std::string name;
        mode_t mode;
        bool users; // the user's own, or root's
        bool opens;
    };
    // The first opens: the folder is open to the user, and the refusals are the files'.
    std::vector<Row> rows = {
        {"writable", 0644, true, true},
        {"read-only", 0444, true, false},
        {"write-only", 0200, true, false},
    };
    if (runs_as_nobody()) {
        rows.push_back({"root's", 0644, false, false});
        rows.push_back({"root's, writable by all", 0666, false, true});
    }
    const std::string& found = kDentist;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.path(row.name);
        write_with_rights(path, found, row.mode, row.users);
        const RunResult run =
            run_program({.program = RECURRA_EXE, .args = {path}, .unprivileged = true},
                        "3/15/86 9:30a\nD\n1\nY\n");
        EXPECT_EQ(run.output, row.opens ? kPrefix + kShown + dentist_summary(1)
                                        : std::string(kBanner) + unable_to_open(path));
        EXPECT_EQ(run.status, row.opens ? 0 : 1);
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        EXPECT_EQ(read_file(path), row.opens ? found + copies_of(found, {{3, 16, 86}}) : found);
    }
}

// A file that its owner cannot write opens where its group or others may write it: for
// root, who may write any file; and for a user who may write it through its group or
// others, which only root can make here (a file of root's, nobody in its group or not).
TEST(PosixHost, OpensAFileWritableOnlyThroughItsGroupOrOthers) {
    if (!runs_as_nobody())
        GTEST_SKIP() << "only root can open a file that its owner cannot write, or make one "
                        "that another user may write only through its group or others";
    const std::string& found = kDentist;
    const struct {
        mode_t mode;
        gid_t group;
        bool unprivileged;
    } rows[] = {
        {0060, 0, false},
        {0020, 0, false},
        {0006, 0, false},
        {0002, 0, false},
        // Nobody must read the file too: its group's rights are nobody's by nogroup,
        // others' are nobody's where the group is root's.
        {0060, kNogroup, true},
        {0006, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::oct << row.mode << std::dec << " of group "
                                        << row.group << (row.unprivileged ? ", as nobody" : ""));
        TempDir dir;
        dir.open_to_others();
        const std::string path = dir.path("cal");
        write_file(path, found);
        ASSERT_EQ(::chown(path.c_str(), 0, row.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
        const RunResult run =
            run_program({.program = RECURRA_EXE, .args = {path}, .unprivileged = row.unprivileged},
                        "3/15/86 9:30a\nD\n1\nY\n");
        EXPECT_EQ(run.output, kPrefix + kShown + dentist_summary(1));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(path), found + copies_of(found, {{3, 16, 86}}));
    }
}

// recurra-list opens a calendar to read it only: its user lists one that the user may
// read and not write, and is refused, in the system's words, one that it may not read.
// The lister runs in the folder, by the file's name, as the user of an unprivileged run
// (nobody, where the test is root, who could open any of these for writing too), on
// files that user owns, and, where the test is root, on files of root's. Under wine, a
// run cannot be another user's: wine refuses a prefix that is not its user's own.
TEST(PosixLister, ListsACalendarThatItsUserMayReadButNotWrite) {
    TempDir dir;
    dir.open_to_others();
    struct Row {
        std::string name;
        mode_t mode;
        bool users; // the user's own, or root's
        std::string err;
    };
    std::vector<Row> rows = {
        {"read-only.cal", 0444, true, ""},
        {"read-only-for-me.cal", 0464, true, ""},
        {"locked.cal", 0000, true, "recurra-list: locked.cal: Permission denied\n"},
    };
    if (runs_as_nobody()) {
        rows.push_back({"roots.cal", 0644, false, ""});
        rows.push_back({"roots-for-its-group.cal", 0660, false,
                        "recurra-list: roots-for-its-group.cal: Permission denied\n"});
    }
    TempDir errors;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.path(row.name);
        write_with_rights(path, kDentist, row.mode, row.users);
        const std::string err = errors.path(row.name + ".err");
        const RunResult run = run_program({.program = RECURRA_LIST_EXE,
                                           .args = {row.name},
                                           .folder = dir.path(""),
                                           .error_file = err,
                                           .unprivileged = true});
        EXPECT_EQ(run.output, row.err.empty() ? "1986-03-15 09:30 Dentist\n" : "");
        EXPECT_EQ(read_file(err), row.err);
        EXPECT_EQ(run.status, row.err.empty() ? 0 : 1);
    }
}

} // namespace
} // namespace recurra::test
