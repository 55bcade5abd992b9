// The harness's launcher, on which every test of a built program stands: what a program
// wrote before it ended is kept, however soon it ends, and its status is decoded.
#include "tests/harness/process.hpp"

#include <chrono>
#include <gtest/gtest.h>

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

} // namespace
} // namespace recurra::test
