// What RECURRA.COM needs of a C library and of the compiler's run-time library, which
// it runs without: the memory routines that the compiler calls, and the 64-bit
// division helpers. The code is 32-bit code run in real mode.
#include <cstddef>
#include <cstdint>

extern "C" {

// The memory routines that GCC may call even in a freestanding program (memcpy, memmove,
// memset, memcmp), and the two that the program calls itself; the string instructions
// take 32-bit addresses (ESI, EDI and ECX), since every pointer is 32 bits wide, its
// upper half 0.

void* memcpy(void* to, const void* from, size_t count) noexcept {
    void* const start = to;
    asm volatile("rep movsb (%%esi), %%es:(%%edi)"
                 : "+D"(to), "+S"(from), "+c"(count)
                 :
                 : "memory");
    return start;
}

// Copies from the last byte down when the destination lies above the source inside it.
void* memmove(void* to, const void* from, size_t count) noexcept {
    void* const start = to;
    auto* const target = static_cast<unsigned char*>(to);
    const auto* const source = static_cast<const unsigned char*>(from);
    if (target <= source || target >= source + count) return memcpy(to, from, count);
    to = target + count - 1;
    from = source + count - 1;
    asm volatile("std\n\trep movsb (%%esi), %%es:(%%edi)\n\tcld"
                 : "+D"(to), "+S"(from), "+c"(count)
                 :
                 : "memory");
    return start;
}

void* memset(void* to, int value, size_t count) noexcept {
    void* const start = to;
    asm volatile("rep stosb %%al, %%es:(%%edi)" : "+D"(to), "+c"(count) : "a"(value) : "memory");
    return start;
}

int memcmp(const void* left, const void* right, size_t count) noexcept {
    const auto* a = static_cast<const unsigned char*>(left);
    const auto* b = static_cast<const unsigned char*>(right);
    for (; count > 0; --count, ++a, ++b) {
        if (*a != *b) return *a - *b;
    }
    return 0;
}

void* memchr(const void* where, int value, size_t count) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(where);
    const auto wanted = static_cast<unsigned char>(value);
    for (; count > 0; --count, ++bytes) {
        if (*bytes == wanted) return const_cast<unsigned char*>(bytes);
    }
    return nullptr;
}

size_t strlen(const char* text) noexcept {
    const char* end = text;
    while (*end != '\0') ++end;
    return static_cast<size_t>(end - text);
}

// The 64-bit division helpers. The divisor of every division that the program makes
// fits 32 bits (a record's 31 bytes, a span's 4096, a number's base 10), where two DIV
// instructions give the quotient; a wider divisor is not divided.

// Divides `high`:`low` by `divisor`, for a `high` below `divisor` (so that the quotient
// fits 32 bits); gives the quotient, and the remainder in `remainder`.
static uint32_t divide_wide(uint32_t high, uint32_t low, uint32_t divisor,
                            uint32_t& remainder) noexcept {
    uint32_t quotient = 0;
    asm("divl %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "rm"(divisor) : "cc");
    return quotient;
}

// Gives `dividend` / `divisor`, for a divisor that fits 32 bits, and the remainder in
// `*remainder` unless it is null.
uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t* remainder) noexcept {
    const auto narrow = static_cast<uint32_t>(divisor);
    const auto high = static_cast<uint32_t>(dividend >> 32);
    uint32_t low_rest = 0;
    const uint32_t low =
        divide_wide(high % narrow, static_cast<uint32_t>(dividend), narrow, low_rest);
    if (remainder != nullptr) *remainder = low_rest;
    return uint64_t{high / narrow} << 32 | low;
}

uint64_t __udivdi3(uint64_t dividend, uint64_t divisor) noexcept {
    return __udivmoddi4(dividend, divisor, nullptr);
}

// The signed ones round toward zero; the remainder takes the dividend's sign.
static uint64_t magnitude(int64_t value) noexcept {
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

int64_t __divdi3(int64_t dividend, int64_t divisor) noexcept {
    const uint64_t quotient = __udivmoddi4(magnitude(dividend), magnitude(divisor), nullptr);
    return static_cast<int64_t>((dividend < 0) != (divisor < 0) ? 0 - quotient : quotient);
}

int64_t __moddi3(int64_t dividend, int64_t divisor) noexcept {
    uint64_t rest = 0;
    __udivmoddi4(magnitude(dividend), magnitude(divisor), &rest);
    return static_cast<int64_t>(dividend < 0 ? 0 - rest : rest);
}

} // extern "C"
