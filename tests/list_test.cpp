// The built recurra-list run as a user runs it, on real files in a temporary folder:
// what it lists on standard output, what it says on standard error, and its status,
// compared exactly. On the host under test: the Linux build, or under wine the
// Windows build, whose lines must end with CR LF.
#include "tests/harness/harness.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recurra::test {
namespace {

struct ListRun {
    std::string out;
    std::string err;
    int status;
};

// Runs recurra-list of the host under test in `dir` with `args`; its standard error
// goes to a file of the run's own. `in_child` runs in the child last.
ListRun run_list(const TempDir& dir, const std::vector<std::string>& args,
                 const std::function<void()>& in_child = {}) {
    const HostUnderTest& host = host_under_test();
    const std::string errors = dir.path("stderr.txt");
    Launch launch = host.launch(args, dir.path(""), Program::recurra_list);
    launch.error_file = errors;
    if (in_child) {
        launch.in_child = [first = launch.in_child, in_child] {
            if (first) first();
            in_child();
        };
    }
    const RunResult run = host.run(launch, "");
    const std::string err = file_exists(errors) ? read_file(errors) : "";
    std::filesystem::remove(errors);
    return {run.output, host.as_written(err), run.status};
}

// A row: the calendar's bytes, then what the listing shows of them.
struct Case {
    std::string_view name;
    std::string calendar;
    std::string out;
    std::string err;
    int status;
};

// Forty appointments at one time, each behind one of forty at a later time: as many
// as it takes for a sort that ignores the place in the file to mix up the ties.
Case many_ties() {
    Case c{"many ties keep their order in the file", "", "", "", 0};
    std::string later_lines;
    for (int k = 1; k <= 40; ++k) {
        const std::string tie = "Tie " + std::to_string(k);
        const std::string later = "Later " + std::to_string(k);
        c.calendar += record(87, 1, 1, 26, later) + record(86, 3, 15, 4, tie);
        c.out += "1986-03-15 09:30 " + tie + "\n";
        later_lines += "1987-01-01 20:30 " + later + "\n";
    }
    c.out += later_lines;
    return c;
}

// Two daily runs of copies through March, the one at 13:00 written before the one at
// 9:30: a month of 62 appointments, past the 31 that a month's sort takes one by one,
// on days on both sides of the 16th.
Case a_month_of_daily_copies() {
    Case c{"a month of daily copies is listed day by day", "", "", "", 0};
    for (const auto& [slot, text] : {std::pair{11, "Lunch"}, std::pair{4, "Dentist"}}) {
        for (int day = 1; day <= 31; ++day) c.calendar += record(86, 3, day, slot, text);
    }
    for (int day = 1; day <= 31; ++day) {
        const std::string date = (day < 10 ? "1986-03-0" : "1986-03-") + std::to_string(day);
        c.out += date + " 09:30 Dentist\n" + date + " 13:00 Lunch\n";
    }
    return c;
}

TEST(Lister, ListsEveryAppointmentAndNamesWhatItCannot) {
    const std::string the_26 = "abcdefghijklmnopqrstuvwxyz";
    const std::vector<Case> cases = {
        {"sorted by date, then time, then place in the file",
         record(86, 3, 15, 11, "Lunch") + record(86, 3, 15, 4, "Dentist") +
             record(255, 12, 31, 26, "Last") + record(86, 3, 15, 4, "Second at 9:30") +
             record(86, 3, 14, 26, "Eve") + record(0, 1, 1, 1, "First") +
             record(86, 3, 15, 4, "Dentist again"),
         "1900-01-01 08:00 First\n"
         "1986-03-14 20:30 Eve\n"
         "1986-03-15 09:30 Dentist\n"
         "1986-03-15 09:30 Second at 9:30\n"
         "1986-03-15 09:30 Dentist again\n"
         "1986-03-15 13:00 Lunch\n"
         "2155-12-31 20:30 Last\n",
         "", 0},
        many_ties(),
        a_month_of_daily_copies(),
        {"the text: 26 bytes at most, up to a zero byte; an empty record passed over",
         record(86, 6, 2, 4, the_26, 99) + record(86, 6, 3, 4, std::string("ab\0cd", 5)) +
             record(86, 6, 1, 4, "Not shown", 0, 'x') + record(86, 6, 4, 4, the_26) +
             record(86, 6, 5, 4, std::string("\0zz", 3)),
         "1986-06-02 09:30 " + the_26 + "\n1986-06-03 09:30 ab\n1986-06-04 09:30 " + the_26 +
             "\n1986-06-05 09:30 \n",
         "", 0},
        {"impossible dates and slots are named, the rest listed",
         record(86, 0, 1, 4, "Month 0") + record(86, 4, 31, 4, "31 April") +
             record(85, 2, 29, 4, "29 Feb 1985") + record(84, 2, 29, 4, "29 Feb 1984") +
             record(86, 13, 1, 4, "Month 13") + record(86, 5, 0, 4, "Day 0") +
             record(86, 5, 1, 0, "Slot 0") + record(86, 5, 1, 27, "Slot 27") +
             record(86, 0, 0, 0, "", 0) + record(86, 255, 255, 200, "All wrong") +
             record(100, 2, 29, 4, "29 Feb 2000") + record(0, 2, 29, 4, "29 Feb 1900") +
             record(86, 10, 0, 4, "Day 0 of October") + record(86, 0, 10, 4, "Month 0, day 10"),
         "1984-02-29 09:30 29 Feb 1984\n2000-02-29 09:30 29 Feb 2000\n",
         "recurra-list: record 1: no such date 1986-00-01\n"
         "recurra-list: record 2: no such date 1986-04-31\n"
         "recurra-list: record 3: no such date 1985-02-29\n"
         "recurra-list: record 5: no such date 1986-13-01\n"
         "recurra-list: record 6: no such date 1986-05-00\n"
         "recurra-list: record 7: no such time slot 0 (the slots are 1 to 26)\n"
         "recurra-list: record 8: no such time slot 27 (the slots are 1 to 26)\n"
         "recurra-list: record 10: no such date 1986-255-255\n"
         "recurra-list: record 12: no such date 1900-02-29\n"
         "recurra-list: record 13: no such date 1986-10-00\n"
         "recurra-list: record 14: no such date 1986-00-10\n",
         1},
        {"a partial last record is named",
         record(86, 3, 15, 4, "Dentist") + record(86, 3, 16, 4, "Next day") +
             record(86, 3, 17, 4, "Cut").substr(0, 8),
         "1986-03-15 09:30 Dentist\n1986-03-16 09:30 Next day\n",
         "recurra-list: the file ends with 8 bytes of a partial record\n", 1},
        {"an empty file lists nothing", "", "", "", 0},
        {"code page 437 as UTF-8, control bytes as the PC's glyphs",
         record(86, 3, 15, 4, "Caf\x82 M\x81ller \x01\x1b[2J\x7f\x0d\x0a\xe1\xff"),
         "1986-03-15 09:30 Caf\xc3\xa9 M\xc3\xbcller \xe2\x98\xba\xe2\x86\x90[2J\xe2\x8c\x82"
         "\xe2\x99\xaa\xe2\x97\x99\xc3\x9f\xc2\xa0\n",
         "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.path("sk.cal"), c.calendar);
        const ListRun run = run_list(dir, {"sk.cal"});
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(read_file(dir.path("sk.cal")), c.calendar) << "the lister changed the file";
    }
}

TEST(Lister, RefusesWhatItCannotReadInTheHostsOwnWords) {
    const HostUnderTest& host = host_under_test();
    TempDir dir;
    std::filesystem::create_directory(dir.path("folder"));
    const std::string not_there = host.words(Failure::no_such_file);
    std::vector<std::pair<std::string, std::string>> rows = {
        {"missing.cal", "recurra-list: missing.cal: " + not_there + "\n"},
        {"folder", "recurra-list: folder: " + host.words(Failure::folder) + "\n"},
        // Windows has no such name at all: a control character is no part of one.
        {"esc\x1b]0;x\x07.cal",
         "recurra-list: esc?]0;x?.cal: " + host.words(Failure::bad_name) + "\n"},
        // The C1 controls, CSI among them, as UTF-8; and a name in UTF-8 stays whole.
        {"c1\xc2\x9b"
         "2J\xc2\x85.cal",
         "recurra-list: c1??2J??.cal: " + not_there + "\n"},
        {"M\xc3\xbcller.cal", "recurra-list: M\xc3\xbcller.cal: " + not_there + "\n"},
    };
    // A device, which is no disk file: Windows's NUL, POSIX's /dev/null.
    const std::string device = host.crlf_lines() ? "NUL" : "/dev/null";
    rows.push_back({device, "recurra-list: " + device + ": Not a regular file\n"});
    // A byte of no UTF-8 character, where a name is bytes: 0x9B alone is CSI itself.
    if (host.names_are_bytes())
        rows.push_back({"raw\x9b"
                        "2J\xff.cal",
                        "recurra-list: raw?2J?.cal: " + not_there + "\n"});
    for (const auto& [name, err] : rows) {
        SCOPED_TRACE(name);
        const ListRun run = run_list(dir, {name});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(file_exists(dir.path("missing.cal"))) << "an open must create nothing";
    }
}

// A run of recurra that waits at its first question holds the calendar open, on
// Windows shared with readers only; the lister reads it meanwhile, and the run then
// makes its copy.
TEST(Lister, ListsACalendarThatARunOfRecurraHoldsOpen) {
    TempDir dir;
    const std::string name(kCalendarName);
    write_file(dir.path(name), kDentist);
    LiveRun recurra({name}, dir.path(""));
    ASSERT_TRUE(recurra.wait_for_output("Appointment date <MM/DD/YY> "));
    const ListRun run = run_list(dir, {name});
    EXPECT_EQ(run.out, "1986-03-15 09:30 Dentist\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    recurra.type(asking(1));
    EXPECT_EQ(recurra.finish().status, 0);
    EXPECT_EQ(read_file(dir.path(name)), kDentist + copies_of(kDentist, {{3, 16, 86}}));
}

TEST(Lister, ListsAReadOnlyFile) {
    TempDir dir;
    write_file(dir.path("sk.cal"), kDentist);
    ASSERT_EQ(::chmod(dir.path("sk.cal").c_str(), 0444), 0);
    const ListRun run = run_list(dir, {"sk.cal"});
    EXPECT_EQ(run.out, "1986-03-15 09:30 Dentist\n");
    EXPECT_EQ(run.status, 0);
}

TEST(Lister, ReadsItsCommandLineAsGnuToolsDo) {
    TempDir dir;
    write_file(dir.path("sk.cal"), kDentist);
    write_file(dir.path("-sk.cal"), kDentist);
    write_file(dir.path("--help"), kDentist);
    const std::string usage =
        "Usage: recurra-list [--ics [--each] [--calendar NAME]] [--from DATE] [--to DATE] FILE\n";
    const std::string try_help = "Try 'recurra-list --help' for more information.\n";
    struct Line {
        std::vector<std::string> args;
        std::string complaint;
    };
    for (const Line& wrong :
         std::vector<Line>{{{}, "missing file operand"},
                           {{"--ics"}, "missing file operand"},
                           {{"sk.cal", "sk.cal"}, "extra operand 'sk.cal'"},
                           {{"--bogus", "sk.cal"}, "unrecognized option '--bogus'"},
                           {{"--bogus", "--help"}, "unrecognized option '--bogus'"},
                           {{"--version", "--ics=x"}, "unrecognized option '--ics=x'"},
                           {{"-i", "sk.cal"}, "invalid option -- 'i'"},
                           {{"--\x1b[2J"}, "unrecognized option '--?[2J'"}}) {
        SCOPED_TRACE(testing::PrintToString(wrong.args));
        const ListRun run = run_list(dir, wrong.args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "recurra-list: " + wrong.complaint + "\n" + try_help);
        EXPECT_EQ(run.status, 2);
    }
    const ListRun named_help = run_list(dir, {"--", "--help"});
    EXPECT_EQ(named_help.out, "1986-03-15 09:30 Dentist\n");
    EXPECT_EQ(named_help.status, 0);
    const ListRun version = run_list(dir, {"--version"});
    EXPECT_EQ(version.out, "recurra-list " RECURRA_VERSION "\n");
    EXPECT_EQ(version.status, 0);
    const ListRun help = run_list(dir, {"sk.cal", "--help"});
    EXPECT_EQ(help.out.substr(0, usage.size()), usage);
    EXPECT_NE(help.out.find("--ics"), std::string::npos);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.status, 0);
    const std::string manual = "The manual: " + host_under_test().manual(Program::recurra_list);
    EXPECT_EQ(help.out.substr(help.out.size() - manual.size() - 1), manual + "\n");
    // "/?" as the one argument, where the host's users ask so; elsewhere a name.
    const ListRun slash = run_list(dir, {"/?"});
    if (host_under_test().slash_question()) {
        EXPECT_EQ(slash.out, help.out);
        EXPECT_EQ(slash.status, 0);
    } else {
        EXPECT_EQ(slash.out, "");
        EXPECT_EQ(slash.err,
                  "recurra-list: /?: " + host_under_test().words(Failure::no_such_file) + "\n");
        EXPECT_EQ(slash.status, 1);
    }
    const ListRun dashed = run_list(dir, {"--", "-sk.cal"});
    EXPECT_EQ(dashed.out, "1986-03-15 09:30 Dentist\n");
    EXPECT_EQ(dashed.status, 0);
    const ListRun ics = run_list(dir, {"--ics", "sk.cal"});
    EXPECT_EQ(ics.out.substr(0, 15), "BEGIN:VCALENDAR");
    EXPECT_EQ(ics.status, 0);
}

TEST(Lister, ExportsWhatItListsAndNamesTheRest) {
    TempDir dir;
    write_file(dir.path("sk.cal"), record(86, 3, 15, 4, "Dentist") + record(86, 4, 31, 4, "No") +
                                       record(86, 3, 15, 4, "x").substr(0, 5));
    const ListRun run = run_list(dir, {"--ics", "sk.cal"});
    EXPECT_EQ(run.err, "recurra-list: record 2: no such date 1986-04-31\n"
                       "recurra-list: the file ends with 5 bytes of a partial record\n");
    EXPECT_EQ(run.status, 1);
    // Under wine the CR LF of iCalendar came back as "\n" too.
    const std::string ics = host_under_test().crlf_lines() ? run.out : from_crlf(run.out);
    EXPECT_NE(ics.find("\nDTSTART:19860315T093000\nDURATION:PT30M\nSUMMARY:Dentist\n"),
              std::string::npos)
        << ics;
    EXPECT_EQ(ics.find("SUMMARY:No"), std::string::npos);
}

// In the child: standard output on `path`, opened for writing.
std::function<void()> output_to(const std::string& path) {
    return [path] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0 || ::dup2(fd, 1) != 1) ::_exit(120);
        ::close(fd);
    };
}

