// The DOS host: the calendar file and the console on INT 21h file handles, and the
// command line from the program segment prefix. RECURRA.COM runs in the tiny model,
// so every pointer is an offset into the one segment that DS and ES name, and DOS's
// own error numbers are passed on as they come. The host keeps the calendar's file
// pointer in mind, so that a write where the pointer already stands costs one call.
// Ctrl-C and Ctrl-Break reach it through its INT 23h handler.
#include "host/host.hpp"

#include <cstddef>
#include <cstdint>

// The command tail at offset 80h of the program segment prefix (cmake/dos.ld places
// the name): a length byte, then the text, ended by a carriage return.
extern "C" char dos_command_tail[128];

// The INT 23h handler, which DOS calls for Ctrl-C and Ctrl-Break (and for an Abort at its
// critical-error prompt) at the start of a call: while the stops are held it marks the
// stop and returns, so that DOS carries on with the call; otherwise it goes on to the
// handler that was there before (DOS's own, which ends the run).
// Its data is marked used: the link-time optimisation sees no reads of it in assembly.
extern "C" {
void dos_break();
[[gnu::used]] volatile uint8_t dos_stops_held;
[[gnu::used]] volatile uint8_t dos_stop_pending;
[[gnu::used]] uint16_t dos_old_break[2]; // offset, segment
}

asm(R"(
    .section .text.dos_break, "ax", @progbits
    .globl dos_break
    .code16
dos_break:
    cmpb    $0, %cs:dos_stops_held
    je      1f
    movb    $1, %cs:dos_stop_pending
    iret
1:
    ljmp    *%cs:dos_old_break
    .code16gcc
    .previous
)");

namespace recurra {

namespace {

// The registers of one INT 21h call: AH the function, the others as it takes them.
struct DosCall {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
};

// Calls INT 21h with `call` and leaves there what DOS gave back (AX: the result, or the
// error number when the carry is set); gives whether the carry is clear.
// The error number of the last call that failed: DOS's own numbers are its HostErrors.
DosErrorCode last_failure = 0;

bool int21(DosCall& call) noexcept {
    bool failed = false;
    asm volatile("int $0x21"
                 : "=@ccc"(failed), "+a"(call.ax), "+b"(call.bx), "+c"(call.cx), "+d"(call.dx)
                 :
                 : "memory");
    if (failed) last_failure = call.ax;
    return !failed;
}

// Takes a pointer; gives its offset in the program's segment, for DX.
uint16_t offset_of(const void* pointer) noexcept {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

constexpr uint16_t kStandardInput = 0;
constexpr uint16_t kStandardOutput = 1;
constexpr uint16_t kStandardError = 2;

// Where the calendar's file pointer stands, as far as the host knows it.
struct KnownPosition {
    bool known = false;
    uint32_t at = 0; // DOS files end below 4 GiB
};
KnownPosition calendar_position;

// Moves the position of `handle` to `at` (42h, method 0) unless it stands there already;
// gives 0 or the DOS error.
DosErrorCode move_to(uint16_t handle, uint32_t at) noexcept {
    if (calendar_position.known && calendar_position.at == at) return 0;
    DosCall call{0x4200, handle, static_cast<uint16_t>(at >> 16), static_cast<uint16_t>(at)};
    const bool done = int21(call);
    calendar_position = {done, at};
    return done ? 0 : call.ax;
}

// One write (40h) of `size` bytes at the position; `written` gets the count, 0 on a
// failure. A write of nothing ends the file at the position.
DosErrorCode write_bytes(uint16_t handle, const void* data, uint16_t size,
                         uint16_t& written) noexcept {
    DosCall call{0x4000, handle, size, offset_of(data)};
    const bool done = int21(call);
    written = done ? call.ax : 0;
    return done ? 0 : call.ax;
}

// 43h/00h: whether the file `name` has the read-only attribute (bit 0 of CX). A name
// whose attributes DOS cannot give is left to the open to judge.
bool is_read_only(const char* name) noexcept {
    DosCall call{0x4300, 0, 0, offset_of(name)};
    return int21(call) && (call.cx & 1) != 0;
}

// The calendar's drive (1 for A), as 44h/00h gave it at the open; 0 while unknown.
uint8_t calendar_drive = 0;

// The offset of the calendar file past which no write is begun: its length when last
// taken, with the free clusters of its drive and the unused end of its last cluster.
uint32_t room_end = UINT32_MAX;

// 36h for `drive` (1 for A): gives the offset up to which a file of `length` bytes can
// still grow, UINT32_MAX where DOS cannot tell (an unknown drive, no cluster size).
uint32_t growth_limit(uint8_t drive, uint32_t length) noexcept {
    // AX gives the sectors per cluster (FFFFh for no such drive), BX the free clusters and
    // CX the bytes per sector.
    DosCall call{0x3600, 0, 0, drive};
    int21(call);
    const uint32_t cluster = uint32_t{call.ax} * call.cx;
    if (drive == 0 || call.ax == 0xFFFF || cluster == 0) return UINT32_MAX;
    const uint32_t used = length % cluster;
    const uint64_t end =
        uint64_t{length} + (used == 0 ? 0 : cluster - used) + uint64_t{call.bx} * cluster;
    return end < UINT32_MAX ? static_cast<uint32_t>(end) : UINT32_MAX;
}

// 35h and 25h for INT 23h: keeps the handler there in dos_old_break and puts dos_break
// in its place. DOS puts the parent's back when the process ends.
void install_break_handler() noexcept {
    uint16_t segment = 0;
    uint16_t offset = 0;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%dx\n\tpopw %%es"
                 : "=d"(segment), "=b"(offset)
                 : "a"(uint16_t{0x3523})
                 : "memory");
    dos_old_break[0] = offset;
    dos_old_break[1] = segment;
    DosCall set{0x2523, 0, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&dos_break))};
    int21(set);
}

