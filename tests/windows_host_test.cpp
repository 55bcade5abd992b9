// The Windows program under wine, on what only Windows has: device names, the
// read-only attribute, and names that Windows's command-line rules and its wide
// file names carry, spaces and letters outside ASCII among them.
#include "tests/support.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The processes whose WINEPREFIX is `prefix`, but for the server when `all` is false.
std::vector<pid_t> wine_processes(const std::string& prefix, bool all) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string environment;
        std::string command;
        try {
            environment = read_file(entry.path() / "environ");
            command = read_file(entry.path() / "cmdline");
        } catch (const std::exception&) {
            continue; // ended in between, or not ours to read
        }
        if (environment.find(std::string("WINEPREFIX=") + prefix + '\0') == std::string::npos)
            continue;
        if (all || command.find("wineserver") == std::string::npos)
            found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return found;
}

// Whether any of `pids` holds the pipe or file that this process has as descriptor `fd`
// (a device such as /dev/null is everybody's).
bool any_holds(const std::vector<pid_t>& pids, int fd) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0 || S_ISCHR(mine.st_mode)) return false;
    for (const pid_t pid : pids) {
        const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            struct stat theirs {};
            if (::stat(entry.path().c_str(), &theirs) == 0 && theirs.st_dev == mine.st_dev &&
                theirs.st_ino == mine.st_ino)
                return true;
        }
    }
    return false;
}

// A run ends with the program, and leaves nothing of the test's in the processes that wine
// starts for it and keeps: on a prefix that was never booted (the run boots it), and on
// one whose system processes have ended (the run starts them again).
TEST(WineHarness, ARunLeavesNoneOfTheTestsDescriptorsInWine) {
    TempDir prefix;
    TempDir dir;
    const std::string folder = dir.path("");
    const std::string prefix_path = prefix.path("wine");
    const auto in_prefix = [&] {
        ::setenv("WINEPREFIX", prefix_path.c_str(), 1);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
    };
    for (const std::string_view state : {"never booted", "system processes ended"}) {
        SCOPED_TRACE(state);
        if (state == "system processes ended") {
            for (const pid_t pid : wine_processes(prefix_path, false)) ::kill(pid, SIGKILL);
        }
        write_file(dir.path("cal"), kDentist);
        const RunResult run = run_recurra({"cal"}, kReplies, in_prefix);
        EXPECT_EQ(run.output, kPrefix + kShown + "1 Appointments created, ending with 3/16/1986\n");
        EXPECT_EQ(run.status, 0);
        const std::vector<pid_t> left = wine_processes(prefix_path, true);
        EXPECT_FALSE(left.empty()) << "wine keeps its server and system processes";
        for (const int fd : {0, 1, 2}) EXPECT_FALSE(any_holds(left, fd)) << "descriptor " << fd;
    }
    run_program("/usr/bin/wineserver", {"-k"}, "", [&] { in_prefix(); });
    run_program("/usr/bin/wineserver", {"-w"}, "", [&] { in_prefix(); });
}

} // namespace
} // namespace recurra::test
