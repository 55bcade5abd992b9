/* RECURRA.COM in the tiny model. DOS loads the image at offset 100h of one segment,
   right after the program segment prefix, with CS = DS = ES = SS, and starts it at its
   first byte: dos_start. The .bss follows the image, which does not hold it; the
   start-up clears it. The stack lies above the .bss, at the end of the block of memory
   that DOS gave the program (or the segment's top). */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(dos_start)

/* The command tail in the program segment prefix: a length byte, then the text,
   ended by a carriage return. */
dos_command_tail = 0x80;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.dos_start))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
        /* Nothing runs constructors or destructors of static objects: none may exist
           (kept here so that the check below sees them). */
        dos_constructors = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.*))
        KEEP(*(.fini_array .fini_array.* .dtors .dtors.*))
        dos_constructors_end = .;
    }
    .data : { *(.data .data.*) }
    dos_image_end = .;
    .bss (NOLOAD) : {
        dos_bss_start = .;
        *(.bss .bss.* COMMON)
        dos_bss_end = .;
    }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

ASSERT(dos_constructors_end == dos_constructors, "RECURRA.COM has static constructors or destructors")
ASSERT(dos_image_end - 0x100 <= 14 * 1024, "RECURRA.COM outgrew 14 KiB")

/* The deepest the stack goes, with room to spare: main's console buffers and the
   calls below them. The start-up refuses a block of memory, counted in paragraphs
   from the program segment prefix, that cannot hold the .bss and this much above it. */
dos_stack_size = 6 * 1024;
dos_memory_end = ALIGN(dos_bss_end + dos_stack_size, 16);
dos_memory_paragraphs = dos_memory_end / 16;
ASSERT(dos_memory_end <= 0x10000, "RECURRA.COM and its stack outgrew the segment")
