#include "tests/harness/process.hpp"

#include "tests/harness/files.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <utmp.h>

namespace recurra::test {

int decoded_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

int ending_signal(int wait_status) { return WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0; }

bool runs_as_nobody() { return ::geteuid() == 0; }

void give_to_unprivileged_user(const std::string& path) {
    if (runs_as_nobody() && ::chown(path.c_str(), kNobody, kNogroup) != 0)
        throw std::runtime_error("cannot give " + path + " to nobody: " + std::strerror(errno));
}

void write_with_rights(const std::string& path, std::string_view bytes, mode_t mode, bool users) {
    write_file(path, bytes);
    if (users) give_to_unprivileged_user(path);
    if (::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot set the rights of " + path + ": " + std::strerror(errno));
}

namespace {

// In the child: nobody in place of root, as `setpriv --reuid=65534 --regid=65534
// --clear-groups` makes it: the supplementary groups go first, then the group, then
// the user, real, effective and saved alike, after which root cannot come back. A child
// that cannot says why on its standard error and ends with kNotUnprivileged.
void become_unprivileged() {
    if (!runs_as_nobody()) return;
    const char* failed = ::setgroups(0, nullptr) != 0                     ? "setgroups"
                         : ::setresgid(kNogroup, kNogroup, kNogroup) != 0 ? "setresgid"
                         : ::setresuid(kNobody, kNobody, kNobody) != 0    ? "setresuid"
                                                                          : nullptr;
    if (failed == nullptr) return;
    const int error = errno;
    char line[160];
    const int length = std::snprintf(line, sizeof line, "cannot become nobody: %s: %s\n", failed,
                                     std::strerror(error));
    if (length > 0 && ::write(2, line, static_cast<size_t>(length)) < 0) {
        // Nowhere to say it: the status says it.
    }
    ::_exit(kNotUnprivileged);
}

// Gives a copy of `program` that nobody may run: the build's folder may lie below one
// closed to others (a clone in root's own temporary folder), where nobody cannot reach
// it. One copy of each program for the whole test process, in a folder of its own that
// goes when the process ends.
const std::string& copy_for_nobody(const std::string& program) {
    static struct Copies {
        std::string folder;
        std::map<std::string, std::string> of;
        ~Copies() {
            std::error_code ignored;
            if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
        }
    } copies;
    if (copies.folder.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "recurra-programs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0)
            throw std::runtime_error("cannot make a folder for nobody's programs");
        copies.folder = pattern;
    }
    std::string& copy = copies.of[program];
    if (copy.empty()) {
        const std::string path = copies.folder + "/" + std::to_string(copies.of.size()) + "-" +
                                 std::filesystem::path(program).filename().string();
        std::filesystem::copy_file(program, path);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
        copy = path;
    }
    return copy;
}

// Fails the test where a child that was to be nobody ended because it could not be.
void check_unprivileged(bool as_nobody, int wait_status) {
    if (as_nobody && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == kNotUnprivileged)
        throw std::runtime_error("the child could not become nobody (uid and gid 65534), so "
                                 "what it was to do unprivileged never ran; its standard error "
                                 "says why");
}

// In the child: standard input and output as `launch` asks, from the pipes' ends
// `in` and `out` or the terminal `terminal`.
void set_streams(const Launch& launch, int in, int out, int terminal) {
    if (launch.terminal) {
        if (::login_tty(terminal) != 0) ::_exit(126);
        return;
    }
    const int from = launch.input_file.empty() ? in : ::open(launch.input_file.c_str(), O_RDONLY);
    const int to = launch.discard_output ? ::open("/dev/null", O_WRONLY) : out;
    if (from < 0 || to < 0 || ::dup2(from, 0) < 0 || ::dup2(to, 1) < 0) ::_exit(126);
    if (launch.error_file.empty()) return;
    const int errors = ::open(launch.error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (errors < 0 || ::dup2(errors, 2) < 0) ::_exit(126);
}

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

Process::Process(const Launch& launch) {
    if (::access(launch.program.c_str(), X_OK) != 0)
        throw std::runtime_error(launch.program + " is missing: install the Debian package " +
                                 package_of(launch.program));
    // A child that stops reading must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    int terminal = -1;
    if (launch.terminal) {
        if (::openpty(&output_fd_, &terminal, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        input_ = ::dup(output_fd_);
    } else if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
        throw std::runtime_error("pipe failed");
    }
    as_nobody_ = launch.unprivileged && runs_as_nobody();
    const std::string& program = as_nobody_ ? copy_for_nobody(launch.program) : launch.program;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        set_streams(launch, to_child[0], from_child[1], terminal);
        // Nothing else of the test's (ctest's log, another run's pipe) reaches the
        // program, nor any process that it leaves behind.
        ::close_range(3, ~0U, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::alarm(launch.alarm_seconds);
        // Before the folder, which must be open to the user who runs the program.
        if (launch.unprivileged) become_unprivileged();
        if (!launch.folder.empty() && ::chdir(launch.folder.c_str()) != 0) ::_exit(126);
        if (launch.in_child) launch.in_child();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (launch.terminal) {
        ::close(terminal);
    } else {
        ::close(to_child[0]);
        ::close(from_child[1]);
        input_ = to_child[1];
        output_fd_ = from_child[0];
    }
    ::fcntl(output_fd_, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close_input();
    if (output_fd_ >= 0) ::close(output_fd_);
}

void Process::type(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(input_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the program's input is closed");
        text.remove_prefix(static_cast<size_t>(n));
    }
}

void Process::close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

void Process::read_out(int wait_ms) {
    if (output_closed_) return;
    pollfd ready{output_fd_, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) <= 0) return;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(output_fd_, buffer, sizeof buffer)) > 0)
        output_.append(buffer, static_cast<size_t>(n));
    // The end of the output (a terminal whose program has gone says EIO).
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) output_closed_ = true;
}

bool Process::has_ended() {
    if (!ended_ && ::waitpid(pid_, &wait_status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
}

bool Process::wait_for(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const size_t found = output_.find(text, seen_);
        if (found != std::string::npos) {
            seen_ = found + text.size();
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (ended_ || output_closed_) return false;
        // What the program wrote before its end is read once more after it.
        if (has_ended()) {
            read_out(0);
        } else {
            read_out(20);
        }
    }
}

void Process::signal(int number) {
    if (!has_ended()) ::kill(pid_, number);
}

int Process::wait() {
    // The run ends with the program, not when the last holder of its output closes it:
    // a process that the program started and left behind (wine's system processes) may
    // hold the pipe for as long as it lives. What the program wrote is in the pipe by
    // the time it has ended, and is read out then.
    while (!has_ended()) {
        // Once nothing more can be read, only the program's end is waited for.
        if (output_closed_) {
            while (::waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
            }
            ended_ = true;
            break;
        }
        read_out(20);
    }
    read_out(0);
    check_unprivileged(as_nobody_, wait_status_);
    return decoded_status(wait_status_);
}

RunResult Process::communicate(std::string_view input, std::chrono::milliseconds delay) {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    size_t sent = 0;
    if (input.empty()) close_input();
    while (!has_ended()) {
        if (output_closed_ && input_ < 0) break; // wait() waits
        pollfd fds[2] = {{output_closed_ ? -1 : output_fd_, POLLIN, 0}, {input_, POLLOUT, 0}};
        if (::poll(fds, input_ >= 0 ? 2 : 1, 20) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        if (input_ >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::write(input_, input.data() + sent, input.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            if (n < 0 || sent == input.size()) close_input();
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_out(0);
    }
    close_input();
    // What the program wrote before its end is read by wait(), before the output is taken.
    const int status = wait();
    return {output_, status, ending_signal()};
}

int call_unprivileged(const std::function<int()>& body) {
    int result_pipe[2] = {-1, -1};
    if (::pipe2(result_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child never returns into the test: what `body` gives goes up the pipe.
        ::close(result_pipe[0]);
        ::alarm(60);
        become_unprivileged();
        try {
            const int result = body();
            if (::write(result_pipe[1], &result, sizeof result) == sizeof result) ::_exit(0);
        } catch (...) {
        }
        ::_exit(126);
    }
    ::close(result_pipe[1]);
    int result = 0;
    ssize_t got = 0;
    do {
        got = ::read(result_pipe[0], &result, sizeof result);
    } while (got < 0 && errno == EINTR);
    ::close(result_pipe[0]);
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    check_unprivileged(runs_as_nobody(), wait_status);
    if (got != sizeof result || decoded_status(wait_status) != 0)
        throw std::runtime_error("the unprivileged call gave nothing back (its status " +
                                 std::to_string(decoded_status(wait_status)) + ")");
    return result;
}

RunResult run_program(const Launch& launch, std::string_view input,
                      std::chrono::milliseconds delay) {
    Process process(launch);
    return process.communicate(input, delay);
}

} // namespace recurra::test
