// recurra on a pseudo-terminal, answered the way a person answers it: each reply
// is typed only once its prompt is on the screen.
#include "tests/support.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace recurra::test {
namespace {

class Terminal {
  public:
    explicit Terminal(const std::string& calendar) {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::execl(RECURRA_EXE, RECURRA_EXE, calendar.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    bool started() const { return pid_ > 0; }

    // Reads the screen until `text` has appeared on it; false after 10 s without it.
    bool wait_for(std::string_view text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (screen_.find(text, seen_) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return false; // the program has gone
            screen_.append(buffer, static_cast<size_t>(n));
        }
        seen_ = screen_.find(text, seen_) + text.size();
        return true;
    }

    void type(std::string_view keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    int exit_status() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& screen() const { return screen_; }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string screen_;
    size_t seen_ = 0;
};

TEST(Terminal, EachPromptIsOnTheScreenBeforeItsReplyIsRead) {
    TempDir dir;
    const std::string path = dir.path("cal");
    const std::string found = record(86, 3, 15, 4, "Dentist");
    write_file(path, found);
    Terminal terminal(path);
    ASSERT_TRUE(terminal.started());
    const std::pair<std::string_view, std::string_view> steps[] = {
        {"Appointment date <MM/DD/YY> ", "3/15/86\n"},
        {"Appointment time <HH:MMa or HH:MMp> ", "9:30a\n"},
        {"Repetition period <D, W, or Y> ", "W\n"},
        {"How many repetitions? ", "2\n"},
        {"3/15/86 9:30 Dentist\r\nIs this correct? <Y/N> ", "y\n"},
    };
    for (const auto& [prompt, reply] : steps) {
        ASSERT_TRUE(terminal.wait_for(prompt)) << "no prompt \"" << prompt << "\" on:\n"
                                               << terminal.screen();
        terminal.type(reply);
    }
    ASSERT_TRUE(terminal.wait_for("2 Appointments created, ending with 3/29/1986\r\n"))
        << terminal.screen();
    EXPECT_EQ(terminal.exit_status(), 0);
    EXPECT_EQ(read_file(path), found + copies_of(found, {{3, 22, 86}, {3, 29, 86}}));
}

} // namespace
} // namespace recurra::test
