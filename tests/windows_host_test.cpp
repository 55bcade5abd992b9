// The Windows program under wine, on what only Windows has: device names and pipes,
// the read-only attribute, names that Windows's command-line rules and its wide file
// names carry (spaces, letters outside ASCII, paths past MAX_PATH), the console's
// Ctrl-C, and a calendar that one run holds against every other writer.
#include "tests/harness/harness.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace recurra::test {
namespace {

const std::string kReplies = asking(1);
const std::string kOneCopy = kPrefix + kShown + dentist_summary(1);

// Runs the program in `dir` with `name` as its one argument.
RunResult run_in(const TempDir& dir, const std::string& name) {
    return run_recurra({name}, kReplies, dir.path(""));
}

TEST(WindowsHost, RefusesWhatIsNoWritableDiskFile) {
    TempDir dir;
    write_file(dir.path("locked.dat"), kDentist);
    ASSERT_EQ(::chmod(dir.path("locked.dat").c_str(), 0444), 0); // wine: the read-only attribute
    ASSERT_EQ(::mkdir(dir.path("folder").c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo(dir.path("pipe").c_str(), 0666), 0);
    // A name is shown as typed, in UTF-8 on a pipe, as all the program's text is: a
    // letter of any script.
    const struct {
        std::string typed, shown;
    } rows[] = {
        {"NUL", "NUL"},
        {"\\\\.\\NUL", "\\\\.\\NUL"},
        {"CON", "CON"},
        {"pipe", "pipe"}, // a pipe, a character device to wine: refused by its type
        {"folder", "folder"},
        {"locked.dat", "locked.dat"},
        {"missing.dat", "missing.dat"},
        {"M\xc3\xbcller fehlt.cal", "M\xc3\xbcller fehlt.cal"},
        {"\xe6\x97\xa5\xe8\xa8\x98 fehlt.cal", "\xe6\x97\xa5\xe8\xa8\x98 fehlt.cal"},
        {"\"quoted\".dat", "\"quoted\".dat"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        const RunResult run = run_in(dir, row.typed);
        EXPECT_EQ(run.output, std::string(kBanner) + unable_to_open(row.shown));
        EXPECT_EQ(run.status, 1);
    }
    EXPECT_EQ(read_file(dir.path("locked.dat")), kDentist);
    EXPECT_FALSE(file_exists(dir.path("missing.dat")));
}

TEST(WindowsHost, OpensNamesWithSpacesAndLettersOutsideAscii) {
    for (const std::string name : {"my calendar.dat", "M\xc3\xbcller.cal",
                                   "\xe6\x97\xa5\xe8\xa8\x98.cal", "two  spaces.dat"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        write_file(dir.path(name), kDentist);
        const RunResult run = run_in(dir, name);
        EXPECT_EQ(run.output, kOneCopy);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(dir.path(name)), kDentist + copies_of(kDentist, {{3, 16, 86}}));
    }
}

// A path of 302 characters below the test's folder, five folders deep: past MAX_PATH
// (260) as a relative name, and further as a full one.
std::string long_relative_path(const TempDir& dir, const std::string& file) {
    std::string path;
    for (const char letter : {'a', 'b', 'c', 'd', 'e'}) {
        path += std::string(57, letter);
        std::filesystem::create_directory(dir.path(path));
        path += '/';
    }
    return path + file;
}

// Wine itself opens a name past MAX_PATH, so this shows that the \\?\ form of its full
// path (the rules test checks the form) opens the very file, whichever way it is
// typed, and that a refusal shows the name as typed.
TEST(WindowsHost, OpensANamePastMaxPath) {
    TempDir dir;
    const std::string path = long_relative_path(dir, "calendar.dat");
    ASSERT_EQ(path.size(), 302u);
    std::string backslashes = path;
    for (char& c : backslashes) c = c == '/' ? '\\' : c;
    for (const std::string& name : {path, backslashes, dir.path(path)}) {
        SCOPED_TRACE(name);
        write_file(dir.path(path), kDentist);
        const RunResult run = run_in(dir, name);
        EXPECT_EQ(run.output, kOneCopy);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(dir.path(path)), kDentist + copies_of(kDentist, {{3, 16, 86}}));
    }
    const std::string missing = long_relative_path(dir, "missing.dat");
    const RunResult run = run_in(dir, missing);
    EXPECT_EQ(run.output, std::string(kBanner) + unable_to_open(missing));
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(file_exists(dir.path(missing)));
}

// The status of a run that a console event ends: STATUS_CONTROL_C_EXIT (0xC000013A),
// of which wine's exit status keeps the low byte.
constexpr int kStoppedStatus = 0xC000013A & 0xFF;

// Waits until the file at `path` is longer than `bytes`; false after 30 seconds.
bool grows_past(const std::string& path, size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && static_cast<size_t>(info.st_size) > bytes)
            return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs recurra.exe under strace, whose options `strace_options` trace its system calls,
// in `dir` on kCalendarName, with `replies`; the trace goes to `trace`.
RunResult run_under_strace(const TempDir& dir, const std::vector<std::string>& strace_options,
                           const std::string& trace, const std::string& replies) {
    Launch launch = host_under_test().launch({std::string(kCalendarName)}, dir.path(""));
    std::vector<std::string> args = {"-f", "-qq", "-o", trace};
    args.insert(args.end(), strace_options.begin(), strace_options.end());
    args.push_back("--");
    args.push_back(launch.program);
    launch.args.insert(launch.args.begin(), args.begin(), args.end());
    launch.program = "/usr/bin/strace";
    return host_under_test().run(launch, replies);
}

// The calendar of 131 records and the dentist's, whose first copy starts 4 bytes before
// the first page's end.
std::string calendar_before_a_page_end() {
    std::string records;
    for (int k = 0; k < 131; ++k) records += record(86, 3, 14, 4, "Before");
    return records + kDentist;
}

// Every write of the calendar lies in one page, since wine writes it through Linux's page
// cache, where a kill or a full disk can stop a write between two pages: a copy that
// crosses a page's end goes in pieces, the length byte last. The first copy of 132
// records starts 4 bytes before the first page's end.
TEST(WindowsHost, WritesEachPieceOfACopyWithinOnePage) {
    TempDir dir;
    const std::string old = calendar_before_a_page_end();
    write_file(dir.path(kCalendarName), old);
    const std::string trace = dir.path("trace");
    const RunResult run = run_under_strace(dir, {"-e", "trace=pwrite64"}, trace, asking(3));
    EXPECT_EQ(run.output, kPrefix + kShown + dentist_summary(3));
    EXPECT_EQ(read_file(dir.path(kCalendarName)),
              old + copies_of(kDentist, {{3, 16, 86}, {3, 17, 86}, {3, 18, 86}}));
    // pwrite64(FD, "...", SIZE, OFFSET) = N: of wine's own writes too, each in one page.
    int calendar_writes = 0;
    std::istringstream lines(read_file(trace));
    for (std::string line; std::getline(lines, line);) {
        const size_t bytes_end = line.rfind("\", ");
        long size = 0, at = 0, written = 0;
        if (line.find("pwrite64(") == std::string::npos || bytes_end == std::string::npos ||
            std::sscanf(line.c_str() + bytes_end + 3, "%ld, %ld) = %ld", &size, &at, &written) != 3)
            continue;
        EXPECT_EQ(at / 4096, (at + size - 1) / 4096) << line;
        if (at >= static_cast<long>(old.size())) ++calendar_writes;
    }
    EXPECT_GE(calendar_writes, 3 + 2) << "the first copy in three pieces, the others whole";
}

// At a console (wine's, on a pseudo-terminal, at code page 437) both programs show a
// calendar's text right: written in UTF-16, whatever the console's code page.
TEST(WindowsHost, AConsoleShowsTheTextWhateverItsCodePage) {
    TempDir dir;
    const std::string stored = record(86, 3, 15, 4, "Caf\x82 \x01 \xc9\xcd\xbb");
    write_file(dir.path(kCalendarName), stored);
    const std::string text = "Caf\u00e9 \u263a \u2554\u2550\u2557";
    const struct {
        Program program;
        std::string typed, line;
    } rows[] = {
        {Program::recurra, "3/15/86 9:30a\rD\r1\rN\r", "3/15/86 9:30 " + text},
        {Program::recurra_list, "", "1986-03-15 09:30 " + text},
    };
    for (const auto& row : rows) {
        Launch launch =
            host_under_test().launch({std::string(kCalendarName)}, dir.path(""), row.program);
        launch.terminal = true;
        // A terminal's Enter is a carriage return, which wine's console takes as such
        // only where the line discipline leaves it one.
        launch.in_child = [enter = launch.in_child] {
            enter();
            termios modes{};
            ::tcgetattr(0, &modes);
            modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
            ::tcsetattr(0, TCSANOW, &modes);
        };
        Process console(launch);
        // Typed once the console reads, as a user types: Enter is a carriage return.
        if (!row.typed.empty()) {
            ASSERT_TRUE(console.wait_for("<MM/DD/YY>", std::chrono::seconds(20)))
                << console.output();
        }
        console.type(row.typed);
        EXPECT_TRUE(console.wait_for(row.line, std::chrono::seconds(20))) << console.output();
        console.wait();
    }
    EXPECT_EQ(read_file(dir.path(kCalendarName)), stored);
}

// A Ctrl-C (SIGINT to wine, which hands it to the program as the console's) while the
// copies are written: the run ends between two of them, with no summary, and never
// with status 0.
TEST(WindowsHost, CtrlCEndsTheCopyingBetweenTwoCopies) {
    for (const int copies_before : {0, 1000, 6000, 15000}) {
        SCOPED_TRACE(testing::Message() << "Ctrl-C after " << copies_before << " copies");
        TempDir dir;
        const std::string path = dir.path(kCalendarName);
        write_file(path, kDentist);
        LiveRun run({std::string(kCalendarName)}, dir.path(""));
        run.type(asking(32767));
        ASSERT_TRUE(grows_past(path, kDentist.size() * (1 + copies_before)));
        run.signal(SIGINT);
        const RunResult ended = run.finish();
        EXPECT_EQ(ended.status, kStoppedStatus);
        // What it showed is the dialogue up to the copies, at most, and no summary.
        const std::string dialogue = kPrefix + kShown;
        EXPECT_EQ(dialogue.compare(0, ended.output.size(), ended.output), 0) << ended.output;
        const int copies = daily_copies_in(read_file(path), kDentist);
        EXPECT_GT(copies, copies_before);
        EXPECT_LT(copies, 32767);
    }
}

// Runs recurra.exe in `folder` on its kCalendarName, asking for `copies` daily copies,
// its standard output a FIFO whose 4096 bytes the test has filled but for the dialogue's,
// so that the report after the copies waits for room there. Once the file has settled, a
// Ctrl-C comes, and only then does the test read. Gives what followed the filler, and
// the status.
RunResult ctrl_c_while_the_report_waits(const std::string& folder, int copies) {
    const std::string fifo = folder + "/../output";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int filler = ::open(fifo.c_str(), O_WRONLY);
    EXPECT_EQ(::fcntl(filler, F_SETPIPE_SZ, 4096), 4096);
    const std::string dialogue = host_under_test().in_host_lines(kPrefix + kShown);
    const std::string fill(4096 - dialogue.size(), 'f');
    EXPECT_EQ(::write(filler, fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
    Launch launch = host_under_test().launch({std::string(kCalendarName)}, folder);
    launch.in_child = [enter = launch.in_child, fifo] {
        enter();
        const int out = ::open(fifo.c_str(), O_WRONLY);
        if (out < 0 || ::dup2(out, 1) < 0) ::_exit(126);
        ::close(out);
    };
    Process run(launch);
    ::close(filler);
    run.type(asking(copies));
    const std::string path = folder + "/" + std::string(kCalendarName);
    for (off_t before = -1;;) { // until the copies are done and the report waits
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        struct stat info {};
        ::stat(path.c_str(), &info);
        if (info.st_size == before && info.st_size > static_cast<off_t>(kDentist.size())) break;
        before = info.st_size;
    }
    run.signal(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the Ctrl-C waits too
    std::string output;
    for (;;) {
        pollfd ready{reader, POLLIN, 0};
        if (::poll(&ready, 1, 10000) <= 0) break;
        char bytes[4096];
        const ssize_t n = ::read(reader, bytes, sizeof bytes);
        if (n <= 0) break;
        output.append(bytes, static_cast<size_t>(n));
    }
    ::close(reader);
    const int status = run.wait();
    EXPECT_EQ(output.compare(0, fill.size(), fill), 0) << "the filler is no longer in the FIFO";
    return {host_under_test().as_written(output.substr(std::min(fill.size(), output.size()))),
            status};
}

// A Ctrl-C after the last copy, while the summary waits for its reader, waits for the
// end of the run: the whole summary, and the run's own status.
TEST(WindowsHost, CtrlCWhileTheSummaryWaitsForItsReaderLetsTheRunEnd) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.path("run").c_str(), 0700), 0);
    write_file(dir.path("run/" + std::string(kCalendarName)), kDentist);
    const RunResult run = ctrl_c_while_the_report_waits(dir.path("run"), 3);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, kPrefix + kShown + dentist_summary(3));
    EXPECT_EQ(read_file(dir.path("run/" + std::string(kCalendarName))),
              kDentist + dentist_copy(1) + dentist_copy(2) + dentist_copy(3));
}

// A full disk (a tmpfs) cuts a copy short; wine keeps its first part, which is taken
// back. A Ctrl-C that comes while the report of it waits for its reader waits for the
// end of the run too: whole records only, the whole error and summary, status 1.
TEST(WindowsHost, CtrlCAfterAFullDiskLeavesWholeRecordsAndTheWholeReport) {
    TempDir dir;
    const std::string disk = dir.path("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "only root can mount the tmpfs that stands for a full disk: "
                     << std::strerror(errno);
    const std::string path = disk + "/" + std::string(kCalendarName);
    write_file(path, kDentist);
    const int fill = ::open((disk + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'f');
    while (::write(fill, block.data(), block.size()) > 0) {
    }
    while (::write(fill, "f", 1) > 0) {
    }
    ::close(fill);
    const RunResult run = ctrl_c_while_the_report_waits(disk, 5000);
    const std::string after = read_file(path);
    ::umount2(disk.c_str(), MNT_DETACH);
    const int copies = daily_copies_in(after, kDentist);
    EXPECT_EQ(after.size() % kDentist.size(), 0u) << "a part record is left";
    EXPECT_GT(copies, 0);
    EXPECT_LT(copies, 5000);
    EXPECT_EQ(run.output, kPrefix + kShown + write_error(39) + dentist_summary(copies));
    EXPECT_EQ(run.status, 1);
}

// A Ctrl-C at each prompt ends the run there with the same status, and the file is
// as it was.
TEST(WindowsHost, CtrlCAtAPromptChangesNothing) {
    const std::string dialogue = kPrefix + kShown;
    const struct {
        std::string typed, prompt;
    } rows[] = {
        {"", "Appointment date <MM/DD/YY> "},
        {"3/15/86\n", "Appointment time <HH:MMa or HH:MMp> "},
        {"3/15/86 9:30a\n", "Repetition period <D, W, or Y> "},
        {"3/15/86 9:30a\nD\n", "How many repetitions? "},
        {"3/15/86 9:30a\nD\n3\n", "Is this correct? <Y/N> "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.prompt);
        TempDir dir;
        write_file(dir.path(kCalendarName), kDentist);
        LiveRun run({std::string(kCalendarName)}, dir.path(""));
        run.type(row.typed);
        ASSERT_TRUE(run.wait_for_output(row.prompt));
        run.signal(SIGINT);
        const RunResult ended = run.finish();
        EXPECT_EQ(ended.status, kStoppedStatus);
        EXPECT_EQ(ended.output, dialogue.substr(0, dialogue.find(row.prompt) + row.prompt.size()));
        EXPECT_EQ(read_file(dir.path(kCalendarName)), kDentist);
    }
}

// While a run waits at its first question it holds the calendar: a second run is
// refused, as is any other writer, but a reader (cmd's copy) may read it. The first
// run then makes all its copies.
TEST(WindowsHost, ARunHoldsTheCalendarAgainstOtherWriters) {
    TempDir dir;
    const std::string folder = dir.path("");
    write_file(dir.path(kCalendarName), kDentist);
    LiveRun first({std::string(kCalendarName)}, folder);
    ASSERT_TRUE(first.wait_for_output("Appointment date <MM/DD/YY> "));

    const RunResult second = run_recurra({std::string(kCalendarName)}, kReplies, folder);
    EXPECT_EQ(second.output, std::string(kBanner) + unable_to_open(kCalendarName));
    EXPECT_EQ(second.status, 1);
    const RunResult reader =
        run_under_wine({"cmd", "/c", "copy", std::string(kCalendarName), "copy.dat"}, folder);
    EXPECT_EQ(reader.status, 0) << reader.output;
    EXPECT_EQ(read_file(dir.path("copy.dat")), kDentist);

    first.type(asking(3));
    const RunResult run = first.finish();
    EXPECT_EQ(run.output, kPrefix + kShown + dentist_summary(3));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.path(kCalendarName)),
              kDentist + copies_of(kDentist, {{3, 16, 86}, {3, 17, 86}, {3, 18, 86}}));
}

// The processes whose WINEPREFIX is `prefix`, but for the server when `all` is false.
std::vector<pid_t> wine_processes(const std::string& prefix, bool all) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string environment;
        std::string command;
        try {
            environment = read_file(entry.path() / "environ");
            command = read_file(entry.path() / "cmdline");
        } catch (const std::exception&) {
            continue; // ended in between, or not ours to read
        }
        if (environment.find(std::string("WINEPREFIX=") + prefix + '\0') == std::string::npos)
            continue;
        if (all || command.find("wineserver") == std::string::npos)
            found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return found;
}

