// The host whose build of recurra a test runs, one adapter each: the Linux build, the
// Windows build under wine, the DOS build in DOSBox. A test binary links one of
// on_linux.cpp, on_wine.cpp and on_dosbox.cpp, which says whose host_under_test() is.
#pragma once

#include "tests/harness/calendars.hpp"
#include "tests/harness/files.hpp"
#include "tests/harness/process.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace recurra::test {

// A run of the built recurra on a fresh calendar file holding `calendar`, named
// kCalendarName in a temporary folder in which it runs: what it printed, its status,
// and the file's bytes afterwards.
inline constexpr std::string_view kCalendarName = "calendar.dat";
struct CalendarRun {
    std::string output;
    int status;
    std::string after;
    int signal = 0; // the signal that ended the run, or 0 where it exited
};

// One run of a table: a fresh calendar, the replies, and the command line's words.
struct CalendarCase {
    std::string calendar;
    std::string replies;
    std::vector<std::string> args = {std::string(kCalendarName)};
};

// The built programs.
enum class Program : uint8_t { recurra, recurra_list };

// Failures that the lister names in the host's own words; the hosts' tables of words
// follow this order.
enum class Failure : uint8_t { no_such_file, folder, bad_name, disk_full, closed, broken_pipe };

class HostUnderTest {
  public:
    virtual ~HostUnderTest() = default;
    // Whether the host ends lines with CR LF.
    virtual bool crlf_lines() const { return false; }
    // Whether a file's name may hold a control character.
    virtual bool control_characters_in_names() const { return true; }
    // Whether the program shows text in code page 437 as stored (DOS), not in UTF-8.
    virtual bool shows_code_page_437() const { return false; }
    // Whether "/?" asks for a program's help, and where the help says its manual is.
    virtual bool slash_question() const { return false; }
    virtual std::string manual(Program program) const {
        return program == Program::recurra ? "man recurra" : "man recurra-list";
    }
    // Whether a file's name may hold bytes that are no UTF-8 (a name is bytes).
    virtual bool names_are_bytes() const { return true; }
    // The host's own words for a failure, as its programs show them.
    virtual std::string words(Failure failure) const;
    // Whether the program runs as a child of the test, one run at a time (DOSBox runs
    // only whole tables).
    virtual bool runs_one_at_a_time() const { return true; }
    // The launch of `program` with `args` in `folder` (empty: the test's own).
    virtual Launch launch(const std::vector<std::string>& args, const std::string& folder,
                          Program program = Program::recurra) const = 0;
    // What a program wrote, its line breaks as "\n" (checked to be the host's own).
    std::string as_written(const std::string& raw) const;
    // `text` with the host's line breaks.
    std::string in_host_lines(std::string_view text) const;
    // Runs `launch` with `input`; says what went wrong where the program printed nothing.
    virtual RunResult run(const Launch& launch, std::string_view input) const;
    // Runs every case, each in a folder of its own.
    virtual std::vector<CalendarRun> run_cases(const std::vector<CalendarCase>& cases) const;
};

// The adapter of the test binary's host.
const HostUnderTest& host_under_test();

// A record's stored text as recurra shows it on the host under test: decoded from code
// page 437 to UTF-8, the controls as the PC's glyphs; where the host shows code page
// 437 (DOS), the bytes as stored, each control a "?".
std::string shown_text(std::string_view stored);

// The three hosts.
const HostUnderTest& linux_host();
const HostUnderTest& wine_host();
const HostUnderTest& dosbox_host();

// Runs the built recurra of the host under test with `args` in `folder` (empty: the
// test's own), `input` on its standard input; `in_child` runs in the child last.
RunResult run_recurra(const std::vector<std::string>& args, std::string_view input,
                      const std::string& folder = {}, const std::function<void()>& in_child = {});

// The same on a fresh calendar file holding `calendar`, named kCalendarName in a
// temporary folder in which it runs.
CalendarRun run_on_calendar(const std::string& calendar, std::string_view replies,
                            const std::function<void()>& in_child = {});
// Runs every case as run_on_calendar does; on a host that is slow to start (DOSBox),
// all of them in one start.
std::vector<CalendarRun> run_on_calendars(const std::vector<CalendarCase>& cases);

// A run of the built recurra of the host under test that the test talks to while it
// runs, started in `folder`: its replies typed when the test likes, its output
// collected, a signal sent to it at any moment. Killed if it still runs when this goes.
class LiveRun {
  public:
    LiveRun(const std::vector<std::string>& args, const std::string& folder);
    void type(std::string_view text) { process_.type(text); }
    // Waits until the output holds `text` (given with "\n" line breaks).
    bool wait_for_output(std::string_view text,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));
    void signal(int number) { process_.signal(number); }
    // Waits for the program's end, its input still open, and gives all it wrote and
    // its status.
    RunResult finish();

  private:
    const HostUnderTest& host_;
    Process process_;
};

// `text` with every CR LF as "\n"; fails the test where a line break is a bare "\n".
std::string from_crlf(const std::string& text);

// Runs a Windows program of wine's own (`args`, from its name on) in the tests' prefix,
// in `folder`, with no input; its output as it wrote it.
RunResult run_under_wine(const std::vector<std::string>& args, const std::string& folder,
                         const std::function<void()>& in_child = {});

// DOSBox, for what a table cannot say. A folder holding RECURRA.COM, a folder of its
// own for each case, and RUN.BAT, which the test writes and DOSBox runs as C:.
namespace dosbox {
// The folder of case `k`: D0, D1, ...
std::string case_folder(size_t k);
// The batch lines that record the status of the line before them in C:\`folder`.
std::string status_lines(const std::string& folder);
// The status that status_lines recorded in `folder` of `dir`.
int recorded_status(const TempDir& dir, const std::string& folder);
// Writes RECURRA.COM into `dir`.
void place_program(const TempDir& dir);
// Writes `batch` as C:\RUN.BAT and runs DOSBox on `dir` as C: headless, as fast as it
// can and without sound, after the commands `mounts`.
void run(const TempDir& dir, const std::string& batch, const std::string& mounts = "");
} // namespace dosbox

} // namespace recurra::test
