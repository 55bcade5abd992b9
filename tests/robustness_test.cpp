// The built recurra under real faults (a full disk, kills at any moment) and
// hostile input: the file keeps its old bytes, grows only by whole records, and
// what the program reports is what is in it.
#include "tests/support.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace recurra::test {
namespace {

const std::string kDentist = record(86, 3, 15, 4, "Dentist");
const std::string kPrefix = std::string(kBanner) + std::string(kPrompts);
const std::string kShown = "\n3/15/86 9:30 Dentist\nIs this correct? <Y/N> ";

// The date `days` after 3/15/1986.
Ymd date_after(int days) {
    using namespace std::chrono;
    const year_month_day d{sys_days{year{1986} / March / 15} + std::chrono::days{days}};
    return {static_cast<int>(static_cast<unsigned>(d.month())),
            static_cast<int>(static_cast<unsigned>(d.day())), static_cast<int>(d.year()) - 1900};
}

std::string shown(const Ymd& d) {
    return std::to_string(d.month) + "/" + std::to_string(d.day) + "/" +
           std::to_string(d.year_offset + 1900);
}

// Checks that `bytes` is `old` followed by the first daily copies of the dentist
// entry, whole records only, and gives how many there are. With `unfinished`, the
// last record may be a copy of which only some bytes are written, and not its
// length byte, which then holds no appointment; `unfinished` tells whether it was.
int daily_copies_in(const std::string& bytes, const std::string& old, bool* unfinished = nullptr) {
    EXPECT_EQ(bytes.compare(0, old.size(), old), 0) << "the old bytes are unchanged";
    const size_t added = bytes.size() - old.size();
    EXPECT_EQ(added % kRecordSize, 0u)
        << "only whole records are added; the file holds " << bytes.size() << " bytes";
    int copies = static_cast<int>(added / kRecordSize);
    std::vector<Ymd> dates;
    for (int k = 1; k <= copies; ++k) dates.push_back(date_after(k));
    const std::string expected = copies_of(kDentist, dates);
    std::string got = bytes.substr(old.size());
    if (unfinished != nullptr) {
        *unfinished = false;
        const size_t last = got.size() >= kRecordSize ? got.size() - kRecordSize : 0;
        if (got.size() >= kRecordSize &&
            got.compare(last, kRecordSize, expected, last, kRecordSize) != 0) {
            EXPECT_EQ(got[last + 4], '\0') << "an unfinished record holds no appointment";
            *unfinished = true;
            for (size_t i = last; i < got.size(); ++i) {
                EXPECT_TRUE(got[i] == '\0' || got[i] == expected[i]) << "byte " << i;
            }
            got.resize(last);
            --copies;
        }
    }
    EXPECT_TRUE(got == expected.substr(0, got.size())) << "the copies are in order";
    return copies;
}

class TmpfsMount {
  public:
    explicit TmpfsMount(const std::string& path) : path_(path) {
        mounted_ = ::mkdir(path.c_str(), 0700) == 0 &&
                   ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~TmpfsMount() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    std::string path_;
    bool mounted_ = false;
};

TEST(RealFaults, AFullDiskStopsTheCopiesOnAWholeRecord) {
    TempDir dir;
    TmpfsMount disk(dir.path("disk"));
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    const std::string path = dir.path("disk/cal");
    write_file(path, kDentist);
    // Fill every other byte of the disk.
    const int fill = ::open(dir.path("disk/fill").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fill, 0);
    const std::string block(4096, 'f');
    while (::write(fill, block.data(), block.size()) > 0) {
    }
    while (::write(fill, "f", 1) > 0) {
    }
    ::close(fill);

    const RunResult run = run_recurra({path}, "3/15/86 9:30a\nD\n5000\nY\n");
    const int copies = daily_copies_in(read_file(path), kDentist);
    EXPECT_GT(copies, 0);
    EXPECT_LT(copies, 5000);
    EXPECT_EQ(run.output, kPrefix + kShown + "Error writing calendar file:  DOS error code 39\n" +
                              std::to_string(copies) + " Appointments created, ending with " +
                              shown(date_after(copies)) + "\n");
    EXPECT_EQ(run.status, 1);
    std::cout << "full disk: " << copies << " copies fitted before the disk was full\n";
}

TEST(RealFaults, AKillAtAnyMomentLeavesWholeRecords) {
    TempDir dir;
    const std::string path = dir.path("cal");
    write_file(dir.path("replies"), "3/15/86 9:30a\nD\n32767\nY\n");
    // Starts recurra on a fresh calendar, lets it run for `delay`, and kills it.
    auto run_and_kill = [&](int signal, std::chrono::microseconds delay) {
        write_file(path, kDentist);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open(dir.path("replies").c_str(), O_RDONLY);
            const int out = ::open("/dev/null", O_WRONLY);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::signal(SIGPIPE, SIG_DFL);
            ::execl(RECURRA_EXE, RECURRA_EXE, path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(delay);
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    };
    // How long a whole run takes, to kill inside it.
    const auto start = std::chrono::steady_clock::now();
    run_and_kill(0, std::chrono::microseconds(0));
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(daily_copies_in(read_file(path), kDentist), 32767);

    std::mt19937 random(20261222);
    std::uniform_int_distribution<long> moment(0, whole.count());
    int kills = 0;
    int mid_copy = 0;
    int unfinished = 0;
    for (const int signal : {SIGKILL, SIGINT}) {
        for (int round = 0; round < 60; ++round) {
            const int status = run_and_kill(signal, std::chrono::microseconds(moment(random)));
            bool cut = false;
            const int copies = daily_copies_in(read_file(path), kDentist, &cut);
            EXPECT_TRUE(!cut || WIFSIGNALED(status));
            unfinished += cut ? 1 : 0;
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), signal);
                ++kills;
                if (copies > 0 && copies < 32767) ++mid_copy;
            } else {
                EXPECT_EQ(copies, 32767) << "a run that was not killed made every copy";
            }
        }
    }
    std::cout << "kills: " << kills << " runs killed, " << mid_copy
              << " of them part way through the copies (a whole run takes " << whole.count()
              << " us), " << unfinished << " leaving an unfinished last record of length 0\n";
    EXPECT_GT(mid_copy, 0) << "no kill landed inside the copying";
}

