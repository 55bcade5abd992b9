// RECURRA.COM in DOSBox, on what only DOS has: its image, device names, a command line
// split at spaces and tabs with quotes taken literally, calendars past 64 KiB, less
// memory than a segment, FAT floppy images made by the test (full at each level of free
// space, a file with the read-only attribute, names with wildcards; DOSBox's image
// driver neither cuts a file back nor refuses a read-only one by itself), and a folder
// of the host that is really full.
#include "tests/harness/harness.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace recurra::test {
namespace {

const std::string kReplies = asking(1);
const std::string kOneCopy = kPrefix + kShown + dentist_summary(1);

// The linker checks the image it lays out (at most 14 KiB); the shipped file must be
// that image and nothing more: a section that the script does not place lands past its
// end, in the file but in neither the size check nor the memory the start-up asks for.
TEST(DosHost, RecurraComIsTheImageTheLinkChecked) {
    const std::string map = read_file(std::string(RECURRA_DOS_EXE) + ".map");
    const std::string_view hex = run_before(map, " dos_image_end = ", "0123456789abcdef");
    ASSERT_FALSE(hex.empty()) << "the map names no dos_image_end";
    const auto image_end = std::stoul(std::string(hex), nullptr, 16);
    const auto size = std::filesystem::file_size(RECURRA_DOS_EXE);
    std::cout << "RECURRA.COM: " << size << " bytes\n";
    EXPECT_EQ(size, image_end - 0x100);
}

TEST(DosHost, SplitsTheCommandLineAtSpacesAndTabsAndTakesQuotesLiterally) {
    const std::string name(kCalendarName);
    const std::string expecting = std::string(kBanner) + kUsage;
    const struct {
        std::string_view what;
        std::string tail;
        std::string output;
        int status;
        int copies;
    } rows[] = {
        {"NUL is a device", "NUL", std::string(kBanner) + unable_to_open("NUL"), 1, 0},
        {"CON is a device", "CON", std::string(kBanner) + unable_to_open("CON"), 1, 0},
        {"a missing file", "MISSING.DAT", std::string(kBanner) + unable_to_open("MISSING.DAT"), 1,
         0},
        {"quotes are part of the name", "\"" + name + "\"",
         std::string(kBanner) + unable_to_open("\"" + name + "\""), 1, 0},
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

// What a run asked for `asked` daily copies of the dentist entry prints when it made
// `made` of them: the error of a full disk first when it made fewer.
std::string full_disk_run(int asked, int made) {
    return kPrefix + kShown + (made < asked ? write_error(39) : "") + dentist_summary(made);
}

// A calendar of `records` records: the dentist entry first, or last with `found_last`,
// and others on days that no reply names.
std::string calendar_of(int records, bool found_last = false) {
    std::string bytes;
    for (int k = 1; k < records; ++k)
        bytes += record(90, 1 + k % 12, 1 + k % 28, 1 + k % 26, "Other");
    return found_last ? bytes + kDentist : kDentist + bytes;
}

// Runs `program` with `args` (mtools without its check of the image's geometry); gives
// what it printed, and fails the test unless it ends with status 0.
std::string must_run(const std::string& program, const std::vector<std::string>& args) {
    const RunResult run = run_program({.program = program, .args = args, .in_child = [] {
                                           ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
                                       }});
    EXPECT_EQ(run.status, 0) << program << " said:\n" << run.output;
    return run.output;
}

// The free bytes of a FAT image, as mdir counts them.
long free_bytes(const std::string& image) {
    const std::string listing = must_run("/usr/bin/mdir", {"-i", image, "::"});
    std::string digits(run_before(listing, " bytes free", "0123456789 "));
    std::erase(digits, ' ');
    if (digits.empty()) return -1;
    return std::stol(digits);
}

// Whether a run in the batch's folder `folder` recorded a status other than 0.
bool failed(const TempDir& dir, const std::string& folder) {
    return dosbox::recorded_status(dir, folder) != 0;
}

// The LOADFIX command that holds `kib` KiB.
std::string holding(int kib) { return std::string("LOADFIX -").append(std::to_string(kib)); }

// The batch lines that run RECURRA.COM on `name` in the current folder of `drive`,
// with the replies, output and status in C:\`folder`.
std::string run_line(const std::string& drive, const std::string& folder,
                     std::string_view name = "CAL.DAT") {
    const std::string at = std::string("C:\\").append(folder).append("\\");
    return drive + ":\r\nC:\\RECURRA.COM " + std::string(name) + " <" + at + "IN.TXT >" + at +
           "OUT.TXT\r\n" + dosbox::status_lines(folder) + "C:\r\n";
}

// One FAT floppy image, made by mkfs.fat: CAL.DAT holds `records` records, and a fill
// file leaves `free_clusters` clusters free beside it, so that the calendar can grow
// by the slack of its last cluster and those. Then `asked` copies are asked for.
struct Floppy {
    std::string_view what;
    int kib; // 360 (clusters of 1024 bytes) or 1440 (clusters of 512)
    int records;
    int free_clusters;
    int asked;
    int made; // the copies that fit: the room over 31, at most `asked`
    bool read_only = false;
    std::string_view name = "CAL.DAT"; // as the command line gives it
};

struct FloppyRun {
    std::string output;
    bool failed;
    std::string old;
    std::string after;
};

// Makes each image and runs every case in one start of DOSBox, each image mounted as
// a floppy of its own (D:, E:, ...).
std::vector<FloppyRun> run_on_floppies(const std::vector<Floppy>& floppies) {
    TempDir dir;
    dosbox::place_program(dir);
    std::string mounts;
    std::string batch;
    std::vector<FloppyRun> runs;
    for (size_t k = 0; k < floppies.size(); ++k) {
        const Floppy& f = floppies[k];
        const std::string folder = dosbox::case_folder(k);
        const std::string drive(1, static_cast<char>('D' + k));
        const std::string image = dir.path(folder + ".IMG");
        const long cluster = f.kib == 360 ? 1024 : 512;
        std::filesystem::create_directory(dir.path(folder));
        runs.push_back({"", false, calendar_of(f.records), ""});
        write_file(dir.path(folder + "/CAL.DAT"), runs.back().old);
        write_file(dir.path(folder + "/IN.TXT"), asking(f.asked));
        must_run("/usr/sbin/mkfs.fat", {"-C", "-F", "12", image, std::to_string(f.kib)});
        must_run("/usr/bin/mcopy", {"-i", image, dir.path(folder + "/CAL.DAT"), "::"});
        if (f.read_only) must_run("/usr/bin/mattrib", {"-i", image, "+r", "::CAL.DAT"});
        const long fill = free_bytes(image) - f.free_clusters * cluster;
        write_file(dir.path(folder + "/FILL.DAT"), std::string(static_cast<size_t>(fill), 'f'));
        must_run("/usr/bin/mcopy", {"-i", image, dir.path(folder + "/FILL.DAT"), "::"});
        EXPECT_EQ(free_bytes(image), f.free_clusters * cluster) << f.what << ": the image's fill";
        mounts.append("imgmount ")
            .append(drive)
            .append(" \"")
            .append(image)
            .append("\" -t floppy\n");
        batch += run_line(drive, folder, f.name);
    }
    dosbox::run(dir, batch, mounts);
    for (size_t k = 0; k < floppies.size(); ++k) {
        const std::string folder = dosbox::case_folder(k);
        must_run("/usr/bin/mcopy",
                 {"-o", "-i", dir.path(folder + ".IMG"), "::CAL.DAT", dir.path(folder + "/AFTER")});
        const std::string out = dir.path(folder + "/OUT.TXT");
        runs[k].output = file_exists(out) ? read_file(out) : "(no OUT.TXT)";
        runs[k].failed = failed(dir, folder);
        runs[k].after = read_file(dir.path(folder + "/AFTER"));
    }
    return runs;
}

// DOSBox's image driver cannot cut a file, so a copy begun without room for it would
// stay in part; the program must begin none that cannot fit. The room is the free
// clusters and the unused end of the calendar's last cluster: 62 bytes leave 450 of a
// 512-byte cluster and 962 of a 1024-byte one; 509 or 1021 records leave 93, three
// records; 512 records fill 31 clusters of 512 bytes to the byte.
TEST(DosHost, AFullFloppyTakesTheCopiesThatFitAndNoPartOfAnother) {
    const std::vector<Floppy> floppies = {
        {"1.44 MiB, no free cluster, 450 bytes of slack", 1440, 2, 0, 15, 14},
        {"360 KiB, no free cluster, 962 bytes of slack", 360, 2, 0, 40, 31},
        {"1.44 MiB, one free cluster: 962 bytes", 1440, 2, 1, 40, 31},
        {"360 KiB, one free cluster: 1986 bytes", 360, 2, 1, 80, 64},
        {"1.44 MiB, slack of three whole records", 1440, 509, 0, 5, 3},
        {"360 KiB, slack of three whole records", 360, 1021, 0, 5, 3},
        {"1.44 MiB, no room at all", 1440, 512, 0, 3, 0},
        {"1.44 MiB, room for exactly the copies asked", 1440, 509, 0, 3, 3},
        {"360 KiB, room for exactly the copies asked: 1117 bytes", 360, 1021, 1, 36, 36},
    };
    const std::vector<FloppyRun> runs = run_on_floppies(floppies);
    for (size_t k = 0; k < floppies.size(); ++k) {
        const Floppy& f = floppies[k];
        SCOPED_TRACE(f.what);
        EXPECT_EQ(runs[k].output, with_crlf(full_disk_run(f.asked, f.made)));
        EXPECT_EQ(runs[k].failed, f.made < f.asked) << "the status is 1 after a full disk";
        EXPECT_EQ(daily_copies_in(runs[k].after, runs[k].old), f.made);
    }
}

// DOS refuses to open a read-only file for writing; DOSBox's image driver does not, so
// the program asks for the file's attributes itself.
TEST(DosHost, RefusesAReadOnlyFileOnAFatImage) {
    const std::vector<FloppyRun> runs = run_on_floppies({{"read-only", 1440, 2, 10, 1, 0, true}});
    EXPECT_EQ(runs[0].output, with_crlf(std::string(kBanner) + unable_to_open("CAL.DAT")));
    EXPECT_TRUE(runs[0].failed);
    EXPECT_EQ(runs[0].after, runs[0].old);
}

// On a FAT image DOSBox opens the first file that a name with a wildcard matches, which
// the user never named; the program refuses such a name as every other host does.
TEST(DosHost, RefusesANameWithAWildcardOnAFatImage) {
    std::vector<Floppy> floppies;
    for (const std::string_view name : {"*.DAT", "CAL.DA?", "?AL.*"})
        floppies.push_back({name, 1440, 2, 10, 1, 0, false, name});
    const std::vector<FloppyRun> runs = run_on_floppies(floppies);
    for (size_t k = 0; k < floppies.size(); ++k) {
        SCOPED_TRACE(floppies[k].name);
        EXPECT_EQ(runs[k].output,
                  with_crlf(std::string(kBanner) + unable_to_open(floppies[k].name)));
        EXPECT_TRUE(runs[k].failed);
        EXPECT_EQ(runs[k].after, runs[k].old);
    }
}

// A folder of the host that is really full, mounted as a DOS drive: DOSBox takes writes
// it cannot keep (a short count with the carry clear, and a commit that drops the
// error), so the copies stop at the first short write and the summary counts what the
// file holds after the commit. A 64 KiB tmpfs holds the calendar's one page (4096
// bytes: 2 records and 130 copies, and 4 bytes of a torn one taken back) and a file
// that fills the rest.
TEST(DosHost, AFullFolderMountReportsTheCopiesThatTheFileHolds) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can mount the tmpfs that stands for a full disk";
    TempDir dir;
    dosbox::place_program(dir);
    const std::string disk = dir.path("E");
    std::filesystem::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    const struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{disk};
    const std::string old = calendar_of(2);
    write_file(disk + "/CAL.DAT", old);
    const int fill = ::open((disk + "/FILL.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fill, 0);
    const std::string page(4096, 'f');
    while (::write(fill, page.data(), page.size()) > 0) {
    }
    ::close(fill);
    const std::string folder = dosbox::case_folder(0);
    std::filesystem::create_directory(dir.path(folder));
    write_file(dir.path(folder + "/IN.TXT"), asking(2000));
    dosbox::run(dir, run_line("E", folder), "mount e \"" + disk + "\"\n");
    EXPECT_EQ(read_file(dir.path(folder + "/OUT.TXT")), with_crlf(full_disk_run(2000, 130)));
    EXPECT_TRUE(failed(dir, folder));
    const std::string after = read_file(disk + "/CAL.DAT");
    EXPECT_EQ(daily_copies_in(after, old), 130);
}

// LOADFIX holds memory, and a .COM gets the largest free block that is left: about
// 16 KiB (room for the image, not for its stack), or 32 KiB (less than a segment).
TEST(DosHost, RunsWithinTheMemoryDosGaveOrRefusesToStart) {
    const struct {
        int held_kib;
        std::string output;
        bool failed;
        int copies;
    } rows[] = {
        {615, kNoMemory, true, 0},
        {600, full_disk_run(3, 3), false, 3},
    };
    TempDir dir;
    dosbox::place_program(dir);
    std::string batch;
    for (size_t k = 0; k < std::size(rows); ++k) {
        const std::string folder = dosbox::case_folder(k);
        std::filesystem::create_directory(dir.path(folder));
        write_file(dir.path(folder + "/CAL.DAT"), kDentist);
        write_file(dir.path(folder + "/IN.TXT"), asking(3));
        batch.append("CD \\").append(folder).append("\r\n").append(holding(rows[k].held_kib));
        batch.append("\r\nMEM >MEM.TXT\r\n").append(run_line("C", folder));
        batch.append("LOADFIX -F\r\nCD \\\r\n");
    }
    dosbox::run(dir, batch);
    for (size_t k = 0; k < std::size(rows); ++k) {
        const std::string folder = dosbox::case_folder(k);
        SCOPED_TRACE(holding(rows[k].held_kib));
        const std::string mem = read_file(dir.path(folder + "/MEM.TXT"));
        const std::string_view free = run_before(mem, " Kb free conventional", "0123456789");
        ASSERT_FALSE(free.empty()) << mem;
        std::cout << holding(rows[k].held_kib) << ": " << free << " KiB free\n";
        EXPECT_EQ(read_file(dir.path(folder + "/OUT.TXT")), with_crlf(rows[k].output));
        EXPECT_EQ(failed(dir, folder), rows[k].failed);
        EXPECT_EQ(daily_copies_in(read_file(dir.path(folder + "/CAL.DAT")), kDentist),
                  rows[k].copies);
    }
}

// Past 64 KiB a file's offsets need DX as well as AX: a calendar of 2,200 records whose
// entry is the last, and one of 2,116 records and 2 bytes (65,598 bytes, whose low 16
// bits alone would count whole records).
TEST(DosHost, ReadsAndExtendsACalendarPast64KiB) {
    const std::string large = calendar_of(2200, true);
    const std::string ragged = calendar_of(2116, true) + "xy";
    const std::vector<CalendarRun> runs =
        run_on_calendars({{large, asking(2)}, {ragged, asking(2)}});
    EXPECT_EQ(runs[0].output, full_disk_run(2, 2));
    EXPECT_EQ(runs[0].status, 0);
    EXPECT_EQ(daily_copies_in(runs[0].after, large), 2);
    EXPECT_EQ(runs[1].output, kPrefix + kShown + kNotWhole);
    EXPECT_EQ(runs[1].status, 1);
    EXPECT_EQ(runs[1].after, ragged);
}

} // namespace
} // namespace recurra::test
