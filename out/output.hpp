// The one output layer of both programs: bytes gathered in a block of the program's
// memory and written out to a standard stream when the program's drain policy says,
// when the block is full and when the program asks; numbers in decimal; outside bytes
// shown by a rule that names which of them stand as "?". It stands on host/host.hpp
// alone and keeps no state of its own: every block is the caller's.
#pragma once

#include "host/host.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recurra {

// When a block is written out besides when it is full or asked: at the end of every
// message that held a line break (the dialogue, whose prompts must be on the screen),
// or only when full (the lister, whose output is one long run of lines).
enum class Drain : uint8_t { at_line, when_full };

// A block of bytes on its way to `stream`. `failure` and `host_error` keep the first
// failed write's DosErrorCode and HostError until the program asks (0: none yet);
// later writes are still tried, so that what can be shown is shown.
struct OutBlock {
    Stream stream;
    Drain drain;
    char* bytes;
    size_t size;
    size_t used = 0;
    bool line_held = false; // a line break went in since the block was last written out
    DosErrorCode failure = 0;
    HostError host_error = 0;
};

// Writes out what the block holds; a failure is kept in the block.
void drain(OutBlock& block) noexcept;

// Ends a message: writes the block out when its policy asks for it now.
inline void settle(OutBlock& block) noexcept {
    if (block.drain == Drain::at_line && block.line_held) drain(block);
}

// Adds the bytes unchanged.
void put(OutBlock& block, std::string_view bytes) noexcept;

// Adds the host's line break.
void put_line_break(OutBlock& block) noexcept;

// The most bytes a number takes in decimal: 19 digits and a sign.
inline constexpr size_t kDecimalSize = 20;

// Writes a number in decimal, "-" before a negative one, to `out` (room for
// kDecimalSize); gives the count written.
size_t format_decimal(int64_t number, char* out) noexcept;

// Adds a number in decimal, "-" before a negative one.
void put_decimal(OutBlock& block, int64_t number) noexcept;

// A rule for showing outside bytes: takes the bytes still to show (never empty); gives
// how many of them at their start form one character that is shown as it is, or 0 when
// the first byte stands as "?".
using ShowRule = size_t (*)(std::string_view rest) noexcept;

// The bytes of a text as stored, each control byte (0x01 to 0x1F, 0x7F) a "?": an
// escape sequence stored in a calendar could rewrite the screen or set the clipboard.
size_t plain_bytes(std::string_view rest) noexcept;

// Printable UTF-8: each valid character but the controls C0, DEL and C1 (0x9B is the
// terminal's CSI); every byte of no valid character, or of a control, stands as "?".
size_t printable_utf8(std::string_view rest) noexcept;

// Adds `bytes` as `rule` shows them.
void put_shown(OutBlock& block, std::string_view bytes, ShowRule rule) noexcept;

// Adds the UTF-8 of `text`, stored in code page 437 (out/code_page_437.hpp).
void put_code_page_437(OutBlock& block, std::string_view text) noexcept;

// Gives room for `most` bytes at the end of the block (`most` at most its size),
// writing it out first where it has less; the caller writes there and then calls
// commit with the count it wrote.
char* room_for(OutBlock& block, size_t most) noexcept;
inline void commit(OutBlock& block, size_t count) noexcept { block.used += count; }

} // namespace recurra
