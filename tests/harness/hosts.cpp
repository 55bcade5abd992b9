#include "tests/harness/hosts.hpp"

#include "out/code_page_437.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <stdexcept>
#include <sys/personality.h>
#include <unistd.h>

namespace recurra::test {

std::string from_crlf(const std::string& output) {
    std::string lf;
    for (size_t at = 0; at < output.size(); ++at) {
        if (output[at] == '\r' && at + 1 < output.size() && output[at + 1] == '\n') continue;
        EXPECT_TRUE(output[at] != '\n' || (at > 0 && output[at - 1] == '\r'))
            << "a line break without CR at byte " << at << " of:\n"
            << output;
        lf += output[at];
    }
    return lf;
}

namespace {

// `first`, then `then`, in the child.
std::function<void()> chained(std::function<void()> first, std::function<void()> then) {
    if (!then) return first;
    return [first = std::move(first), then = std::move(then)] {
        if (first) first();
        then();
    };
}

// Runs one case on a fresh calendar in a temporary folder, in which the program runs.
CalendarRun run_in_folder(const CalendarCase& c, const std::function<void()>& in_child) {
    TempDir dir;
    write_file(dir.path(kCalendarName), c.calendar);
    RunResult run = run_recurra(c.args, c.replies, dir.path(""), in_child);
    return {std::move(run.output), run.status, read_file(dir.path(kCalendarName)), run.signal};
}

class LinuxHost final : public HostUnderTest {
  public:
    Launch launch(const std::vector<std::string>& args, const std::string& folder,
                  Program program) const override {
        return {.program = program == Program::recurra ? RECURRA_EXE : RECURRA_LIST_EXE,
                .args = args,
                .folder = folder};
    }
};

// Where wine's own standard error goes unless a run says otherwise: never the test's,
// which a system process that the run starts would keep open as long as it lives.
constexpr std::string_view kNowhere = "/dev/null";

// In the child, just before the exec of wine: the tests' prefix and no debug output.
void enter_wine() {
    ::setenv("WINEPREFIX", RECURRA_WINEPREFIX, 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1); // wine's code pages: OEM 437
    // With the address space laid out at random, now and then something of the
    // loader's lands where wine must map its shared user data (0x7ffe0000); wine
    // then ends with status 1 before the program runs ("failed to map the shared
    // user data: c0000018"), 5 times in 38,000 runs on a busy machine. The same
    // layout every time never meets that.
    ::personality(ADDR_NO_RANDOMIZE);
}

// The Windows build under wine, whose output must break every line with CR LF.
class WineHost final : public HostUnderTest {
  public:
    bool crlf_lines() const override { return true; }
    bool control_characters_in_names() const override { return false; }
    bool names_are_bytes() const override { return false; }
    bool slash_question() const override { return true; }
    std::string manual(Program) const override { return "README.txt"; }
    // FormatMessageW's words, as wine gives them, without their full stop.
    std::string words(Failure failure) const override {
        constexpr std::string_view kWords[] = {"File not found", "Access denied",
                                               "Invalid name",   "Disk full",
                                               "Invalid handle", "Pipe not connected"};
        return std::string(kWords[static_cast<size_t>(failure)]);
    }
    Launch launch(const std::vector<std::string>& args, const std::string& folder,
                  Program program) const override {
        Launch launch{
            .program = "/usr/bin/wine",
            .args = {program == Program::recurra ? RECURRA_WINDOWS_EXE : RECURRA_LIST_WINDOWS_EXE},
            .folder = folder};
        launch.args.insert(launch.args.end(), args.begin(), args.end());
        launch.in_child = enter_wine;
        launch.error_file = std::string(kNowhere);
        return launch;
    }
    // Wine's own standard error goes to a file of the run's own, unless the run names
    // one, shown when the program printed nothing: the program always prints its
    // banner, so that tells why.
    RunResult run(const Launch& launch, std::string_view input) const override {
        TempDir errors_dir;
        const std::string errors = errors_dir.path("wine-errors.txt");
        Launch logged = launch;
        if (logged.error_file == kNowhere) logged.error_file = errors;
        RunResult run = run_program(logged, input);
        if (run.output.empty() && file_exists(errors))
            std::cerr << "wine printed nothing; it said on its standard error:\n"
                      << read_file(errors);
        run.output = as_written(run.output);
        return run;
    }
};

// Runs the cases in one start of DOSBox: a folder D0, D1, ... for each, with the
// calendar, IN.TXT for the replies, and the batch line that runs RECURRA.COM there.
class DosboxHost final : public HostUnderTest {
  public:
    bool crlf_lines() const override { return true; }
    bool control_characters_in_names() const override { return false; }
    bool shows_code_page_437() const override { return true; }
    bool slash_question() const override { return true; }
    std::string manual(Program) const override { return "RECURRA.TXT"; }
    bool runs_one_at_a_time() const override { return false; }
    Launch launch(const std::vector<std::string>&, const std::string&, Program) const override {
        throw std::runtime_error("DOSBox runs a table, not a child of the test");
    }
    std::vector<CalendarRun> run_cases(const std::vector<CalendarCase>& cases) const override {
        TempDir dir;
        dosbox::place_program(dir);
        std::string batch;
        for (size_t k = 0; k < cases.size(); ++k) {
            const std::string folder = dosbox::case_folder(k);
            std::filesystem::create_directory(dir.path(folder));
            write_file(dir.path(folder + "/" + std::string(kCalendarName)), cases[k].calendar);
            write_file(dir.path(folder + "/IN.TXT"), cases[k].replies);
            batch.append("CD \\").append(folder).append("\r\n\\RECURRA.COM");
            for (const std::string& arg : cases[k].args) batch.append(" ").append(arg);
            batch.append(" <IN.TXT >OUT.TXT\r\n").append(dosbox::status_lines(folder));
        }
        dosbox::run(dir, batch + "CD \\\r\n");
        std::vector<CalendarRun> runs;
        for (size_t k = 0; k < cases.size(); ++k) {
            const std::string folder = dosbox::case_folder(k);
            const std::string out = dir.path(folder + "/OUT.TXT");
            runs.push_back({file_exists(out) ? from_crlf(read_file(out)) : "(no OUT.TXT)",
                            dosbox::recorded_status(dir, folder),
                            read_file(dir.path(folder + "/" + std::string(kCalendarName)))});
        }
        return runs;
    }
};

} // namespace

// strerror's words. A name is bytes: any of them names a file that is not there.
std::string HostUnderTest::words(Failure failure) const {
    constexpr std::string_view kWords[] = {"No such file or directory", "Is a directory",
                                           "No such file or directory", "No space left on device",
                                           "Bad file descriptor",       "Broken pipe"};
    return std::string(kWords[static_cast<size_t>(failure)]);
}

std::string HostUnderTest::as_written(const std::string& raw) const {
    return crlf_lines() ? from_crlf(raw) : raw;
}

std::string shown_text(std::string_view stored) {
    std::string shown;
    for (const char byte : stored) {
        const auto b = static_cast<unsigned char>(byte);
        if (!host_under_test().shows_code_page_437())
            shown += kCodePage437[b];
        else
            shown += b < 0x20 || b == 0x7F ? '?' : byte;
    }
    return shown;
}

std::string HostUnderTest::in_host_lines(std::string_view text) const {
    return crlf_lines() ? with_crlf(text) : std::string(text);
}

RunResult HostUnderTest::run(const Launch& launch, std::string_view input) const {
    RunResult run = run_program(launch, input);
    run.output = as_written(run.output);
    return run;
}

std::vector<CalendarRun> HostUnderTest::run_cases(const std::vector<CalendarCase>& cases) const {
    std::vector<CalendarRun> runs;
    for (const CalendarCase& c : cases) runs.push_back(run_in_folder(c, {}));
    return runs;
}

const HostUnderTest& linux_host() {
    static const LinuxHost host;
    return host;
}

const HostUnderTest& wine_host() {
    static const WineHost host;
    return host;
}

const HostUnderTest& dosbox_host() {
    static const DosboxHost host;
    return host;
}

RunResult run_recurra(const std::vector<std::string>& args, std::string_view input,
                      const std::string& folder, const std::function<void()>& in_child) {
    const HostUnderTest& host = host_under_test();
    Launch launch = host.launch(args, folder);
    launch.in_child = chained(launch.in_child, in_child);
    return host.run(launch, input);
}

CalendarRun run_on_calendar(const std::string& calendar, std::string_view replies,
                            const std::function<void()>& in_child) {
    const CalendarCase c{calendar, std::string(replies)};
    if (host_under_test().runs_one_at_a_time()) return run_in_folder(c, in_child);
    if (in_child) throw std::runtime_error("this host runs a table, not a child of the test");
    return host_under_test().run_cases({c}).front();
}

std::vector<CalendarRun> run_on_calendars(const std::vector<CalendarCase>& cases) {
    return host_under_test().run_cases(cases);
}

LiveRun::LiveRun(const std::vector<std::string>& args, const std::string& folder)
    : host_(host_under_test()), process_(host_.launch(args, folder)) {}

bool LiveRun::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
    return process_.wait_for(host_.in_host_lines(text), limit);
}

