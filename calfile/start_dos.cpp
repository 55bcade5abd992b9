// The start-up of RECURRA.COM, and the few routines that the compiler calls and that a
// run-time library would otherwise supply. DOS starts a .COM program at offset 100h
// with CS = DS = ES = SS, gives it the largest free block of memory, which may be far
// smaller than the segment, and leaves SP near the segment's top whatever the block;
// the .bss holds whatever memory held. The code is 32-bit code run in real mode, so
// the upper half of ESP must be 0 before anything addresses the stack through it.
#include <cstddef>
#include <cstdint>

extern "C" {

// Before anything else, in instructions that every 8086 has: puts the stack at the end
// of the block of memory that DOS gave (or leaves it at the segment's top), then refuses
// a processor older than the 386, and a block that cannot hold the image, the .bss and
// the stack (dos_memory_paragraphs, from cmake/dos.ld), each with its message and
// status 1. Then clears the direction flag, the upper half of ESP and the .bss; calls
// main with no words (host_start reads the command line); ends the process with main's
// status.
//
// The processor is told by flag bits 12 to 15, which POPF cannot clear on an 8086 or
// 80186 and cannot set on an 80286 in real mode; a 386 keeps what is written to bits
// 12 to 14 (the I/O privilege level and the nested-task flag).
asm(R"(
    .section .text.dos_start, "ax", @progbits
    .globl dos_start
    .code16
    .arch i8086
dos_start:
    mov     0x2, %bx
    mov     %cs, %ax
    sub     %ax, %bx
    cmp     $0x1000, %bx
    jae     1f
    mov     %bx, %dx
    mov     $4, %cl
    shl     %cl, %dx
    mov     %dx, %sp
1:
    pushf
    pop     %ax
    mov     %ax, %cx
    and     $0x0fff, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    and     $0xf000, %ax
    cmp     $0xf000, %ax
    je      dos_too_old
    mov     %cx, %ax
    or      $0x7000, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    push    %cx
    popf
    test    $0x7000, %ax
    jz      dos_too_old
    cmp     $dos_memory_paragraphs, %bx
    jb      dos_too_small
    .arch i386
    cld
    movzwl  %sp, %esp
    movl    $dos_bss_start, %edi
    movl    $dos_bss_end, %ecx
    subl    %edi, %ecx
    xorl    %eax, %eax
    rep stosb %al, %es:(%edi)
    pushl   $dos_no_words
    pushl   $0
    calll   main
    movb    $0x4c, %ah
    int     $0x21
    .arch i8086
dos_too_old:
    mov     $dos_old_processor, %dx
    jmp     dos_refuse
dos_too_small:
    mov     $dos_small_memory, %dx
dos_refuse:
    mov     $0x09, %ah
    int     $0x21
    mov     $0x4c01, %ax
    int     $0x21
dos_old_processor:
    .ascii  "Recurra needs an 80386 processor or later.\r\n$"
dos_small_memory:
    .ascii  "Not enough memory to run Recurra.\r\n$"
    .arch i386
    .code16gcc
    .previous
)");

// argv for main: the null pointer that ends no words.
char* dos_no_words[1];

// The memory routines, on the string instructions with 32-bit addresses (ESI, EDI and
// ECX), since every pointer is 32 bits wide, its upper half 0.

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
// fits 32 bits, where two DIV instructions give the quotient; a wider one is divided
// bit by bit.

// Divides `high`:`low` by `divisor`, for a `high` below `divisor` (so that the quotient
// fits 32 bits); gives the quotient, and the remainder in `remainder`.
static uint32_t divide_wide(uint32_t high, uint32_t low, uint32_t divisor,
                            uint32_t& remainder) noexcept {
    uint32_t quotient = 0;
    asm("divl %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "rm"(divisor) : "cc");
    return quotient;
}

// Gives `dividend` / `divisor`, and the remainder in `*remainder` unless it is null.
uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t* remainder) noexcept {
    uint64_t quotient = 0;
    uint64_t rest = 0;
    if ((divisor >> 32) == 0) {
        const auto narrow = static_cast<uint32_t>(divisor);
        const auto high = static_cast<uint32_t>(dividend >> 32);
        uint32_t low_rest = 0;
        const uint32_t low =
            divide_wide(high % narrow, static_cast<uint32_t>(dividend), narrow, low_rest);
        quotient = uint64_t{high / narrow} << 32 | low;
        rest = low_rest;
    } else {
        for (int bit = 63; bit >= 0; --bit) {
            rest = rest << 1 | ((dividend >> bit) & 1);
            quotient <<= 1;
            if (rest >= divisor) {
                rest -= divisor;
                quotient |= 1;
            }
        }
    }
    if (remainder != nullptr) *remainder = rest;
    return quotient;
}

uint64_t __udivdi3(uint64_t dividend, uint64_t divisor) noexcept {
    return __udivmoddi4(dividend, divisor, nullptr);
}

uint64_t __umoddi3(uint64_t dividend, uint64_t divisor) noexcept {
    uint64_t rest = 0;
    __udivmoddi4(dividend, divisor, &rest);
    return rest;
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