// argv: the program's name, at most 64 words (126 characters hold no more), a null pointer.
char program_name[] = "RECURRA";
char* words[1 + 64 + 1];

} // namespace

HelpTerms host_help_terms() noexcept { return {true, "RECURRA.TXT", ""}; }

// Opens NUL as each standard handle (0 to 2) that the parent left closed; installs the
// INT 23h handler; gives argc and argv "RECURRA" and the words of the command tail,
// split at spaces and tabs (no quoting).
bool host_start(int& argc, char**& argv) noexcept {
    for (uint16_t handle = 0; handle < 3; ++handle) {
        DosCall info{0x4400, handle, 0, 0};
        if (int21(info) || info.ax != kInvalidHandle) continue;
        DosCall open{0x3D02, 0, 0, offset_of("NUL")};
        if (!int21(open) || open.ax != handle) return false;
    }
    install_break_handler();
    // The words are cut out in place. At most 126 characters are read, so that the
    // terminator stays in the prefix, whose last byte is 0FFh.
    const auto length = static_cast<unsigned char>(dos_command_tail[0]);
    char* const text = dos_command_tail + 1;
    int count = 0;
    words[count++] = program_name;
    bool in_word = false;
    size_t at = 0;
    for (; at < length && at < 126 && text[at] != '\r'; ++at) {
        if (text[at] == ' ' || text[at] == '\t') {
            text[at] = '\0';
            in_word = false;
        } else if (!in_word) {
            words[count++] = text + at;
            in_word = true;
        }
    }
    text[at] = '\0';
    words[count] = nullptr;
    argc = count;
    argv = words;
    return true;
}

// A name with a wildcard (`*` or `?`) is refused with 2 before any call: on a FAT image
// DOSBox would open the first file that matches, which the user never named. A
// read-only file is refused with 5 (43h/00h), as DOS itself refuses it on its own disks
// (DOSBox's image driver does not). Then 3Dh with read and write access in
// compatibility mode, and 44h/00h: a device (bit 7 of DX) is closed again and refused
// with 5; a file's drive (bits 0 to 5, 0 for A) is kept for its free space.
DosErrorCode host_open(const char* name, FileHandle& file) noexcept {
    for (const char* at = name; *at != '\0'; ++at) {
        if (*at == '*' || *at == '?') return kFileNotFound;
    }
    if (is_read_only(name)) return kAccessDenied;
    DosCall open{0x3D02, 0, 0, offset_of(name)};
    if (!int21(open)) return open.ax;
    const uint16_t handle = open.ax;
    DosCall info{0x4400, handle, 0, 0};
    const bool known = int21(info);
    if (known && (info.dx & 0x80) == 0) {
        calendar_drive = static_cast<uint8_t>((info.dx & 0x3F) + 1);
        file = handle;
        calendar_position = {true, 0};
        return 0;
    }
    DosCall close{0x3E00, handle, 0, 0};
    int21(close);
    return known ? kAccessDenied : info.ax;
}

// One read (3Fh) at the position; DOS gives 0 bytes at the end of the file.
DosErrorCode host_read(FileHandle file, void* buffer, uint16_t size, uint16_t& got) noexcept {
    DosCall call{0x3F00, static_cast<uint16_t>(file), size, offset_of(buffer)};
    const bool done = int21(call);
    got = done ? call.ax : 0;
    calendar_position.at += got;
    calendar_position.known = calendar_position.known && done;
    return done ? 0 : call.ax;
}

