#include "tests/support.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <stdexcept>
#include <sys/personality.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace recurra::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "recurra-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool file_exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::string record(int year_offset, int month, int day, int slot, std::string_view text, int length,
                   char fill) {
    std::string bytes(kRecordSize, fill);
    bytes[0] = static_cast<char>(year_offset);
    bytes[1] = static_cast<char>(month);
    bytes[2] = static_cast<char>(day);
    bytes[3] = static_cast<char>(slot);
    bytes[4] = static_cast<char>(length < 0 ? static_cast<int>(text.size()) : length);
    bytes.replace(5, text.size(), text);
    return bytes;
}

std::string copies_of(const std::string& found, const std::vector<Ymd>& dates) {
    std::string out;
    for (const Ymd& date : dates) {
        std::string copy = found;
        copy[0] = static_cast<char>(date.year_offset);
        copy[1] = static_cast<char>(date.month);
        copy[2] = static_cast<char>(date.day);
        out += copy;
    }
    return out;
}

// The date `days` after 3/15/1986.
Ymd date_after(int days) {
    using namespace std::chrono;
    const year_month_day d{sys_days{year{1986} / March / 15} + std::chrono::days{days}};
    return {static_cast<int>(static_cast<unsigned>(d.month())),
            static_cast<int>(static_cast<unsigned>(d.day())), static_cast<int>(d.year()) - 1900};
}

std::string shown(const Ymd& d) {
    return std::to_string(d.month) + "/" + std::to_string(d.day) + "/" +
           std::to_string(d.year_offset + 1900);
}

// Checks that `bytes` is `old` followed by the first daily copies of the dentist
// entry, whole records only, and gives how many there are. With `unfinished`, the
// last record may be a copy of which only some bytes are written, and not its
// length byte, which then holds no appointment; `unfinished` tells whether it was.
int daily_copies_in(const std::string& bytes, const std::string& old, bool* unfinished) {
    EXPECT_EQ(bytes.compare(0, old.size(), old), 0) << "the old bytes are unchanged";
    const size_t added = bytes.size() - old.size();
    EXPECT_EQ(added % kRecordSize, 0u)
        << "only whole records are added; the file holds " << bytes.size() << " bytes";
    int copies = static_cast<int>(added / kRecordSize);
    std::vector<Ymd> dates;
    for (int k = 1; k <= copies; ++k) dates.push_back(date_after(k));
    const std::string expected = copies_of(kDentist, dates);
    std::string got = bytes.substr(old.size());
    if (unfinished != nullptr) {
        *unfinished = false;
        const size_t last = got.size() >= kRecordSize ? got.size() - kRecordSize : 0;
        if (got.size() >= kRecordSize &&
            got.compare(last, kRecordSize, expected, last, kRecordSize) != 0) {
            EXPECT_EQ(got[last + 4], '\0') << "an unfinished record holds no appointment";
            *unfinished = true;
            for (size_t i = last; i < got.size(); ++i) {
                EXPECT_TRUE(got[i] == '\0' || got[i] == expected[i]) << "byte " << i;
            }
            got.resize(last);
            --copies;
        }
    }
    EXPECT_TRUE(got == expected.substr(0, got.size())) << "the copies are in order";
    return copies;
}