// In the child: standard output a pipe that nobody reads any more, SIGPIPE ignored, so
// that a write fails with EPIPE.
void output_to_a_pipe_gone() {
    int ends[2];
    if (::pipe(ends) != 0 || ::dup2(ends[1], 1) != 1) ::_exit(120);
    ::close(ends[0]);
    ::close(ends[1]);
    ::signal(SIGPIPE, SIG_IGN);
}

TEST(Lister, AFailedWriteOfItsOutputIsAnErrorWithStatus1) {
    const HostUnderTest& host = host_under_test();
    TempDir dir;
    write_file(dir.path("sk.cal"), kDentist);
    const struct {
        std::string name;
        std::function<void()> in_child;
        Failure failure;
    } outputs[] = {
        {"a full disk", output_to("/dev/full"), Failure::disk_full},
        {"a standard output the parent left closed", [] { ::close(1); }, Failure::closed},
        {"a pipe whose reader went away, SIGPIPE ignored", output_to_a_pipe_gone,
         Failure::broken_pipe},
    };
    for (const auto& output : outputs) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"sk.cal"}, {"--ics", "sk.cal"}, {"--help"}, {"--version"}}) {
            SCOPED_TRACE(output.name + ", " + testing::PrintToString(args));
            const ListRun run = run_list(dir, args, output.in_child);
            EXPECT_EQ(run.err, "recurra-list: write error: " + host.words(output.failure) + "\n");
            EXPECT_EQ(run.status, 1);
        }
    }
    // With nothing to write, a closed standard output fails nothing.
    write_file(dir.path("empty.cal"), "");
    const ListRun nothing = run_list(dir, {"empty.cal"}, [] { ::close(1); });
    EXPECT_EQ(nothing.err, "");
    EXPECT_EQ(nothing.status, 0);
}

