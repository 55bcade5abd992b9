// The console: standard output through a buffer that is written out at every
// line break, when full and before every read of standard input; and standard
// input read as one stream of characters by the reply-reading rules.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recurra {

struct Console {
    std::array<char, 512> out{};
    size_t out_used = 0;
    std::array<char, 4096> in{};
    size_t in_next = 0;
    size_t in_end = 0;
    bool in_ended = false;
};

// Writes out what the output buffer holds (a failed write of the console is dropped).
void flush_output(Console& console) noexcept;

// Adds text to the output buffer, each "\n" as the host's line break; gives whether
// it held one.
bool put_part(Console& console, std::string_view text) noexcept;

// Bytes shown exactly as they are stored (a record's text): no line break is converted.
struct Verbatim {
    std::string_view bytes;
};
// Adds the bytes unchanged; gives false.
bool put_part(Console& console, Verbatim text) noexcept;
// Adds a number in decimal; gives false (a number holds no line break).
bool put_part(Console& console, int64_t number) noexcept;
template <std::integral Number>
requires(!std::same_as<Number, char> &&
         !std::same_as<Number, bool>) bool put_part(Console& console, Number number) noexcept {
    return put_part(console, static_cast<int64_t>(number));
}

// Prints the parts (texts and numbers) in order, and writes the output out when
// they held a line break. Outside text is only ever a part, never a format.
template <typename... Parts> void say(Console& console, const Parts&... parts) noexcept {
    bool line = false;
    ((line = put_part(console, parts) || line), ...);
    if (line) flush_output(console);
}

// Not toupper, which follows the locale and is undefined for a negative char: a
// character outside ASCII must match none of the letters that a question expects.
constexpr char fold_upper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The reply readers. Each gives true when it supplied its value, and false when
// it did not (the value is then left as it was). White space is the space, the tab
// and the line break; a carriage return in the input is never seen.

// Skips white space, then reads an optional sign and decimal digits, keeping the
// low 16 bits. The first other character stays unread; a sign with no digit after
// it is taken and supplies nothing.
bool read_number(Console& console, int16_t& value) noexcept;

// Takes the very next character when it is `expected`; otherwise leaves it unread.
bool read_literal(Console& console, char expected) noexcept;

// Takes the very next character, white space included.
bool read_char(Console& console, char& value) noexcept;

// Skips white space, then takes a word up to the next white space; gives its first character.
bool read_word(Console& console, char& initial) noexcept;

} // namespace recurra
