// The start-up of RECURRA.COM (libc_dos.cpp holds the routines that a run-time library
// would otherwise supply). DOS starts a .COM program at offset 100h with CS = DS = ES =
// SS, gives it the largest free block of memory, which may be far smaller than the
// segment, and leaves SP near the segment's top whatever the block; the .bss holds
// whatever memory held. The code is 32-bit code run in real mode, so the upper half of
// ESP must be 0 before anything addresses the stack through it.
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

} // extern "C"
