#include "app/console.hpp"

#include "host/host.hpp"

namespace recurra {

namespace {

// Gives the next character of the input without taking it; false at its end.
bool peek_char(Console& console, char& c) noexcept {
    for (;;) {
        while (console.in_next < console.in_end) {
            c = console.in[console.in_next];
            if (c != '\r') return true;
            ++console.in_next;
        }
        if (console.in_ended) return false;
        flush_output(console); // the prompt is on the screen before its reply is read
        const size_t n = host_console_read(console.in.data(), console.in.size());
        if (n == 0) {
            console.in_ended = true;
            return false;
        }
        console.in_next = 0;
        console.in_end = n;
    }
}

void take_char(Console& console) noexcept { ++console.in_next; }

constexpr bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

void skip_space(Console& console) noexcept {
    char c = 0;
    while (peek_char(console, c) && is_space(c)) take_char(console);
}

} // namespace

void put_part(Console& console, std::string_view text) noexcept {
    for (;;) {
        const size_t at = text.find('\n');
        // Not substr, whose check for a start past the end would bring the C++ run
        // time's exceptions into the static program.
        put(console.out, {text.data(), at < text.size() ? at : text.size()});
        if (at == std::string_view::npos) return;
        put_line_break(console.out);
        text.remove_prefix(at + 1);
    }
}

void put_part(Console& console, Shown text) noexcept {
    if constexpr (kHostEncoding == Encoding::code_page_437)
        put_shown(console.out, text.bytes, plain_bytes);
    else
        put_code_page_437(console.out, text.bytes);
}

bool read_number(Console& console, int16_t& value) noexcept {
    skip_space(console);
    char c = 0;
    if (!peek_char(console, c)) return false;
    const bool negative = c == '-';
    if (c == '+' || c == '-') {
        take_char(console);
        if (!peek_char(console, c)) return false;
    }
    if (!is_digit(c)) return false;
    uint16_t low_bits = 0; // a longer number leaves only its low 16 bits
    while (peek_char(console, c) && is_digit(c)) {
        low_bits = static_cast<uint16_t>(low_bits * 10u + static_cast<unsigned>(c - '0'));
        take_char(console);
    }
    if (negative) low_bits = static_cast<uint16_t>(0u - low_bits);
    value = static_cast<int16_t>(low_bits);
    return true;
}

bool read_literal(Console& console, char expected) noexcept {
    char c = 0;
    if (!peek_char(console, c) || c != expected) return false;
    take_char(console);
    return true;
}

bool read_char(Console& console, char& value) noexcept {
    char c = 0;
    if (!peek_char(console, c)) return false;
    take_char(console);
    value = c;
    return true;
}

bool read_word(Console& console, char& initial) noexcept {
    skip_space(console);
    char c = 0;
    if (!peek_char(console, c)) return false;
    initial = c;
    while (peek_char(console, c) && !is_space(c)) take_char(console);
    return true;
}

} // namespace recurra
