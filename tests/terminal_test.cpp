// recurra on a pseudo-terminal, answered the way a person answers it: each reply
// is typed only once its prompt is on the screen.
#include "tests/harness/harness.hpp"

#include <gtest/gtest.h>

namespace recurra::test {
namespace {

TEST(Terminal, EachPromptIsOnTheScreenBeforeItsReplyIsRead) {
    TempDir dir;
    const std::string path = dir.path("cal");
    write_file(path, kDentist);
    Process terminal({.program = RECURRA_EXE, .args = {path}, .terminal = true});
    const std::pair<std::string_view, std::string_view> steps[] = {
        {"Appointment date <MM/DD/YY> ", "3/15/86\n"},
        {"Appointment time <HH:MMa or HH:MMp> ", "9:30a\n"},
        {"Repetition period <D, W, or Y> ", "W\n"},
        {"How many repetitions? ", "2\n"},
        {"3/15/86 9:30 Dentist\r\nIs this correct? <Y/N> ", "y\n"},
    };
    for (const auto& [prompt, reply] : steps) {
        ASSERT_TRUE(terminal.wait_for(prompt, std::chrono::seconds(10)))
            << "no prompt \"" << prompt << "\" on:\n"
            << terminal.output();
        terminal.type(reply);
    }
    ASSERT_TRUE(terminal.wait_for(with_crlf(summary(2, "3/29/1986")), std::chrono::seconds(10)))
        << terminal.output();
    EXPECT_EQ(terminal.wait(), 0);
    EXPECT_EQ(read_file(path), kDentist + copies_of(kDentist, {{3, 22, 86}, {3, 29, 86}}));
}

} // namespace
} // namespace recurra::test