// A file that holds fewer bytes than its length said: a sysfs file gives its length as a
// page and holds a few bytes, as a calendar cut while it is read does.
TEST(Lister, NamesAFileThatHeldLessThanItsLengthSaid) {
    const std::string path = "/sys/kernel/uevent_seqnum";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        GTEST_SKIP() << path << " is not here: no sysfs";
    const size_t held = read_file(path).size();
    if (static_cast<size_t>(info.st_size) < held + kRecordSize)
        GTEST_SKIP() << path << " holds as much as its length says";
    const HostUnderTest& host = host_under_test();
    const std::string name = host.crlf_lines() ? "Z:\\sys\\kernel\\uevent_seqnum" : path;
    TempDir dir;
    const ListRun run = run_list(dir, {name});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "recurra-list: " + name +
                           ": cut short while it was read: " + std::to_string(held / kRecordSize) +
                           " of " + std::to_string(info.st_size / kRecordSize) + " records read\n");
    EXPECT_EQ(run.status, 1);
}

TEST(Lister, StampsTheExportWithTheModificationTimeThatICalendarCanWrite) {
    // ext4 holds no time past 2446; a tmpfs holds any.
    TempDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "");
    write_file(dir.path("sk.cal"), kDentist);
    for (const auto& [seconds, stamp] :
         std::vector<std::pair<time_t, std::string>>{{-7200, "19691231T220000Z"},
                                                     {253402300799, "99991231T235959Z"},
                                                     {253402300800, "99991231T235959Z"}}) {
        SCOPED_TRACE(stamp);
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.path("sk.cal").c_str(), times, 0), 0);
        struct stat kept {};
        ASSERT_EQ(::stat(dir.path("sk.cal").c_str(), &kept), 0);
        if (kept.st_mtim.tv_sec != seconds)
            GTEST_SKIP() << "the temporary folder's file system cannot hold the time " << seconds;
        const ListRun run = run_list(dir, {"--ics", "sk.cal"});
        const std::string ics = host_under_test().crlf_lines() ? run.out : from_crlf(run.out);
        EXPECT_NE(ics.find("\nDTSTAMP:" + stamp + "\n"), std::string::npos) << ics;
        EXPECT_EQ(run.status, 0);
    }
}

} // namespace
} // namespace recurra::test
