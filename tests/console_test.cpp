#include "app/console.hpp"
#include "tests/harness/memory_host.hpp"

#include <cstdio>
#include <gtest/gtest.h>

namespace recurra {
namespace {

// A console on the in-memory host, whose input holds `input`.
struct TwinConsole {
    Console console;
    explicit TwinConsole(std::string_view input) {
        test::memory_host() = test::MemoryHost{};
        test::memory_host().input = input;
    }
    std::string written() const { return test::memory_host().output; }
};

std::string shown(char c) {
    if (c == '\n') return "'\\n'";
    if (c == '\t') return "'\\t'";
    if (c == ' ' || (c > ' ' && c < 127)) return std::string("'") + c + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "'\\x%02x'", static_cast<unsigned char>(c));
    return hex;
}

// Runs the readers named by `script` (N number, C very next character, W word,
// any other character a literal to expect) and gives what each supplied, "_" for
// nothing, followed by "|" and every character left unread.
std::string read_script(std::string_view input, std::string_view script) {
    TwinConsole io(input);
    std::string trace;
    for (const char op : script) {
        int16_t number = 0;
        char c = '\0';
        if (op == 'N') {
            trace += read_number(io.console, number) ? std::to_string(number) : "_";
        } else if (op == 'C') {
            trace += read_char(io.console, c) ? shown(c) : "_";
        } else if (op == 'W') {
            trace += read_word(io.console, c) ? shown(c) : "_";
        } else {
            trace += read_literal(io.console, op) ? std::string(1, op) : "_";
        }
        trace += ' ';
    }
    trace += '|';
    char c = '\0';
    while (read_char(io.console, c)) trace += c;
    return trace;
}

TEST(ReplyReader, FollowsTheReadingRules) {
    const struct {
        std::string_view input, script, trace;
    } rows[] = {
        {"3/15/86\n", "N/N/N", "3 / 15 / 86 |\n"},
        {" \t\n\n  42x", "N", "42 |x"}, // white space and empty lines skipped
        {"+7 -7 -0", "NNN", "7 -7 0 |"},
        {"+ 5", "NN", "_ 5 |"}, // a lone sign is taken, gives nothing
        {"-x", "NC", "_ 'x' |"},
        {"x12", "N", "_ |x12"}, // a non-digit stays unread
        {"70000 65535 32768 -32768 -32769", "NNNNN", "4464 -1 -32768 -32768 32767 |"},
        {"3 /15/86", "N/N", "3 _ _ |/15/86"}, // the "/" must come next
        {"3/ 15", "N/N", "3 / 15 |"},         // a number skips white space
        {"9:30a\n", "N:NC", "9 : 30 'a' |\n"},
        {"9:30 a", "N:NC", "9 : 30 ' ' |a"}, // the letter takes white space too
        {"9:30\n", "N:NC", "9 : 30 '\\n' |"},
        {"9:30\r\na\r\n", "N:NCC", "9 : 30 '\\n' 'a' |\n"}, // carriage returns are never seen
        {"\r\r\r", "C", "_ |"},
        {"  Daily\tweekly x", "WWW", "'D' 'w' 'x' |"}, // a whole word is taken
        {"yes", "WW", "'y' _ |"},
        {std::string_view("\0ab c", 5), "WC", "'\\x00' ' ' |c"},
        {"\xc3\xa9t\xc3\xa9 5", "WN", "'\\xc3' 5 |"},
        {"3/15/86 9:30a\nD\n1\nY\n", "N/N/NN:NCWNW", "3 / 15 / 86 9 : 30 'a' 'D' 1 'Y' |\n"},
        {"", "NC/W", "_ _ _ _ |"}, // at the end nothing is supplied
        {"12", "N/N", "12 _ _ |"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(read_script(row.input, row.script), row.trace)
            << "input \"" << row.input << "\" script " << row.script;
    }
}

TEST(ReplyReader, KeepsTheLow16BitsOfAHundredThousandDigits) {
    // 10^100000 - 1 is 65535 modulo 65536: -1 as a signed 16-bit value.
    EXPECT_EQ(read_script(std::string(100000, '9') + "/", "N"), "-1 |/");
}

TEST(ReplyReader, FoldsOnlyAsciiLetters) {
    const std::pair<char, char> rows[] = {{'a', 'A'}, {'z', 'Z'},       {'y', 'Y'},
                                          {'Y', 'Y'}, {'`', '`'},       {'{', '{'},
                                          {'0', '0'}, {'\xe9', '\xe9'}, {'\xff', '\xff'}};
    for (const auto& [from, to] : rows) EXPECT_EQ(fold_upper(from), to) << shown(from);
}

TEST(ConsoleOutput, WritesOutAtLineBreaksAndBeforeReading) {
    TwinConsole io("reply\n");
    say(io.console, "prompt ", int16_t{-12}, " ");
    EXPECT_EQ(io.written(), "") << "no line break yet";
    say(io.console, "line\n", "more");
    EXPECT_EQ(io.written(), "prompt -12 line\nmore");
    say(io.console, "? ");
    char c = '\0';
    ASSERT_TRUE(read_word(io.console, c));
    EXPECT_EQ(io.written(), "prompt -12 line\nmore? ")
        << "the prompt is out before the reply is read";
}

TEST(ConsoleOutput, PrintsLongTextsAndExtremeNumbersWhole) {
    TwinConsole io("");
    const std::string long_text(5000, 'n');
    say(io.console, long_text, INT64_MIN, " ", 0, " ", uint16_t{65535}, "\n");
    EXPECT_EQ(io.written(), long_text + "-9223372036854775808 0 65535\n");
}

} // namespace
} // namespace recurra
