// The console: standard output through a buffer that is written out at every
// line break, when full and before every read of standard input; and standard
// input read as one stream of characters by the reply-reading rules.
#pragma once

#include "out/output.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recurra {

// The dialogue's output block (written out at the end of every message that holds a
// line break) and its input. It points into itself, so it is never copied.
struct Console {
    std::array<char, 512> out_bytes{};
    OutBlock out{Stream::output, Drain::at_line, out_bytes.data(), out_bytes.size()};
    std::array<char, 4096> in{};
    size_t in_next = 0;
    size_t in_end = 0;
    bool in_ended = false;

    Console() noexcept = default;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
};

// Writes out what the output buffer holds (a failed write of the console is dropped:
// the dialogue has nobody else to tell).
inline void flush_output(Console& console) noexcept { drain(console.out); }

// Adds text to the output buffer, each "\n" as the host's line break.
void put_part(Console& console, std::string_view text) noexcept;

// Bytes shown exactly as they are stored: no line break is converted.
struct Verbatim {
    std::string_view bytes;
};
inline void put_part(Console& console, Verbatim text) noexcept { put(console.out, text.bytes); }

// A record's text (code page 437) as the dialogue shows it, in the host's encoding:
// stored bytes, each control byte a "?", where the screen shows code page 437 (DOS); in
// UTF-8 elsewhere, the controls as the PC's glyphs. No byte of it reaches a screen raw.
struct Shown {
    std::string_view bytes;
};
void put_part(Console& console, Shown text) noexcept;

// Adds a number in decimal.
inline void put_part(Console& console, int64_t number) noexcept {
    put_decimal(console.out, number);
}
template <std::integral Number>
requires(!std::same_as<Number, char> &&
         !std::same_as<Number, bool>) void put_part(Console& console, Number number) noexcept {
    put_decimal(console.out, static_cast<int64_t>(number));
}

// Prints the parts (texts and numbers) in order, and writes the output out when
// they held a line break. Outside text is only ever a part, never a format.
template <typename... Parts> void say(Console& console, const Parts&... parts) noexcept {
    (put_part(console, parts), ...);
    settle(console.out);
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
