#!/usr/bin/python3
"""RECURRA.COM on an emulated processor (python3-unicorn), for what DOSBox cannot
show: an 8086 and an 80286, a block of memory of any size to the paragraph, a disk
that says it has room that it has not, and a Ctrl-C at the start of any INT 21h call
(as DOS with BREAK ON sees it). A small DOS of INT 21h calls runs the program on a
calendar in memory.

Usage: dos_emulated_test.py RECURRA.COM RECURRA.COM.map
"""
import re
import sys
import unittest

# The Debian package of each module that the emulator needs; python3-unicorn imports
# the last two without depending on them.
PACKAGES = {"unicorn": "python3-unicorn", "distutils": "python3-distutils",
            "pkg_resources": "python3-pkg-resources"}
try:
    from unicorn import (UC_ARCH_X86, UC_HOOK_CODE, UC_HOOK_INTR, UC_HOOK_MEM_WRITE,
                         UC_MODE_16, Uc, UcError)
    from unicorn.x86_const import (UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CS,
                                   UC_X86_REG_CX, UC_X86_REG_DS, UC_X86_REG_DX,
                                   UC_X86_REG_ES, UC_X86_REG_ESP, UC_X86_REG_FLAGS,
                                   UC_X86_REG_IP, UC_X86_REG_SP, UC_X86_REG_SS)
except ImportError as missing:
    module = (missing.name or "").split(".")[0]
    sys.exit(f"dos_emulated_test.py: no Python module {missing.name!r}: install the Debian "
             f"package {PACKAGES.get(module, 'python3-' + module)} (scripts/deps does)")

COM, MAP = sys.argv[1], sys.argv[2]
del sys.argv[1:3]

SEGMENT = 0x1000  # where the program segment prefix lies; the image follows at 100h
BASE = SEGMENT * 16
NAME = b"CAL.DAT"
DOS_BREAK = (0xF000, 0x0000)  # DOS's own INT 23h handler: an INT 20h that ends the run

OLD_PROCESSOR = b"Recurra needs an 80386 processor or later.\r\n"
SMALL_MEMORY = b"Not enough memory to run Recurra.\r\n"

# The first bytes of instructions that each older processor lacks: the 386's prefixes
# and two-byte opcodes (and FS, GS), and on the 8086 also the 80186's additions.
LACKS_286 = {0x0F, 0x64, 0x65, 0x66, 0x67}
LACKS_8086 = LACKS_286 | {0x60, 0x61, 0x62, 0x63, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E,
                          0x6F, 0xC0, 0xC1, 0xC8, 0xC9}
PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}


def linker_symbol(name):
    """The value that the link map gives the symbol `name`."""
    with open(MAP) as lines:
        for line in lines:
            found = re.match(r"\s+0x([0-9a-f]+)\s+" + name + r" = ", line)
            if found:
                return int(found.group(1), 16)
    raise LookupError(name)


def dentist(year=86, month=3, day=15):
    """The 31 bytes of a 9:30 dentist appointment on the date."""
    return bytes([year, month, day, 4, 7]) + b"Dentist" + bytes(19)


