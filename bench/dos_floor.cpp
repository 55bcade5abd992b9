// DOSFLOOR.COM, the floor of the DOS benchmark: the INT 21h calls that RECURRA.COM's job
// needs and little else, in hand-written real-mode code. It makes the same daily copies
// of one entry and leaves the same file, but takes the entry and the count from its
// command line instead of understanding replies, and prints nothing:
//     DOSFLOOR CALENDAR YEAR-OFFSET MONTH DAY SLOT COUNT
// Its calls: the open (3Dh); one 31-byte read (3Fh) per record up to the first that
// holds an appointment on that date and slot; the move to the end (42h); one 31-byte
// write (40h) per copy; the commit (68h); the end (4Ch), status 0, or 1 when a call
// fails or no record matches. Each call that goes through is one that RECURRA.COM
// makes too, so what RECURRA.COM takes beyond this program per copy or per record
// searched is its own code.
//
// The date steps by one day, past the month's last day to the first of the next month
// (or of January). February has 29 days in the leap years of the file: the year offsets
// that are divisible by 4, but for 0 and 200 (1900 and 2100).
asm(R"(
    .section .text.dos_start, "ax", @progbits
    .globl dos_start
    .code16
dos_start:
    cld
    mov     $dos_command_tail + 1, %si
    call    floor_skip_spaces
    mov     %si, %dx
1:
    lodsb
    cmp     $' ', %al
    ja      1b
    movb    $0, -1(%si)
    mov     $floor_key, %di
    mov     $4, %cx
2:
    call    floor_number
    stosb
    loop    2b
    call    floor_number
    mov     %ax, %di

    mov     $0x3d02, %ax
    int     $0x21
    jc      floor_fail
    mov     %ax, %bx
    mov     $floor_record, %dx
    mov     $31, %cx
floor_search:
    mov     $0x3f, %ah
    int     $0x21
    jc      floor_fail
    cmp     %cx, %ax
    jne     floor_fail
    mov     floor_record, %eax
    cmp     floor_key, %eax
    jne     floor_search
    cmpb    $0, floor_record + 4
    je      floor_search

    mov     $0x4202, %ax
    xor     %cx, %cx
    xor     %dx, %dx
    int     $0x21
    jc      floor_fail
    mov     $floor_record, %dx
    mov     $31, %cx
    call    floor_month_length
    test    %di, %di
    jz      floor_done
floor_copy:
    movzbw  floor_record + 2, %ax
    inc     %ax
    cmp     %si, %ax
    ja      floor_next_month
    mov     %al, floor_record + 2
floor_write:
    mov     $0x40, %ah
    int     $0x21
    jc      floor_fail
    cmp     %cx, %ax
    jne     floor_fail
    dec     %di
    jnz     floor_copy
floor_done:
    mov     $0x68, %ah
    int     $0x21
    mov     $0x4c00, %ax
    int     $0x21
floor_fail:
    mov     $0x4c01, %ax
    int     $0x21

floor_next_month:
    movb    $1, floor_record + 2
    incb    floor_record + 1
    cmpb    $12, floor_record + 1
    jbe     3f
    movb    $1, floor_record + 1
    incb    floor_record
3:
    call    floor_month_length
    jmp     floor_write

# Gives in SI the length of the record's month. Keeps every other register; DOS keeps
# CX, the count of 31, through 3Fh and 40h.
floor_month_length:
    push    %bx
    movzbw  floor_record + 1, %bx
    movzbw  floor_days - 1(%bx), %si
    cmp     $2, %bl
    jne     4f
    mov     floor_record, %bl
    test    $3, %bl
    jnz     4f
    test    %bl, %bl
    jz      4f
    cmp     $200, %bl
    je      4f
    inc     %si
4:
    pop     %bx
    ret

# Skips the spaces at SI.
floor_skip_spaces:
    cmpb    $' ', (%si)
    jne     5f
    inc     %si
    jmp     floor_skip_spaces
5:
    ret

# Reads the decimal number at SI, after spaces, into AX; SI ends on what follows it.
floor_number:
    call    floor_skip_spaces
    xor     %ax, %ax
6:
    movzbw  (%si), %bx
    sub     $'0', %bx
    cmp     $9, %bx
    ja      7f
    imul    $10, %ax, %ax
    add     %bx, %ax
    inc     %si
    jmp     6b
7:
    ret

    .section .data.floor, "aw", @progbits
floor_days:
    .byte   31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31
floor_key:
    .long   0
floor_record:
    .fill   31, 1, 0
    .code16gcc
    .previous
)");
