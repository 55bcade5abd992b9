// The start-up of RECURRA.COM (libc_dos.cpp holds the routines that a run-time library
// would otherwise supply). DOS starts a .COM program at offset 100h
// with CS = DS = ES = SS and SP near the segment's top; the .bss holds whatever memory
// held. The code is 32-bit code run in real mode, so the upper half of ESP must be 0
// before anything addresses the stack through it.
extern "C" {

// Clears the direction flag, the upper half of ESP and the .bss; calls main with no
// words (host_start reads the command line); ends the process with main's status.
asm(R"(
    .section .text.dos_start, "ax", @progbits
    .globl dos_start
dos_start:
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
    .previous
)");

// argv for main: the null pointer that ends no words.
char* dos_no_words[1];

} // extern "C"