class Dos:
    """A machine with RECURRA.COM loaded, a block of `paragraphs` from the program
    segment prefix, the calendar `calendar` as CAL.DAT (read-only with `read_only`),
    `replies` on standard input, and a processor that is a 386 unless `processor`
    names the 8086 or the 80286. The disk says it has room, but CAL.DAT can grow to
    `capacity` bytes only, where a write takes what fits and gives the short count;
    without `cuts`, a write of nothing leaves the file as it is (as DOSBox's images).
    With `break_at`, Ctrl-C comes at the start of that INT 21h call (from 1): DOS calls
    INT 23h, and does the call afresh when the handler returns with IRET. The program
    is started with `name` on its command line."""

    def __init__(self, paragraphs, calendar=b"", replies=b"", processor=386, capacity=None,
                 cuts=True, break_at=None, name=NAME):
        self.uc = Uc(UC_ARCH_X86, UC_MODE_16)
        self.uc.mem_map(0, 1 << 20)
        self.processor = processor
        self.block_end = BASE + paragraphs * 16
        with open(COM, "rb") as image:
            self.uc.mem_write(BASE + 0x100, image.read())
        tail = b" " + name
        psp = bytearray(256)
        psp[0:2] = b"\xcd\x20"
        psp[2:4] = (SEGMENT + paragraphs).to_bytes(2, "little")
        psp[0x80] = len(tail)
        psp[0x81:0x81 + len(tail) + 1] = tail + b"\r"
        self.uc.mem_write(BASE, bytes(psp))
        self.uc.mem_write(DOS_BREAK[0] * 16 + DOS_BREAK[1], b"\xcd\x20")
        self._set_vector(0x23, *DOS_BREAK)
        self.break_at = break_at
        for register in (UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS):
            self.uc.reg_write(register, SEGMENT)
        self.uc.reg_write(UC_X86_REG_SP, 0xFFFE)  # where DOS leaves it, whatever the block
        self.calendar = bytearray(calendar)
        self.capacity = capacity
        self.cuts = cuts
        self.position = 0
        self.replies = replies
        self.output = b""
        self.calls = []  # the INT 21h functions called, in order
        self.status = None
        self.refused = None  # the first instruction the processor lacks
        self.strays = []  # writes outside the program's block
        self.lowest_sp = 0xFFFE
        self.after_pushf = False
        self.uc.hook_add(UC_HOOK_INTR, self._interrupt)
        self.uc.hook_add(UC_HOOK_CODE, self._instruction)
        self.uc.hook_add(UC_HOOK_MEM_WRITE, self._write)

    def run(self):
        self.uc.emu_start(0x100, 0x10000, count=20_000_000)
        return self

    def _instruction(self, uc, address, size, _):
        sp = uc.reg_read(UC_X86_REG_SP)
        self.lowest_sp = min(self.lowest_sp, sp)
        if self.after_pushf:
            # PUSHF has just put the flags at SS:SP: give bits 12 to 15 as this
            # processor gives them, all set on the 8086, all clear on the 286.
            self.after_pushf = False
            word = int.from_bytes(uc.mem_read(BASE + sp, 2), "little")
            if self.processor == 8086:
                word |= 0xF000
            elif self.processor == 286:
                word &= 0x0FFF
            uc.mem_write(BASE + sp, word.to_bytes(2, "little"))
        code = uc.mem_read(address, 8)
        at = 0
        while code[at] in PREFIXES:
            at += 1
        lacks = {8086: LACKS_8086, 286: LACKS_286}.get(self.processor, set())
        if code[at] in lacks:
            self.refused = bytes(code[:size]).hex(" ")
            uc.emu_stop()
        self.after_pushf = code[at] == 0x9C

    def _write(self, uc, access, address, size, value, _):
        if not BASE <= address < self.block_end:
            self.strays.append(address)

    def _text(self, offset):
        text = self.uc.mem_read(BASE + offset, 128)
        return bytes(text[:text.index(0)])

    def _vector(self, number):
        entry = self.uc.mem_read(number * 4, 4)
        return int.from_bytes(entry[2:], "little"), int.from_bytes(entry[:2], "little")

    def _set_vector(self, number, segment, offset):
        self.uc.mem_write(number * 4, offset.to_bytes(2, "little") + segment.to_bytes(2, "little"))

    def _ctrl_c(self, uc):
        """INT 23h as DOS calls it: the flags and the address of the INT 21h pushed."""
        self.calls.append("Ctrl-C")
        sp = uc.reg_read(UC_X86_REG_SP) - 6
        frame = (uc.reg_read(UC_X86_REG_IP) - 2, uc.reg_read(UC_X86_REG_CS),
                 uc.reg_read(UC_X86_REG_FLAGS) & 0xFFFF)
        uc.mem_write(BASE + sp, b"".join(word.to_bytes(2, "little") for word in frame))
        uc.reg_write(UC_X86_REG_SP, sp)
        segment, offset = self._vector(0x23)
        uc.reg_write(UC_X86_REG_CS, segment)
        uc.reg_write(UC_X86_REG_IP, offset)

    def _interrupt(self, uc, number, _):
        if number != 0x21:
            self.calls.append(("INT", number))
            uc.emu_stop()
            return
        if self.break_at == sum(1 for call in self.calls if call != "Ctrl-C") + 1:
            self.break_at = None
            self._ctrl_c(uc)
            return
        ax, bx, cx, dx = (uc.reg_read(r) for r in
                          (UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX))
        function = ax >> 8
        self.calls.append(function)
        result = self._service(function, ax & 0xFF, bx, cx, dx)
        flags = uc.reg_read(UC_X86_REG_FLAGS)
        if isinstance(result, int):  # an error number: the carry is set
            uc.reg_write(UC_X86_REG_AX, result)
            uc.reg_write(UC_X86_REG_FLAGS, flags | 1)
        else:
            for register, value in result.items():
                uc.reg_write(register, value)
            uc.reg_write(UC_X86_REG_FLAGS, flags & ~1)

    def _service(self, function, al, bx, cx, dx):
        """Function `function` of INT 21h: gives the registers it sets, or an error."""
        if function == 0x09:
            text = self.uc.mem_read(BASE + dx, 256)
            self.output += bytes(text[:text.index(b"$"[0])])
            return {}
        if function == 0x4C:
            self.status = al
            self.uc.emu_stop()
            return {}
        if function == 0x44 and al == 0:  # the standard handles are the console
            return {UC_X86_REG_DX: 0x80D3 if bx < 3 else 0x0002}
        if function == 0x43 and al == 0:
            return {UC_X86_REG_CX: 0x20} if self._text(dx) == NAME else 2
        if function == 0x3D:
            return {UC_X86_REG_AX: 5} if self._text(dx) == NAME else 2
        if function == 0x3F:
            if bx == 0:
                got, self.replies = self.replies[:cx], self.replies[cx:]
            else:
                got = bytes(self.calendar[self.position:self.position + cx])
                self.position += len(got)
            self.uc.mem_write(BASE + dx, got)
            return {UC_X86_REG_AX: len(got)}
        if function == 0x40:
            data = bytes(self.uc.mem_read(BASE + dx, cx))
            if bx == 1:
                self.output += data
                return {UC_X86_REG_AX: cx}
            if cx == 0:
                if self.cuts:
                    del self.calendar[self.position:]
                return {UC_X86_REG_AX: 0}
            if self.capacity is not None:
                data = data[:max(0, self.capacity - self.position)]
            self.calendar[self.position:self.position + len(data)] = data
            self.position += len(data)
            return {UC_X86_REG_AX: len(data)}
        if function == 0x42:
            self.position = (cx << 16 | dx) + (len(self.calendar) if al == 2 else 0)
            return {UC_X86_REG_AX: self.position & 0xFFFF, UC_X86_REG_DX: self.position >> 16}
        if function == 0x36:  # a 1.44 MB floppy with room
            return {UC_X86_REG_AX: 1, UC_X86_REG_BX: 2000, UC_X86_REG_CX: 512,
                    UC_X86_REG_DX: 2847}
        if function == 0x35:
            segment, offset = self._vector(al)
            return {UC_X86_REG_ES: segment, UC_X86_REG_BX: offset}
        if function == 0x25:
            self._set_vector(al, SEGMENT, dx)
            return {}
        if function in (0x68, 0x3E):
            return {}
        return 1  # invalid function


