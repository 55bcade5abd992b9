// Code page 437, the PC's own, in which a calendar's text is stored: each byte's
// character in UTF-8, for the hosts whose text is UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace recurra {

// The UTF-8 of each byte of a record's text as the PC showed it: 0x20 to 0x7E as
// ASCII, 0x80 to 0xFF as code page 437 maps them, and 0x01 to 0x1F and 0x7F as the
// glyphs the PC drew for them (a smiling face for 0x01, a house for 0x7F), so that no
// byte reaches a terminal as a control. 0x00 ends a text and has none.
extern const std::array<std::string_view, 256> kCodePage437;

// Writes the UTF-8 of `text` (code page 437) to `out`, which has room for 3 bytes a
// byte and one more (each glyph is copied in 4); gives the count written.
size_t decode_text(std::string_view text, char* out) noexcept;

} // namespace recurra
