// RECURRA.COM in DOSBox, on what only DOS has: its size limit, device names, a
// command line split at spaces and tabs with quotes taken literally, and a full disk
// (a FAT floppy image, since DOSBox never finds a folder of the host full).
#include "tests/support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <string>

namespace recurra::test {
namespace {

const std::string kReplies = "3/15/86 9:30a\nD\n1\nY\n";
const std::string kOneCopy = kPrefix + kShown + "1 Appointments created, ending with 3/16/1986\n";

TEST(DosHost, RecurraComFitsIn12KiB) {
    const auto size = std::filesystem::file_size(RECURRA_DOS_EXE);
    std::cout << "RECURRA.COM: " << size << " bytes\n";
    EXPECT_LE(size, 12u * 1024u);
}

TEST(DosHost, SplitsTheCommandLineAtSpacesAndTabsAndTakesQuotesLiterally) {
    const std::string name(kCalendarName);
    const std::string expecting =
        std::string(kBanner) + "Expecting Sidekick calendar file name as command line string.\n";
    const struct {
        std::string_view what;
        std::string tail;
        std::string output;
        int status;
        int copies;
    } rows[] = {
        {"NUL is a device", "NUL", std::string(kBanner) + "Unable to open appointment file: NUL\n",
         1, 0},
        {"CON is a device", "CON", std::string(kBanner) + "Unable to open appointment file: CON\n",
         1, 0},
        {"a missing file", "MISSING.DAT",
         std::string(kBanner) + "Unable to open appointment file: MISSING.DAT\n", 1, 0},
        {"quotes are part of the name", "\"" + name + "\"",
         std::string(kBanner) + "Unable to open appointment file: \"" + name + "\"\n", 1, 0},
        {"tabs and spaces around one word", "\t " + name + " \t", kOneCopy, 0, 1},
        {"a tab between two words", name + "\t" + name, expecting, 1, 0},
        {"a quoted space still splits", "\"my " + name + "\"", expecting, 1, 0},
    };
    std::vector<CalendarCase> cases;
    for (const auto& row : rows) cases.push_back({kDentist, kReplies, {row.tail}});
    const std::vector<CalendarRun> runs = run_on_calendars(cases);
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(rows[k].what);
        EXPECT_EQ(runs[k].output, rows[k].output);
        EXPECT_EQ(runs[k].status, rows[k].status);
        EXPECT_EQ(daily_copies_in(runs[k].after, kDentist), rows[k].copies);
    }
}

// Runs `program` with `args` and fails the test unless it ends with status 0.
void must_run(const std::string& program, const std::vector<std::string>& args) {
    const RunResult run =
        run_program(program, args, "", [] { ::setenv("MTOOLS_SKIP_CHECK", "1", 1); });
    ASSERT_EQ(run.status, 0) << program << " said:\n" << run.output;
}

TEST(DosHost, AFullDiskStopsTheCopiesWithAnHonestCount) {
    TempDir dir;
    const std::string image = dir.path("disk.img");
    // A 360 KiB floppy that holds the calendar and a file that leaves about 2 KiB free.
    must_run("/usr/sbin/mkfs.fat", {"-C", "-F", "12", image, "360"});
    write_file(dir.path("CAL.DAT"), kDentist);
    write_file(dir.path("FILL.DAT"), std::string(362496 - 1024 - 2048, 'f'));
    must_run("/usr/bin/mcopy", {"-i", image, dir.path("CAL.DAT"), dir.path("FILL.DAT"), "::"});
    write_file(dir.path("IN.TXT"), "3/15/86 9:30a\nD\n5000\nY\n");
    write_file(dir.path("RUN.BAT"), "A:\r\nC:\\RECURRA.COM CAL.DAT <C:\\IN.TXT >C:\\OUT.TXT\r\n"
                                    "IF ERRORLEVEL 1 ECHO 1 >C:\\E1.TXT\r\nC:\r\n");
    write_file(dir.path("RECURRA.COM"), read_file(RECURRA_DOS_EXE));
    write_dosbox_config(dir.path("dosbox.conf"), dir.path(""),
                        "imgmount a \"" + image + "\" -t floppy\n");
    run_dosbox(dir.path("dosbox.conf"));
    must_run("/usr/bin/mcopy", {"-o", "-i", image, "::CAL.DAT", dir.path("AFTER.DAT")});

    const std::string output = read_file(dir.path("OUT.TXT"));
    const std::string after = read_file(dir.path("AFTER.DAT"));
    // DOSBox's image driver cannot cut a file with a zero-byte write, as DOS can, so
    // the part of the last copy that fitted stays; the count names the whole ones.
    const std::string whole = after.substr(0, after.size() - after.size() % kRecordSize);
    const int copies = daily_copies_in(whole, kDentist);
    EXPECT_GT(copies, 0);
    EXPECT_LT(copies, 5000);
    EXPECT_EQ(output,
              with_crlf(kPrefix + kShown + "Error writing calendar file:  DOS error code 39\n" +
                        std::to_string(copies) + " Appointments created, ending with " +
                        shown(date_after(copies)) + "\n"));
    EXPECT_FALSE(read_file(dir.path("E1.TXT")).empty()) << "the status is 1";
    std::cout << "full floppy: " << copies << " copies fitted, " << after.size() % kRecordSize
              << " bytes of the next stayed\n";
}

} // namespace
} // namespace recurra::test