namespace {

// The Debian package that has the program at `path`, for the line that says it is missing.
std::string package_of(const std::string& path) {
    static const std::pair<std::string_view, std::string_view> packages[] = {
        {"/usr/bin/wine", "wine"},      {"/usr/bin/wineserver", "wine"},
        {"/usr/bin/dosbox", "dosbox"},  {"/usr/sbin/mkfs.fat", "dosfstools"},
        {"/usr/bin/mcopy", "mtools"},   {"/usr/bin/mdir", "mtools"},
        {"/usr/bin/mattrib", "mtools"}, {"/usr/bin/strace", "strace"},
    };
    for (const auto& [program, package] : packages)
        if (path == program) return std::string(package);
    return "that has " + path;
}

} // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      std::string_view input, const std::function<void()>& in_child,
                      std::chrono::milliseconds input_delay) {
    if (::access(program.c_str(), X_OK) != 0)
        throw std::runtime_error(program + " is missing: install the Debian package " +
                                 package_of(program));
    // A child that stops reading must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::close(to_child[0]);
        ::close(to_child[1]);
        ::close(from_child[0]);
        ::close(from_child[1]);
        // Nothing else of the test's (ctest's log, another run's pipe) reaches the
        // program, nor any process that it leaves behind.
        ::close_range(3, ~0U, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::alarm(60); // a program that hangs is ended, and the test fails
        if (in_child) in_child();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);

    RunResult result{{}, -1};
    if (input_delay.count() > 0) std::this_thread::sleep_for(input_delay);
    size_t sent = 0;
    int in_fd = to_child[1];
    if (input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    // The run ends when the program ends, not when the last holder of its output pipe
    // closes it: a process that the program started and left behind (wine's system
    // processes) may hold the pipe for as long as it lives. What the program wrote is
    // in the pipe by the time it has ended, and is read out then.
    int status = 0;
    bool ended = false;
    char buffer[65536];
    while (!ended) {
        pollfd fds[2] = {{from_child[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (::poll(fds, in_fd >= 0 ? 2 : 1, 20) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        if (in_fd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::write(in_fd, input.data() + sent, input.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            if (n < 0 || sent == input.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
            if (n > 0) result.output.append(buffer, static_cast<size_t>(n));
        }
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    ::fcntl(from_child[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n = 0; (n = ::read(from_child[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<size_t>(n));
    if (in_fd >= 0) ::close(in_fd);
    ::close(from_child[0]);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

namespace {

// The host under test, named by RECURRA_TEST_HOST: "linux" (the default) or "wine".
const std::string& test_host() {
    static const std::string host = [] {
        const char* name = std::getenv("RECURRA_TEST_HOST");
        return std::string(name == nullptr ? "linux" : name);
    }();
    return host;
}

} // namespace

std::string with_crlf(std::string_view text) {
    std::string crlf;
    for (const char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

namespace {

// Checks that every line break of `output` is CR LF, and gives it with "\n" ones.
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

} // namespace

std::string_view test_host_name() { return test_host(); }

namespace {

// In the child, just before the exec of wine: the tests' prefix, no debug output, and
// wine's own standard error into the file `errors`, never the test's: a system process
// that the run starts would keep that open as long as it lives.
void enter_wine(const char* errors) {
    ::setenv("WINEPREFIX", RECURRA_WINEPREFIX, 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1); // wine's code pages: OEM 437
    // With the address space laid out at random, now and then something of the
    // loader's lands where wine must map its shared user data (0x7ffe0000); wine
    // then ends with status 1 before the program runs ("failed to map the shared
    // user data: c0000018"), 5 times in 38,000 runs on a busy machine. The same
    // layout every time never meets that.
    ::personality(ADDR_NO_RANDOMIZE);
    const int file = ::open(errors, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0 || ::dup2(file, 2) < 0) ::_exit(126);
}

} // namespace

RunResult run_recurra(const std::vector<std::string>& args, std::string_view input,
                      const std::function<void()>& in_child) {
    if (test_host() == "linux") return run_program(RECURRA_EXE, args, input, in_child);
    if (test_host() != "wine") throw std::runtime_error("no single runs on " + test_host());
    std::vector<std::string> wine_args = {RECURRA_WINDOWS_EXE};
    wine_args.insert(wine_args.end(), args.begin(), args.end());
    // Wine's own standard error goes to a file of its own (see enter_wine).
    TempDir errors_dir;
    const std::string errors = errors_dir.path("wine-errors.txt");
    RunResult run = run_program("/usr/bin/wine", wine_args, input, [&] {
        enter_wine(errors.c_str());
        if (in_child) in_child();
    });
    // The program always prints its banner: what wine said tells why it did not.
    if (run.output.empty() && file_exists(errors))
        std::cerr << "wine printed nothing; it said on its standard error:\n" << read_file(errors);
    run.output = from_crlf(run.output);
    return run;
}

RunResult run_under_wine(const std::vector<std::string>& args,
                         const std::function<void()>& in_child) {
    return run_program("/usr/bin/wine", args, "", [&] {
        enter_wine("/dev/null");
        if (in_child) in_child();
    });
}

void run_dosbox(const std::string& config) {
    const RunResult run = run_program("/usr/bin/dosbox", {"-conf", config}, "", [] {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        // What DOSBox says of the sound devices it cannot find is no news.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
    });
    EXPECT_EQ(run.status, 0) << "DOSBox said:\n" << run.output;
}

void write_dosbox_config(const std::string& path, const std::string& folder,
                         const std::string& mounts) {
    write_file(path, "[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
                     "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[speaker]\npcspeaker=false\n"
                     "tandy=off\ndisney=false\n[autoexec]\nmount c \"" +
                         folder + "\"\n" + mounts + "c:\ncall RUN.BAT\nexit\n");
}

namespace {

// The exit status a batch recorded in `folder`: IF ERRORLEVEL n writes En.TXT (DOSBox
// makes the file even when the level is lower, so only one that holds text counts).
int recorded_status(const TempDir& dir, const std::string& folder) {
    int status = 0;
    for (int level = 1; level <= 2; ++level) {
        const std::string path = dir.path(folder + "/E" + std::to_string(level) + ".TXT");
        if (file_exists(path) && !read_file(path).empty()) status = level;
    }
    return status;
}

std::string batch_lines_for(const std::vector<std::string>& args, const std::string& folder) {
    std::string lines = "CD \\";
    lines.append(folder).append("\r\n\\RECURRA.COM");
    for (const std::string& arg : args) lines.append(" ").append(arg);
    lines.append(" <IN.TXT >OUT.TXT\r\n");
    lines.append("IF ERRORLEVEL 1 ECHO 1 >E1.TXT\r\nIF ERRORLEVEL 2 ECHO 2 >E2.TXT\r\n");
    return lines;
}

// The folder of case `k`: D0, D1, ... (built by appending: GCC 12 warns wrongly on
// a literal put before a std::string).
std::string case_folder(size_t k) { return std::string("D").append(std::to_string(k)); }

// Runs the cases in one start of DOSBox: a folder D0, D1, ... for each, with the
// calendar, IN.TXT for the replies, and the batch line that runs RECURRA.COM there.
std::vector<CalendarRun> run_in_dosbox(const std::vector<CalendarCase>& cases) {
    TempDir dir;
    write_file(dir.path("RECURRA.COM"), read_file(RECURRA_DOS_EXE));
    std::string batch;
    for (size_t k = 0; k < cases.size(); ++k) {
        const std::string folder = case_folder(k);
        std::filesystem::create_directory(dir.path(folder));
        write_file(dir.path(folder + "/" + std::string(kCalendarName)), cases[k].calendar);
        write_file(dir.path(folder + "/IN.TXT"), cases[k].replies);
        batch += batch_lines_for(cases[k].args, folder);
    }
    write_file(dir.path("RUN.BAT"), batch + "CD \\\r\n");
    write_dosbox_config(dir.path("dosbox.conf"), dir.path(""));
    run_dosbox(dir.path("dosbox.conf"));
    std::vector<CalendarRun> runs;
    for (size_t k = 0; k < cases.size(); ++k) {
        const std::string folder = case_folder(k);
        const std::string out = dir.path(folder + "/OUT.TXT");
        runs.push_back({file_exists(out) ? from_crlf(read_file(out)) : "(no OUT.TXT)",
                        recorded_status(dir, folder),
                        read_file(dir.path(folder + "/" + std::string(kCalendarName)))});
    }
    return runs;
}

} // namespace

namespace {

// Runs one case on a fresh calendar in a temporary folder, in which the program runs.
CalendarRun run_in_folder(const CalendarCase& c, const std::function<void()>& in_child) {
    TempDir dir;
    write_file(dir.path(kCalendarName), c.calendar);
    const std::string folder = dir.path("");
    RunResult run = run_recurra(c.args, c.replies, [&] {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        if (in_child) in_child();
    });
    return {std::move(run.output), run.status, read_file(dir.path(kCalendarName))};
}

} // namespace

CalendarRun run_on_calendar(const std::string& calendar, std::string_view replies,
                            const std::function<void()>& in_child) {
    const CalendarCase c{calendar, std::string(replies)};
    if (test_host() != "dosbox") return run_in_folder(c, in_child);
    if (in_child) throw std::runtime_error("DOSBox runs a table, not a child of the test");
    return run_in_dosbox({c}).front();
}

std::vector<CalendarRun> run_on_calendars(const std::vector<CalendarCase>& cases) {
    if (test_host() == "dosbox") return run_in_dosbox(cases);
    std::vector<CalendarRun> runs;
    for (const CalendarCase& c : cases) runs.push_back(run_in_folder(c, {}));
    return runs;
}

LiveRun::LiveRun(const std::vector<std::string>& args, const std::string& folder) {
    const bool wine = test_host() == "wine";
    if (!wine && test_host() != "linux") throw std::runtime_error("no live runs on " + test_host());
    std::vector<std::string> words = {wine ? "/usr/bin/wine" : RECURRA_EXE};
    if (wine) words.emplace_back(RECURRA_WINDOWS_EXE);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    ::signal(SIGPIPE, SIG_IGN);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::close_range(3, ~0U, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::alarm(60); // a program that hangs is ended, and the test fails
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        if (wine) enter_wine("/dev/null");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    ::fcntl(output_, F_SETFL, O_NONBLOCK);
}

LiveRun::~LiveRun() {
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
}

void LiveRun::type(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(input_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the program's input is closed");
        text.remove_prefix(static_cast<size_t>(n));
    }
}

void LiveRun::read_out(int wait_ms) {
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) <= 0) return;
    char buffer[65536];
    for (ssize_t n = 0; (n = ::read(output_, buffer, sizeof buffer)) > 0;)
        raw_.append(buffer, static_cast<size_t>(n));
}

bool LiveRun::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
    const std::string wanted = test_host() == "wine" ? with_crlf(text) : std::string(text);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (raw_.find(wanted) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || (!ended_ && has_ended())) return false;
        read_out(20);
    }
    return true;
}

bool LiveRun::has_ended() {
    if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
}

void LiveRun::signal(int number) {
    if (!has_ended()) ::kill(pid_, number);
}

RunResult LiveRun::finish() {
    // The run ends with the program: a process that wine leaves behind may hold the
    // output pipe, but what the program wrote is in it once the program has ended.
    while (!has_ended()) read_out(20);
    read_out(0);
    const int status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    return {test_host() == "wine" ? from_crlf(raw_) : raw_, status};
}

} // namespace recurra::test
