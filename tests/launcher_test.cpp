// The harness's launcher, on which every test of a built program stands: what a program
// wrote before it ended is kept, however soon it ends, its status is decoded, and a run
// that is to be unprivileged is nobody's where the test is root, or fails the test.
#include "tests/harness/files.hpp"
#include "tests/harness/process.hpp"

#include <chrono>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace recurra::test {
namespace {

TEST(Launcher, KeepsWhatAProgramWroteBeforeItEndedAndDecodesItsStatus) {
    const struct {
        std::string_view name;
        std::string script;
        std::string output;
        int status;
        int signal;
    } rows[] = {
        {"an exit status", "printf 'last words'; exit 3", "last words", 3, 0},
        {"a signal", "printf 'cut off'; kill -TERM $$", "cut off", 128 + 15, 15},
        {"an exit status that looks like a signal", "exit 143", "", 143, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The program has ended long before the launcher looks at its output.
        const RunResult run = run_program({.program = "/bin/sh", .args = {"-c", row.script}}, "",
                                          std::chrono::milliseconds(200));
        EXPECT_EQ(run.output, row.output);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.signal, row.signal);
    }
}

// The lines of /proc/PID/status that say whose a process is and what it may override,
// each with its fields separated by one space.
std::map<std::string, std::string> credentials(const std::string& status) {
    std::map<std::string, std::string> found;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string key, field, value;
        fields >> key;
        if (key != "Uid:" && key != "Gid:" && key != "Groups:" && key != "CapEff:") continue;
        while (fields >> field) value += (value.empty() ? "" : " ") + field;
        found[key] = value;
    }
    return found;
}

// The supplementary groups of the test (and of the children it starts meanwhile) set to
// `groups` where the test is root, and given back afterwards.
class WithGroups {
  public:
    explicit WithGroups(const std::vector<gid_t>& groups) {
        if (::geteuid() != 0) return;
        saved_.resize(static_cast<size_t>(::getgroups(0, nullptr)));
        if (::getgroups(static_cast<int>(saved_.size()), saved_.data()) < 0 ||
            ::setgroups(groups.size(), groups.data()) != 0)
            throw std::runtime_error("cannot set the test's groups");
        set_ = true;
    }
    ~WithGroups() {
        if (set_) ::setgroups(saved_.size(), saved_.data());
    }
    WithGroups(const WithGroups&) = delete;
    WithGroups& operator=(const WithGroups&) = delete;

  private:
    std::vector<gid_t> saved_;
    bool set_ = false;
};

// Whose a process is: its real, effective and saved user and group, and how many
// supplementary groups it has.
struct Ids {
    uid_t users[3];
    gid_t groups[3];
    int supplementary;
    bool operator==(const Ids&) const = default;
};

Ids ids_of_this_process() {
    Ids ids{};
    ::getresuid(&ids.users[0], &ids.users[1], &ids.users[2]);
    ::getresgid(&ids.groups[0], &ids.groups[1], &ids.groups[2]);
    ids.supplementary = ::getgroups(0, nullptr);
    return ids;
}

TEST(Launcher, RunsAnUnprivilegedProgramAsNobodyWhereTheTestIsRoot) {
    const bool root = ::geteuid() == 0;
    // Where the test is not root, the program is what the test is.
    std::map<std::string, std::string> expected = credentials(read_file("/proc/self/status"));
    Ids ids = ids_of_this_process();
    if (root) {
        expected = {{"Uid:", "65534 65534 65534 65534"},
                    {"Gid:", "65534 65534 65534 65534"},
                    {"Groups:", ""},
                    {"CapEff:", "0000000000000000"}};
        ids = {{kNobody, kNobody, kNobody}, {kNogroup, kNogroup, kNogroup}, 0};
    }
    // Groups of root's that the test holds are not the program's.
    const WithGroups held({0, 4, 27});
    const RunResult status =
        run_program({.program = "/bin/cat", .args = {"/proc/self/status"}, .unprivileged = true});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(credentials(status.output), expected);
    const RunResult id =
        run_program({.program = "/usr/bin/id", .args = {"-u"}, .unprivileged = true});
    EXPECT_EQ(id.status, 0);
    EXPECT_NE(id.output, "0\n");
    EXPECT_EQ(id.output, std::to_string(ids.users[0]) + "\n");
    // The same for a call in a child of the test.
    EXPECT_EQ(call_unprivileged([&ids] { return ids_of_this_process() == ids ? 1 : 0; }), 1);
}

// A folder that only the test may enter is no folder for an unprivileged run: the run
// enters it as its own user, and cannot start in it until the folder is open to others
// (a program that had entered it as root would then be refused every file in it by name,
// and a test of refusals would pass for the wrong reason).
TEST(Launcher, AnUnprivilegedRunEntersItsFolderAsItsUser) {
    TempDir dir;
    const Launch pwd{.program = "/bin/pwd", .folder = dir.path(""), .unprivileged = true};
    const RunResult closed = run_program(pwd);
    EXPECT_EQ(closed.status, ::geteuid() == 0 ? 126 : 0);
    dir.open_to_others();
    const RunResult open = run_program(pwd);
    EXPECT_EQ(open.status, 0);
    EXPECT_EQ(open.output, std::filesystem::canonical(dir.path("")).string() + "\n");
}

// The capabilities of the test's thread (and of the children it starts meanwhile)
// without those that change a process's user and groups.
class WithoutSetuid {
  public:
    WithoutSetuid() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) throw std::runtime_error("capget failed");
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1U << CAP_SETUID) | (1U << CAP_SETGID));
        if (::syscall(SYS_capset, &header_, lowered) != 0)
            throw std::runtime_error("capset failed");
    }
    ~WithoutSetuid() { ::syscall(SYS_capset, &header_, saved_); }
    WithoutSetuid(const WithoutSetuid&) = delete;
    WithoutSetuid& operator=(const WithoutSetuid&) = delete;

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

TEST(Launcher, ARootThatCannotBecomeNobodyFailsTheTestAndRunsNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root becomes nobody: a test that is not root runs its programs as "
                        "itself, unprivileged already, with no drop that could fail";
    TempDir dir;
    dir.open_to_others();
    const std::string folder = dir.path("nobody's");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    give_to_unprivileged_user(folder);
    const std::string marker = folder + "/ran";
    {
        const WithoutSetuid cannot;
        EXPECT_THROW(run_program({.program = "/usr/bin/touch",
                                  .args = {marker},
                                  .error_file = dir.path("stderr.txt"),
                                  .unprivileged = true}),
                     std::runtime_error);
        EXPECT_THROW(call_unprivileged([&marker] {
                         write_file(marker, "ran");
                         return 0;
                     }),
                     std::runtime_error);
    }
    EXPECT_FALSE(file_exists(marker)) << "what was to run as nobody ran as root";
    EXPECT_EQ(read_file(dir.path("stderr.txt")),
              "cannot become nobody: setgroups: Operation not permitted\n");
    // With the capabilities back, the same run is nobody's: the marker is nobody's file.
    ASSERT_EQ(
        run_program({.program = "/usr/bin/touch", .args = {marker}, .unprivileged = true}).status,
        0);
    struct stat info {};
    ASSERT_EQ(::stat(marker.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_gid, kNogroup);
}

} // namespace
} // namespace recurra::test