TEST(HostileInput, ADialogueCutAtEveryByte) {
    const std::string dialogue = "3/15/86 9:30a\nD\n3\nY\n";
    for (size_t cut = 0; cut <= dialogue.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut after " << cut << " bytes");
        const CalendarRun run = run_on_calendar(kDentist, dialogue.substr(0, cut));
        // "3/1" is already a date (3/1/1900), "9:30a" a whole time, and "Y" a confirmation.
        std::string tail;
        int copies = 0;
        if (cut < 3) {
            tail = "\nInvalid date\n";
        } else if (cut < 13) {
            tail = "Time period is not 'A' or 'P' for AM or PM\n";
        } else if (cut < 19) {
            tail = kShown;
        } else {
            tail = kShown + "3 Appointments created, ending with 3/18/1986\n";
            copies = 3;
        }
        EXPECT_EQ(run.output, kPrefix + tail);
        EXPECT_EQ(run.status, copies == 3 ? 0 : 1);
        EXPECT_EQ(daily_copies_in(run.after, kDentist), copies);
    }
}

TEST(HostileInput, HugeAndOddRepliesAreReadByTheRules) {
    const struct {
        std::string name, replies, tail;
        int status, copies;
    } rows[] = {
        {"a megabyte of white space first",
         std::string(1 << 20, ' ') + "\n3/15/86 9:30a\nD\n1\nY\n",
         kShown + "1 Appointments created, ending with 3/16/1986\n", 0, 1},
        {"a megabyte-long period word", "3/15/86 9:30a\nD" + std::string(1 << 20, 'x') + "\n1\nY\n",
         kShown + "1 Appointments created, ending with 3/16/1986\n", 0, 1},
        {"a megabyte line of letters", std::string(1 << 20, 'x') + "\n3/15/86 9:30a\nD\n1\nY\n",
         "\nInvalid date\n", 1, 0},
        {"a hundred-thousand-digit count",
         "3/15/86 9:30a\nD\n" + std::string(100000, '9') + "\nY\n",
         kShown + "-1 Appointments created, ending with 3/15/1986\n", 0, 0},
        {"a NUL byte as the period", std::string("3/15/86 9:30a\n\0\n1\nY\n", 20),
         kShown + "Undefined period\n", 1, 0},
        {"a NUL byte inside the date", std::string("3/1\0/86 9:30a\nD\n1\nY\n", 21),
         "Time period is not 'A' or 'P' for AM or PM\n", 1, 0},
        {"CR LF everywhere", "3/15/86 9:30a\r\nD\r\n2\r\nY\r\n",
         kShown + "2 Appointments created, ending with 3/17/1986\n", 0, 2},
        {"letters outside ASCII", "3/15/86 9:30\xc3\xa1\nD\n1\nY\n",
         "Time period is not 'A' or 'P' for AM or PM\n", 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CalendarRun run = run_on_calendar(kDentist, row.replies);
        EXPECT_EQ(run.output, kPrefix + row.tail);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(daily_copies_in(run.after, kDentist), row.copies);
    }
}

TEST(HostileInput, RandomBytesNeverCrashOrWriteUnconfirmed) {
    std::mt19937 random(1986);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 400);
    // Random bytes, and random bytes behind a good date and time.
    for (int round = 0; round < 150; ++round) {
        std::string replies = round % 2 == 0 ? "" : "3/15/86 9:30a\n";
        for (int n = length(random); n > 0; --n) replies += static_cast<char>(byte(random));
        const CalendarRun run = run_on_calendar(kDentist, replies);
        ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status;
        ASSERT_EQ(run.output.compare(0, kPrefix.size(), kPrefix), 0);
        const int copies = daily_copies_in(run.after, kDentist);
        if (copies > 0) {
            EXPECT_NE(run.output.find("Is this correct? <Y/N> "), std::string::npos);
            EXPECT_NE(run.output.find(std::to_string(copies) + " Appointments created"),
                      std::string::npos);
        }
    }
}

} // namespace
} // namespace recurra::test