REPLIES = b"3/15/86 9:30a\r\nD\r\n3\r\nY\r\n"
SESSION = (b"          Recurra ",
           b"\r\n3/15/86 9:30 Dentist\r\nIs this correct? <Y/N> "
           b"3 Appointments created, ending with 3/18/1986\r\n")
COPIES = dentist(86, 3, 16) + dentist(86, 3, 17) + dentist(86, 3, 18)


class Processor(unittest.TestCase):
    """On an 8086 or an 80286 the start-up refuses to go on, in 8086 instructions."""

    def test_an_older_processor_is_refused_before_it_meets_an_instruction_it_lacks(self):
        for processor in (8086, 286):
            with self.subTest(processor=processor):
                dos = Dos(0x9000, dentist(), REPLIES, processor).run()
                self.assertIsNone(dos.refused, "an instruction the processor lacks")
                self.assertEqual(dos.output, OLD_PROCESSOR)
                self.assertEqual(dos.status, 1)
                self.assertEqual(dos.calls, [0x09, 0x4C])
                self.assertEqual(dos.calendar, dentist())

    def test_a_386_runs_the_session(self):
        dos = Dos(0x9000, dentist(), REPLIES).run()
        self.assertTrue(dos.output.startswith(SESSION[0]), dos.output)
        self.assertTrue(dos.output.endswith(SESSION[1]), dos.output)
        self.assertEqual(dos.status, 0)
        self.assertEqual(dos.calendar, dentist() + COPIES)