// 42h, method 2, to offset 0 from the end; the position comes back in DX:AX. The room
// left for the file is learned with its length: before the first copy, and again
// whenever the length is taken after a failure.
DosErrorCode host_file_length(FileHandle file, int64_t& length) noexcept {
    DosCall call{0x4202, static_cast<uint16_t>(file), 0, 0};
    if (!int21(call)) {
        calendar_position.known = false;
        return call.ax;
    }
    const uint32_t end = uint32_t{call.dx} << 16 | call.ax;
    calendar_position = {true, end};
    room_end = growth_limit(calendar_drive, end);
    length = end;
    return 0;
}

// A write that would take the file past its room is not begun (39): a full disk then
// leaves no part of it, even where the file cannot be cut. Else 42h to `at` only when
// the pointer stands elsewhere (after a failure), then 40h. A write that comes back
// short with the carry clear means the disk is full, error 39, at once: on DOSBox's
// folders the short count is the only sign of it, and a retry would be "accepted".
DosErrorCode host_write(FileHandle file, const void* bytes, uint16_t size, int64_t at) noexcept {
    const auto handle = static_cast<uint16_t>(file);
    const auto offset = static_cast<uint32_t>(at);
    if (offset > room_end || room_end - offset < size) return kDiskFull;
    const auto* data = static_cast<const unsigned char*>(bytes);
    DosErrorCode code = move_to(handle, offset);
    uint16_t done = 0;
    if (code == 0) code = write_bytes(handle, data, size, done);
    if (code == 0 && done < size) code = kDiskFull;
    calendar_position = {code == 0, offset + done};
    return code;
}

// 42h to the length, then a write of nothing, which ends the file there (DOSBox's FAT
// images leave the file as it was).
DosErrorCode host_cut(FileHandle file, int64_t length) noexcept {
    const auto handle = static_cast<uint16_t>(file);
    DosErrorCode code = move_to(handle, static_cast<uint32_t>(length));
    uint16_t written = 0;
    if (code == 0) code = write_bytes(handle, nullptr, 0, written);
    calendar_position.known = calendar_position.known && code == 0;
    return code;
}

// DOS runs one program at a time and stops it only between two calls (Ctrl-C and
// Ctrl-Break are seen at a call's start): a write lands whole or not at all.
int64_t host_untorn_span() noexcept { return 0; }

// Plain stores, which dos_break reads. A stop marked meanwhile ends the run here as
// DOS's Ctrl-C does, with 4Ch and a status of 0.
void host_hold_stops() noexcept { dos_stops_held = 1; }

void host_keep_stops() noexcept {
    if (dos_stop_pending == 0) return;
    DosCall end{0x4C00, 0, 0, 0};
    int21(end);
}

void host_release_stops() noexcept {
    dos_stops_held = 0;
    host_keep_stops();
}

// 68h, commit file; a DOS without it (1, invalid function) holds nothing back to flush.
DosErrorCode host_flush(FileHandle file) noexcept {
    DosCall call{0x6800, static_cast<uint16_t>(file), 0, 0};
    if (int21(call) || call.ax == 1) return 0;
    return call.ax;
}

// 40h on handle 1 or 2 until every byte is out; a write that moves nothing is a full
// disk (39).
DosErrorCode host_stream_write(Stream stream, const char* data, size_t size) noexcept {
    const uint16_t handle = stream == Stream::output ? kStandardOutput : kStandardError;
    while (size > 0) {
        const auto chunk = static_cast<uint16_t>(size < 0x8000 ? size : 0x8000);
        uint16_t written = 0;
        if (const DosErrorCode code = write_bytes(handle, data, chunk, written); code != 0)
            return code;
        if (written == 0) return last_failure = kDiskFull;
        data += written;
        size -= written;
    }
    return 0;
}

HostError host_last_error() noexcept { return last_failure; }

// One read (3Fh) of handle 0; from the console, DOS edits and echoes a line and gives it
// ended by CR LF. 0 at the end of the input and on a failure.
size_t host_console_read(char* buffer, size_t size) noexcept {
    const auto chunk = static_cast<uint16_t>(size < 0x8000 ? size : 0x8000);
    DosCall call{0x3F00, kStandardInput, chunk, offset_of(buffer)};
    return int21(call) ? call.ax : 0;
}

// RECURRA.COM has its one segment and keeps nothing in blocks: none can be had.
void* host_block(size_t) noexcept { return nullptr; }

void host_release_block(void*, size_t) noexcept {}

// DOS ends a console's lines with CR LF.
std::string_view host_line_break() noexcept { return "\r\n"; }

} // namespace recurra
