// Helpers shared by the tests: temporary folders, whole-file reads and writes,
// calendar records, and running the built program as a user would.
#pragma once

#include "calfile/record.hpp"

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

struct RunResult {
    std::string output; // everything the program wrote to standard output
    int status;         // the exit status, or 128 + the signal that ended it
};

// Runs `program` with `args`, `input` on its standard input through a pipe (closed
// after the last byte), and collects its standard output. `in_child` runs in the
// child just before exec (to set a limit, say).
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      std::string_view input, const std::function<void()>& in_child = {});

// The same for the built recurra.
RunResult run_recurra(const std::vector<std::string>& args, std::string_view input,
                      const std::function<void()>& in_child = {});

// A run of the built recurra on a fresh calendar file holding `calendar`, in a
// temporary folder: what it printed, its status, and the file's bytes afterwards.
struct CalendarRun {
    std::string output;
    int status;
    std::string after;
};
CalendarRun run_on_calendar(const std::string& calendar, std::string_view replies,
                            const std::function<void()>& in_child = {});

// What every run prints first, and the four prompts of the questions.
inline constexpr std::string_view kBanner =
    "          Recurra " RECURRA_VERSION "\n"
    "          Copies an existing entry in a Sidekick calendar file\n"
    "          forward on a Yearly, Weekly, or Daily basis\n\n";
inline constexpr std::string_view kPrompts = "Appointment date <MM/DD/YY> "
                                             "\nAppointment time <HH:MMa or HH:MMp> "
                                             "\nRepetition period <D, W, or Y> "
                                             "\nHow many repetitions? ";

} // namespace recurra::test