class Memory(unittest.TestCase):
    """The block DOS gives a .COM may be far smaller than the segment: the program runs
    within it, stack included, or refuses to start."""

    need = linker_symbol("dos_memory_paragraphs")

    def test_a_block_too_small_is_refused_before_anything_else(self):
        image = (linker_symbol("dos_image_end") + 15) // 16
        for paragraphs in (image, self.need - 1):
            with self.subTest(paragraphs=paragraphs):
                dos = Dos(paragraphs, dentist(), REPLIES).run()
                self.assertEqual(dos.output, SMALL_MEMORY)
                self.assertEqual(dos.status, 1)
                self.assertEqual(dos.calls, [0x09, 0x4C])
                self.assertEqual(dos.strays, [])

    def test_the_session_runs_within_every_block_that_holds_it(self):
        bss_end = linker_symbol("dos_bss_end")
        for paragraphs in (self.need, self.need + 1, 0x0FFF, 0x1000, 0x9000):
            with self.subTest(paragraphs=paragraphs):
                dos = Dos(paragraphs, dentist(), REPLIES).run()
                self.assertTrue(dos.output.endswith(SESSION[1]), dos.output)
                self.assertEqual(dos.status, 0)
                self.assertEqual(dos.calendar, dentist() + COPIES)
                self.assertEqual(dos.strays, [], "writes past the block")
                self.assertGreater(dos.lowest_sp, bss_end, "the stack reached the .bss")
                if paragraphs == self.need:
                    print(f"\nsmallest block: {paragraphs} paragraphs ({paragraphs * 16} bytes);"
                          f" the stack's deepest {paragraphs * 16 - dos.lowest_sp} bytes of"
                          f" {paragraphs * 16 - bss_end} above the .bss", file=sys.stderr)


class FullDisk(unittest.TestCase):
    """Where the disk says it has room that it has not, a write comes back short; what it
    wrote of a copy is cut back, or, where the cut does not take, holds no appointment."""

    def test_a_copy_cut_short_never_reads_as_an_appointment(self):
        old = dentist()
        summary = (b"Error writing calendar file:  DOS error code 39\r\n"
                   b"2 Appointments created, ending with 3/17/1986\r\n")
        two = dentist(86, 3, 16) + dentist(86, 3, 17)
        third = dentist(86, 3, 18)[:10]
        for cuts, after in ((True, old + two), (False, old + two + third[:4] + b"\0" + third[5:])):
            with self.subTest(cuts=cuts):
                dos = Dos(0x9000, old, b"3/15/86 9:30a\r\nD\r\n5\r\nY\r\n",
                          capacity=len(old) + len(two) + len(third), cuts=cuts).run()
                self.assertTrue(dos.output.endswith(summary), dos.output)
                self.assertEqual(dos.status, 1)
                self.assertEqual(bytes(dos.calendar), after)


    def test_a_ctrl_c_at_the_start_of_any_call_leaves_no_part_that_holds_an_appointment(self):
        """With BREAK ON, around a copy cut short: a Ctrl-C outside a copy ends the run
        through DOS's own handler at once; one inside a copy (its take-back included)
        waits until the copy is whole or taken back, then ends the run with status 0;
        one after the copies waits for the summary."""
        old = dentist()
        two = dentist(86, 3, 16) + dentist(86, 3, 17)
        replies = b"3/15/86 9:30a\r\nD\r\n5\r\nY\r\n"
        summary = (b"Error writing calendar file:  DOS error code 39\r\n"
                   b"2 Appointments created, ending with 3/17/1986\r\n")
        for cuts in (True, False):
            capacity = len(old) + len(two) + 10
            calls = len(Dos(0x9000, old, replies, capacity=capacity, cuts=cuts).run().calls)
            ends = {"DOS": 0, "release": 0, "summary": 0}
            for at in range(1, calls + 1):
                with self.subTest(cuts=cuts, at=at):
                    dos = Dos(0x9000, old, replies, capacity=capacity, cuts=cuts,
                              break_at=at).run()
                    added = bytes(dos.calendar[len(old):])
                    whole = len(added) // 31 * 31
                    self.assertEqual(dos.calendar[:len(old)], old)
                    self.assertEqual(added[:whole], (two + dentist(86, 3, 18))[:whole])
                    if len(added) > whole:  # a part that the ignored cut left
                        self.assertFalse(cuts)
                        self.assertEqual(added[whole + 4:whole + 5], b"\0", added)
                    if dos.output.endswith(summary):
                        ends["summary"] += 1
                        self.assertEqual(dos.status, 1)
                        self.assertEqual(whole, len(two))
                    elif ("INT", 0x20) in dos.calls:
                        ends["DOS"] += 1
                    else:
                        ends["release"] += 1
                        self.assertEqual(dos.status, 0)
                        self.assertNotIn(b"Appointments created", dos.output)
            print(f"\ncuts={cuts}: {calls} calls, ends {ends}", file=sys.stderr)
            self.assertTrue(all(ends.values()), ends)


class Names(unittest.TestCase):
    """A name with a wildcard is refused before DOS is asked anything about it."""

    def test_a_name_with_a_wildcard_is_refused(self):
        for name in (b"*.DAT", b"CAL.DA?"):
            with self.subTest(name=name):
                dos = Dos(0x9000, dentist(), REPLIES, name=name).run()
                self.assertTrue(dos.output.endswith(
                    b"Unable to open appointment file: " + name + b"\r\n"), dos.output)
                self.assertEqual(dos.status, 1)
                self.assertFalse({0x43, 0x3D} & set(dos.calls), dos.calls)


