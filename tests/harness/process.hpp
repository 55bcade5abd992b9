// The one way the tests start a program: a child with its standard streams on pipes
// (or a file, /dev/null, a pseudo-terminal), nothing else of the test's, an alarm that
// ends it if it hangs, run as an unprivileged user where the test asks, and its exit
// status decoded.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace recurra::test {

// The user and group whom an unprivileged run is where the test runs as root: nobody,
// nogroup. A test that is not root runs unprivileged already, as itself.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// The exit status of a child that could not become nobody; Process::wait() fails the
// test on it, so that nothing meant to run unprivileged is taken to have done so.
inline constexpr int kNotUnprivileged = 125;

// Whether an unprivileged run is another user than the test: the test is root.
bool runs_as_nobody();

// Gives the file or folder at `path` to the user of an unprivileged run (nobody, where
// the test is root; a test that is not root owns its files already).
void give_to_unprivileged_user(const std::string& path);

// Writes `bytes` to a new file at `path` with the rights `mode`, the file of the user of
// an unprivileged run where `users`, else of the test's own user (root, where the test
// runs as root): a file whose rights a test of what a user may open sets.
void write_with_rights(const std::string& path, std::string_view bytes, mode_t mode, bool users);

// Runs `body` in a child of the test as the user of an unprivileged run and gives what
// it returned, for a test of code that runs in the test's own process.
int call_unprivileged(const std::function<int()>& body);

// The status of a child as wait() reports it: its exit status, or 128 + the signal
// that ended it, as a shell shows it.
int decoded_status(int wait_status);

// The signal that ended a child, as wait() reports it; 0 for a child that exited, even
// with a status of 128 or more.
int ending_signal(int wait_status);

struct Launch {
    std::string program{}; // a path: no search of PATH
    std::vector<std::string> args{};
    std::string folder{};             // the child's working folder; empty: the test's own
    std::function<void()> in_child{}; // runs in the child just before the exec, as its user
    std::string input_file{};         // standard input from this file, not a pipe
    std::string error_file{};         // standard error into this file, not the test's
    bool discard_output = false;      // standard output on /dev/null, not a pipe
    bool terminal = false;            // all three standard streams on a pseudo-terminal
    // The program runs unprivileged: as nobody where the test is root, every right of
    // root's gone from the entry into its folder on (the files of its standard streams
    // are opened before), so that a test of what a file's rights allow means as root
    // what it means for a user. The program, its folder and its files must then be open
    // to nobody (TempDir::open_to_others, give_to_unprivileged_user).
    bool unprivileged = false;
    unsigned alarm_seconds = 60; // a program that hangs is ended, and its test fails
};

struct RunResult {
    std::string output; // everything the program wrote to standard output
    int status;         // decoded_status
    int signal = 0;     // ending_signal
};

// A started program, killed if it still runs when this goes.
class Process {
  public:
    explicit Process(const Launch& launch);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void type(std::string_view text);
    void close_input();
    // Waits until the output, past what an earlier wait found, holds `text`; false when
    // the program ends without it or `limit` passes.
    bool wait_for(std::string_view text, std::chrono::milliseconds limit);
    void signal(int number);
    bool has_ended();
    // Waits for the program's end, collecting its output, and gives its status.
    int wait();
    // After wait(): the signal that ended the program, or 0.
    int ending_signal() const { return recurra::test::ending_signal(wait_status_); }
    // Sends `input` (`delay` after the start), then closes the input; collects the output
    // until the program ends.
    RunResult communicate(std::string_view input, std::chrono::milliseconds delay = {});
    const std::string& output() const { return output_; }

  private:
    void read_out(int wait_ms);
    pid_t pid_ = -1;
    bool as_nobody_ = false;
    int input_ = -1;
    int output_fd_ = -1;
    int wait_status_ = 0;
    bool ended_ = false;
    bool output_closed_ = false;
    std::string output_;
    size_t seen_ = 0;
};

// Runs `launch` to its end with `input` on a pipe (closed after the last byte, which is
// sent `delay` after the start).
RunResult run_program(const Launch& launch, std::string_view input = {},
                      std::chrono::milliseconds delay = {});

} // namespace recurra::test
