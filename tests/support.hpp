// Helpers shared by the tests: temporary folders, whole-file reads and writes,
// calendar records, and running the built program as a user would.
#pragma once

#include "calfile/record.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace recurra::test {

// A fresh folder under the system's temporary folder, removed with all it holds.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(std::string_view name) const { return root_ + "/" + std::string(name); }

  private:
    std::string root_;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// The 31 bytes of a record: year offset, month, day, slot, and text whose length
// byte is its size unless `length` says otherwise; unused text bytes are `fill`.
std::string record(int year_offset, int month, int day, int slot, std::string_view text,
                   int length = -1, char fill = '\0');

// `found` with its date bytes replaced, once per date: the copies the program appends.
struct Ymd {
    int month;
    int day;
    int year_offset;
};
std::string copies_of(const std::string& found, const std::vector<Ymd>& dates);

// The entry most faults are shown on, its dialogue's prompts and its shown line.
inline const std::string kDentist = record(86, 3, 15, 4, "Dentist");

// The date `days` after 3/15/1986, the dentist's.
Ymd date_after(int days);
// A date as the summary shows it: 3/16/1986.
std::string shown(const Ymd& date);

// Checks that `bytes` is `old` followed by the first daily copies of the dentist
// entry, whole records only, and gives how many there are. With `unfinished`, the
// last record may be a copy of which only some bytes are written, and not its
// length byte, which then holds no appointment; `unfinished` tells whether it was.
int daily_copies_in(const std::string& bytes, const std::string& old, bool* unfinished = nullptr);

struct RunResult {
    std::string output; // everything the program wrote to standard output
    int status;         // the exit status, or 128 + the signal that ended it
};

// Runs `program` with `args`, `input` on its standard input through a pipe (closed
// after the last byte, which is sent `input_delay` after the start), and collects its
// standard output. `in_child` runs in the child just before exec (to set a limit, say).
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      std::string_view input, const std::function<void()>& in_child = {},
                      std::chrono::milliseconds input_delay = {});

// The same for the built recurra of the host under test: the Linux build, or with
// RECURRA_TEST_HOST=wine the Windows build under wine, whose output must break every
// line with CR LF and comes back with "\n" in their place. (DOSBox runs only tables.)
RunResult run_recurra(const std::vector<std::string>& args, std::string_view input,
                      const std::function<void()>& in_child = {});

// Runs a Windows program of wine's own (`args`, from its name on) in the tests' prefix,
// with no input, as run_recurra runs recurra.exe; its output as it wrote it.
RunResult run_under_wine(const std::vector<std::string>& args,
                         const std::function<void()>& in_child = {});

// A run of the built recurra of the host under test (the Linux build, or the Windows
// build under wine) that the test talks to while it runs, started in `folder`: its
// replies typed on a pipe when the test likes, its output collected, a signal sent to
// it at any moment. Killed if it is still running when this goes.
class LiveRun {
  public:
    LiveRun(const std::vector<std::string>& args, const std::string& folder);
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;
    void type(std::string_view text);
    // Waits until the output holds `text` (its line breaks as the host writes them);
    // false when the program ends without it, or `limit` passes.
    bool wait_for_output(std::string_view text,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));
    void signal(int number);
    // Waits for the program's end, its input still open (one that waits for more replies
    // is ended by its alarm after 60 seconds), and gives all it wrote (line breaks as
    // "\n", checked to be CR LF under wine) and its status, 128 + a signal's number.
    RunResult finish();

  private:
    void read_out(int wait_ms);
    bool has_ended();
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string raw_;
};

// `text` with every "\n" as CR LF, as Windows and DOS end lines.
std::string with_crlf(std::string_view text);

// "linux", "wine" or "dosbox" (the DOS build, RECURRA.COM, in DOSBox).
std::string_view test_host_name();

// A run of the built recurra on a fresh calendar file holding `calendar`, named
// kCalendarName in a temporary folder in which it runs: what it printed, its status,
// and the file's bytes afterwards.
inline constexpr std::string_view kCalendarName = "calendar.dat";
struct CalendarRun {
    std::string output;
    int status;
    std::string after;
};
CalendarRun run_on_calendar(const std::string& calendar, std::string_view replies,
                            const std::function<void()>& in_child = {});

// One run of a table: a fresh calendar, the replies, and the command line's words.
struct CalendarCase {
    std::string calendar;
    std::string replies;
    std::vector<std::string> args = {std::string(kCalendarName)};
};
// Runs every case as run_on_calendar does, each in a folder of its own; on a host that
// is slow to start (DOSBox), all of them in one start.
std::vector<CalendarRun> run_on_calendars(const std::vector<CalendarCase>& cases);

// DOSBox, for what a table cannot say: writes a configuration that mounts `folder` as
// C:, runs the commands `mounts`, then C:\RUN.BAT, and ends; and runs DOSBox on one
// headless, as fast as it can and without sound.
void write_dosbox_config(const std::string& path, const std::string& folder,
                         const std::string& mounts = "");
void run_dosbox(const std::string& config);

// What every run prints first, and the four prompts of the questions.
inline constexpr std::string_view kBanner =
    "          Recurra " RECURRA_VERSION "\n"
    "          Copies an existing entry in a Sidekick calendar file\n"
    "          forward on a Yearly, Weekly, or Daily basis\n\n";
inline constexpr std::string_view kPrompts = "Appointment date <MM/DD/YY> "
                                             "\nAppointment time <HH:MMa or HH:MMp> "
                                             "\nRepetition period <D, W, or Y> "
                                             "\nHow many repetitions? ";
inline const std::string kPrefix = std::string(kBanner) + std::string(kPrompts);
inline const std::string kShown = "\n3/15/86 9:30 Dentist\nIs this correct? <Y/N> ";

} // namespace recurra::test