class TightDisk(Dos):
    """A disk whose 36h tells the truth: clusters of one 512-byte sector, `free` of them
    free, so CAL.DAT can grow to the end of its last cluster and `free` clusters more.
    Every write that comes back short is kept in `short_writes`."""

    def __init__(self, calendar, replies, free):
        cluster = 512
        room = -len(calendar) % cluster + free * cluster
        super().__init__(0x9000, calendar, replies, capacity=len(calendar) + room, cuts=False)
        self.free = free
        self.short_writes = []

    def _service(self, function, al, bx, cx, dx):
        if function == 0x36:
            return {UC_X86_REG_AX: 1, UC_X86_REG_BX: self.free, UC_X86_REG_CX: 512,
                    UC_X86_REG_DX: 2847}
        result = super()._service(function, al, bx, cx, dx)
        if function == 0x40 and bx > 2 and result[UC_X86_REG_AX] < cx:
            self.short_writes.append(cx)
        return result


class Room(unittest.TestCase):
    """Before the first copy the program learns how far the file can grow, and begins no
    copy past it: on a disk whose images cannot cut a file, a full disk so leaves it on
    a whole record."""

    def test_a_file_that_ends_on_its_last_cluster_has_no_slack_in_it(self):
        # 31 clusters hold exactly 512 records, so the file's last cluster is full; the
        # one free cluster takes 16 copies, and the 17th must not be begun.
        old = dentist() + bytes(31 * 512 - 31)
        dos = TightDisk(old, b"3/15/86 9:30a\r\nD\r\n20\r\nY\r\n", free=1).run()
        self.assertEqual(dos.short_writes, [], "a copy begun that the disk had no room for")
        self.assertTrue(dos.output.endswith(
            b"Error writing calendar file:  DOS error code 39\r\n"
            b"16 Appointments created, ending with 3/31/1986\r\n"), dos.output)
        self.assertEqual(dos.status, 1)
        self.assertEqual(bytes(dos.calendar),
                         old + b"".join(dentist(86, 3, day) for day in range(16, 32)))


class FailedCommit(Dos):
    """A 386 running the session on the dentist, whose DOS fails 68h with `error`."""

    def __init__(self, error):
        super().__init__(0x9000, dentist(), REPLIES)
        self.error = error

    def _service(self, function, al, bx, cx, dx):
        if function == 0x68:
            return self.error
        return super()._service(function, al, bx, cx, dx)


class Commit(unittest.TestCase):
    """The copies are committed (68h) before the summary. A DOS older than 3.3 has no
    68h and answers it with error 1, invalid function: it keeps nothing back, so the
    run ends as if the commit had worked. Any other error of 68h fails the run."""

    def test_only_a_dos_without_the_commit_lets_a_failed_commit_pass(self):
        summary = b"3 Appointments created, ending with 3/18/1986\r\n"
        for error, tail, status in (
                (1, SESSION[1], 0),
                (6, b"Error writing calendar file:  DOS error code 6\r\n" + summary, 1)):
            with self.subTest(error=error):
                dos = FailedCommit(error).run()
                self.assertIn(0x68, dos.calls)
                self.assertTrue(dos.output.endswith(tail), dos.output)
                self.assertEqual(dos.status, status)
                self.assertEqual(dos.calendar, dentist() + COPIES)


class Stack(unittest.TestCase):
    """DOS sets SP and leaves the upper half of ESP as it finds it; the program's 32-bit
    code addresses its stack through ESP, so the start-up must clear that half."""

    def test_a_session_runs_whatever_the_upper_half_of_esp_holds(self):
        for paragraphs in (Memory.need, 0x9000):
            with self.subTest(paragraphs=paragraphs):
                dos = Dos(paragraphs, dentist(), REPLIES)
                dos.uc.reg_write(UC_X86_REG_ESP, 0xDEADFFFE)
                try:
                    dos.run()
                except UcError as error:
                    self.fail(f"the run stopped on {error} with ESP = "
                              f"{dos.uc.reg_read(UC_X86_REG_ESP):#x}")
                self.assertTrue(dos.output.endswith(SESSION[1]), dos.output)
                self.assertEqual(dos.status, 0)
                self.assertEqual(dos.calendar, dentist() + COPIES)
                self.assertEqual(dos.strays, [], "writes past the block")


if __name__ == "__main__":
    unittest.main(verbosity=2)
