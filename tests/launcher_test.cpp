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
    } rows[] = {
        {"an exit status", "printf 'last words'; exit 3", "last words", 3},
        {"a signal", "printf 'cut off'; kill -TERM $$", "cut off", 128 + 15},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The program has ended long before the launcher looks at its output.
        const RunResult run = run_program({.program = "/bin/sh", .args = {"-c", row.script}}, "",
                                          std::chrono::milliseconds(200));
        EXPECT_EQ(run.output, row.output);
        EXPECT_EQ(run.status, row.status);
    }
}

} // namespace
} // namespace recurra::test
