#include "tests/support.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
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

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      std::string_view input, const std::function<void()>& in_child) {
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
    size_t sent = 0;
    int in_fd = to_child[1];
    if (input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    for (;;) {
        pollfd fds[2] = {{from_child[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (::poll(fds, in_fd >= 0 ? 2 : 1, -1) < 0) {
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
            char buffer[65536];
            const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
            if (n <= 0) break;
            result.output.append(buffer, static_cast<size_t>(n));
        }
    }
    if (in_fd >= 0) ::close(in_fd);
    ::close(from_child[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult run_recurra(const std::vector<std::string>& args, std::string_view input,
                      const std::function<void()>& in_child) {
    return run_program(RECURRA_EXE, args, input, in_child);
}

CalendarRun run_on_calendar(const std::string& calendar, std::string_view replies,
                            const std::function<void()>& in_child) {
    TempDir dir;
    const std::string path = dir.path("calendar.dat");
    write_file(path, calendar);
    RunResult run = run_recurra({path}, replies, in_child);
    return {std::move(run.output), run.status, read_file(path)};
}

} // namespace recurra::test
