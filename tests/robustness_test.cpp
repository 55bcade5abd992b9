// The built Linux recurra killed at any moment, and under hostile input: the file
// keeps its old bytes, grows only by whole records, and what the program reports is
// what is in it.
#include "tests/harness/harness.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <thread>

namespace recurra::test {
namespace {

// Kills 60 runs of 32,767 copies with `signal`, each at a random moment of a whole run:
// the draws from `first_draw` on of one sequence, so that each signal meets moments of
// its own. Each signal is a test of its own, so that the two run side by side.
void kill_at_random_moments(int signal, int first_draw) {
    // In memory where the host has a tmpfs for it: the writes cost less there, so that
    // the 61 runs take less time, and a kill still meets every moment of the program.
    TempDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "");
    const std::string path = dir.path("cal");
    write_file(dir.path("replies"), asking(32767));
    // Starts recurra on a fresh calendar, lets it run for `delay`, and sends it the signal
    // `number`; gives its status.
    auto run_and_kill = [&](int number, std::chrono::microseconds delay) {
        write_file(path, kDentist);
        Process run({.program = RECURRA_EXE,
                     .args = {path},
                     .input_file = dir.path("replies"),
                     .discard_output = true});
        std::this_thread::sleep_for(delay);
        run.signal(number);
        const int status = run.wait();
        // An exit with status 128 + N is no end by the signal.
        if (status > 128) {
            EXPECT_EQ(run.ending_signal(), number);
        }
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
    for (int draw = 0; draw < first_draw; ++draw) moment(random);
    int kills = 0;
    int mid_copy = 0;
    int unfinished = 0;
    for (int round = 0; round < 60; ++round) {
        const int status = run_and_kill(signal, std::chrono::microseconds(moment(random)));
        size_t rest = 0;
        const int copies = daily_copies_in(read_file(path), kDentist, Rest::empty_record, &rest);
        const bool killed = status > 128;
        EXPECT_TRUE(rest == 0 || killed);
        unfinished += rest != 0 ? 1 : 0;
        if (killed) {
            EXPECT_EQ(status, 128 + signal);
            ++kills;
            if (copies > 0 && copies < 32767) ++mid_copy;
        } else {
            EXPECT_EQ(copies, 32767) << "a run that was not killed made every copy";
        }
    }
    std::cout << "kills by signal " << signal << ": " << kills << " runs killed, " << mid_copy
              << " of them part way through the copies (a whole run takes " << whole.count()
              << " us), " << unfinished << " leaving an unfinished last record of length 0\n";
    EXPECT_GT(mid_copy, 0) << "no kill landed inside the copying";
}

TEST(Kills, ASigkillAtAnyMomentLeavesWholeRecords) { kill_at_random_moments(SIGKILL, 0); }
TEST(Kills, ASigintAtAnyMomentLeavesWholeRecords) { kill_at_random_moments(SIGINT, 60); }

// A stop that the parent ignored stays ignored: sent while the run waits at its first
// prompt, and again while the copies are written, SIGHUP or SIGINT changes nothing, and
// the run makes all its copies and ends with status 0.
TEST(Kills, ASignalThatTheParentIgnoredLeavesTheRunToItsEnd) {
    for (const int signal : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(testing::Message() << "signal " << signal);
        TempDir dir;
        const std::string path = dir.path("cal");
        write_file(path, kDentist);
        Process run({.program = RECURRA_EXE, .args = {path}, .in_child = [signal] {
                         ::signal(signal, SIG_IGN);
                     }});
        ASSERT_TRUE(run.wait_for("Appointment date <MM/DD/YY> ", std::chrono::seconds(30)));
        run.signal(signal);
        run.type(asking(32767));
        run.close_input();
        while (read_file(path).size() < kDentist.size() * 1000 && !run.has_ended()) {
        }
        run.signal(signal);
        EXPECT_EQ(run.wait(), 0);
        EXPECT_EQ(run.ending_signal(), 0);
        EXPECT_NE(run.output().find(summary(32767, "11/30/2075")), std::string::npos);
        EXPECT_EQ(daily_copies_in(read_file(path), kDentist), 32767);
    }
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
            tail = kInvalidDate;
        } else if (cut < 13) {
            tail = kNoLetter;
        } else if (cut < 19) {
            tail = kShown;
        } else {
            tail = kShown + summary(3, "3/18/1986");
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
         std::string(1 << 20, ' ') + "\n3/15/86 9:30a\nD\n1\nY\n", kShown + summary(1, "3/16/1986"),
         0, 1},
        {"a megabyte-long period word", "3/15/86 9:30a\nD" + std::string(1 << 20, 'x') + "\n1\nY\n",
         kShown + summary(1, "3/16/1986"), 0, 1},
        {"a megabyte line of letters", std::string(1 << 20, 'x') + "\n3/15/86 9:30a\nD\n1\nY\n",
         kInvalidDate, 1, 0},
        {"a hundred-thousand-digit count",
         "3/15/86 9:30a\nD\n" + std::string(100000, '9') + "\nY\n",
         kShown + summary(-1, "3/15/1986"), 0, 0},
        {"a NUL byte as the period", std::string("3/15/86 9:30a\n\0\n1\nY\n", 20),
         kShown + kUndefinedPeriod, 1, 0},
        {"a NUL byte inside the date", std::string("3/1\0/86 9:30a\nD\n1\nY\n", 21), kNoLetter, 1,
         0},
        {"CR LF everywhere", "3/15/86 9:30a\r\nD\r\n2\r\nY\r\n", kShown + summary(2, "3/17/1986"),
         0, 2},
        {"letters outside ASCII", "3/15/86 9:30\xc3\xa1\nD\n1\nY\n", kNoLetter, 1, 0},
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
            EXPECT_NE(run.output.find(kConfirmation), std::string::npos);
            EXPECT_NE(run.output.find(std::to_string(copies).append(kSummaryWords)),
                      std::string::npos);
        }
    }
}

} // namespace
} // namespace recurra::test
