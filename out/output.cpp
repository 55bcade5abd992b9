#include "out/output.hpp"

#include "out/code_page_437.hpp"

#include <cstring>

namespace recurra {

namespace {

// Writes out what the block holds, keeping the first failure.
void write_out(OutBlock& block) noexcept {
    if (block.used == 0) return;
    const DosErrorCode error = host_stream_write(block.stream, block.bytes, block.used);
    block.used = 0;
    if (error != 0 && block.failure == 0) {
        block.failure = error;
        block.host_error = host_last_error();
    }
}

} // namespace

void drain(OutBlock& block) noexcept {
    block.line_held = false;
    write_out(block);
}

void put(OutBlock& block, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        if (block.used == block.size) write_out(block);
        const size_t room = block.size - block.used;
        const size_t n = bytes.size() < room ? bytes.size() : room;
        std::memcpy(block.bytes + block.used, bytes.data(), n);
        block.used += n;
        bytes.remove_prefix(n);
    }
}

void put_line_break(OutBlock& block) noexcept {
    put(block, host_line_break());
    block.line_held = true;
}

size_t format_decimal(int64_t number, char* out) noexcept {
    char digits[kDecimalSize];
    size_t at = sizeof digits;
    // Counting in unsigned keeps the most negative value exact.
    uint64_t magnitude =
        number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0) digits[--at] = '-';
    std::memcpy(out, digits + at, sizeof digits - at);
    return sizeof digits - at;
}

void put_decimal(OutBlock& block, int64_t number) noexcept {
    char digits[kDecimalSize];
    put(block, std::string_view(digits, format_decimal(number, digits)));
}

size_t plain_bytes(std::string_view rest) noexcept {
    const auto byte = static_cast<unsigned char>(rest[0]);
    return byte < 0x20 || byte == 0x7F ? 0 : 1;
}

size_t printable_utf8(std::string_view rest) noexcept {
    const auto at = [rest](size_t k) { return static_cast<unsigned char>(rest[k]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return lead < 0x20 || lead == 0x7F ? 0 : 1;
    // The length of the sequence and the range its second byte must lie in, which
    // rules out overlong forms, the surrogates and anything past U+10FFFF.
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (rest.size() < length || at(1) < low || at(1) > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if (at(k) < 0x80 || at(k) > 0xBF) return 0;
    }
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    if (lead == 0xC2 && at(1) <= 0x9F) return 0;
    return length;
}

void put_shown(OutBlock& block, std::string_view bytes, ShowRule rule) noexcept {
    while (!bytes.empty()) {
        const size_t shown = rule(bytes);
        put(block, shown == 0 ? std::string_view("?") : std::string_view(bytes.data(), shown));
        bytes.remove_prefix(shown == 0 ? 1 : shown);
    }
}

char* room_for(OutBlock& block, size_t most) noexcept {
    if (block.size - block.used < most) write_out(block);
    return block.bytes + block.used;
}

void put_code_page_437(OutBlock& block, std::string_view text) noexcept {
    // A glyph is copied in four bytes: room for them all, and one more.
    while (!text.empty()) {
        const size_t part = text.size() < 64 ? text.size() : 64;
        char* at = room_for(block, 3 * part + 1);
        commit(block, decode_text({text.data(), part}, at));
        text.remove_prefix(part);
    }
}

} // namespace recurra