RunResult LiveRun::finish() {
    const int status = process_.wait();
    return {host_.as_written(process_.output()), status, process_.ending_signal()};
}

RunResult run_under_wine(const std::vector<std::string>& args, const std::string& folder,
                         const std::function<void()>& in_child) {
    return run_program({.program = "/usr/bin/wine",
                        .args = args,
                        .folder = folder,
                        .in_child = chained(enter_wine, in_child),
                        .error_file = std::string(kNowhere)});
}

namespace dosbox {

// Built by appending: GCC 12 warns wrongly on a literal put before a std::string.
std::string case_folder(size_t k) { return std::string("D").append(std::to_string(k)); }

// IF ERRORLEVEL n writes En.TXT.
std::string status_lines(const std::string& folder) {
    std::string lines;
    for (const char level : {'1', '2'}) {
        lines.append("IF ERRORLEVEL ").append(1, level).append(" ECHO ").append(1, level);
        lines.append(" >C:\\").append(folder).append("\\E").append(1, level).append(".TXT\r\n");
    }
    return lines;
}

// DOSBox makes the file even when the level is lower, so only one that holds text counts.
int recorded_status(const TempDir& dir, const std::string& folder) {
    int status = 0;
    for (int level = 1; level <= 2; ++level) {
        const std::string path = dir.path(folder + "/E" + std::to_string(level) + ".TXT");
        if (file_exists(path) && !read_file(path).empty()) status = level;
    }
    return status;
}

void place_program(const TempDir& dir) {
    write_file(dir.path("RECURRA.COM"), read_file(RECURRA_DOS_EXE));
}

void run(const TempDir& dir, const std::string& batch, const std::string& mounts) {
    write_file(dir.path("RUN.BAT"), batch);
    const std::string config = dir.path("dosbox.conf");
    write_file(config, "[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
                       "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[speaker]\npcspeaker=false\n"
                       "tandy=off\ndisney=false\n[autoexec]\nmount c \"" +
                           dir.path("") + "\"\n" + mounts + "c:\ncall RUN.BAT\nexit\n");
    // What DOSBox says on its standard error of the sound devices it cannot find is no
    // news.
    const auto headless = [] {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    };
    const RunResult run = run_program({.program = "/usr/bin/dosbox",
                                       .args = {"-conf", config},
                                       .in_child = headless,
                                       .error_file = "/dev/null"});
    EXPECT_EQ(run.status, 0) << "DOSBox said:\n" << run.output;
}

} // namespace dosbox

} // namespace recurra::test