// Whether any of `pids` holds the pipe or file that this process has as descriptor `fd`
// (a device such as /dev/null is everybody's).
bool any_holds(const std::vector<pid_t>& pids, int fd) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0 || S_ISCHR(mine.st_mode)) return false;
    for (const pid_t pid : pids) {
        const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            struct stat theirs {};
            if (::stat(entry.path().c_str(), &theirs) == 0 && theirs.st_dev == mine.st_dev &&
                theirs.st_ino == mine.st_ino)
                return true;
        }
    }
    return false;
}

// A run ends with the program, and leaves nothing of the test's in the processes that wine
// starts for it and keeps: on a prefix that was never booted (the run boots it), and on
// one whose system processes have ended (the run starts them again).
TEST(WineHarness, ARunLeavesNoneOfTheTestsDescriptorsInWine) {
    TempDir prefix;
    TempDir dir;
    const std::string folder = dir.path("");
    const std::string prefix_path = prefix.path("wine");
    const auto in_prefix = [&] { ::setenv("WINEPREFIX", prefix_path.c_str(), 1); };
    for (const std::string_view state : {"never booted", "system processes ended"}) {
        SCOPED_TRACE(state);
        if (state == "system processes ended") {
            for (const pid_t pid : wine_processes(prefix_path, false)) ::kill(pid, SIGKILL);
        }
        write_file(dir.path("cal"), kDentist);
        const RunResult run = run_recurra({"cal"}, kReplies, folder, in_prefix);
        EXPECT_EQ(run.output, kOneCopy);
        EXPECT_EQ(run.status, 0);
        const std::vector<pid_t> left = wine_processes(prefix_path, true);
        EXPECT_FALSE(left.empty()) << "wine keeps its server and system processes";
        for (const int fd : {0, 1, 2}) EXPECT_FALSE(any_holds(left, fd)) << "descriptor " << fd;
    }
    for (const char* option : {"-k", "-w"})
        run_program({.program = "/usr/bin/wineserver", .args = {option}, .in_child = in_prefix});
}

} // namespace
} // namespace recurra::test
