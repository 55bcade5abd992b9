// The Windows program under wine, on what only Windows has: device names, the
// read-only attribute, and names that Windows's command-line rules and its wide
// file names carry, spaces and letters outside ASCII among them.
#include "tests/support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace recurra::test {
namespace {

const std::string kReplies = "3/15/86 9:30a\nD\n1\nY\n";

// Runs the program in `dir` with `name` as its one argument.
RunResult run_in(const TempDir& dir, const std::string& name) {
    const std::string folder = dir.path("");
    return run_recurra({name}, kReplies, [&] {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
    });
}

TEST(WindowsHost, RefusesWhatIsNoWritableDiskFile) {
    TempDir dir;
    write_file(dir.path("locked.dat"), kDentist);
    ASSERT_EQ(::chmod(dir.path("locked.dat").c_str(), 0444), 0); // wine: the read-only attribute
    ASSERT_EQ(::mkdir(dir.path("folder").c_str(), 0777), 0);
    // A name is shown in the code page of the console, here OEM 437, in which the
    // program's other text is shown too; a letter that code page lacks shows as "?".
    const struct {
        std::string typed, shown;
    } rows[] = {
        {"NUL", "NUL"},
        {"CON", "CON"},
        {"folder", "folder"},
        {"locked.dat", "locked.dat"},
        {"missing.dat", "missing.dat"},
        {"M\xc3\xbcller fehlt.cal", "M\x81ller fehlt.cal"},
        {"\xe6\x97\xa5\xe8\xa8\x98 fehlt.cal", "?? fehlt.cal"},
        {"\"quoted\".dat", "\"quoted\".dat"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        const RunResult run = run_in(dir, row.typed);
        EXPECT_EQ(run.output,
                  std::string(kBanner) + "Unable to open appointment file: " + row.shown + "\n");
        EXPECT_EQ(run.status, 1);
    }
    EXPECT_EQ(read_file(dir.path("locked.dat")), kDentist);
    EXPECT_FALSE(file_exists(dir.path("missing.dat")));
}

TEST(WindowsHost, OpensNamesWithSpacesAndLettersOutsideAscii) {
    for (const std::string name : {"my calendar.dat", "M\xc3\xbcller.cal",
                                   "\xe6\x97\xa5\xe8\xa8\x98.cal", "two  spaces.dat"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        write_file(dir.path(name), kDentist);
        const RunResult run = run_in(dir, name);
        EXPECT_EQ(run.output, kPrefix + kShown + "1 Appointments created, ending with 3/16/1986\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(dir.path(name)), kDentist + copies_of(kDentist, {{3, 16, 86}}));
    }
}

} // namespace
} // namespace recurra::test
