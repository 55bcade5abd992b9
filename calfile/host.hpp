// The program's only door to the operating system. Each host has one file that
// implements this header, chosen at link time (host_posix.cpp for Linux); the
// tests link a twin that keeps everything in memory and can fail any call. The
// file calls speak MS-DOS: each gives 0 or the DosErrorCode of its failure, in
// the host's own terms, and retries or completes whatever the host merely cut short.
#pragma once

#include "calfile/calendar_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recurra {

// Makes the process fit to run before anything else happens: the standard streams
// open (so that the calendar can never become one), signals as the program needs
// them, and the command line in `argc` and `argv`, which a host may read anew by
// its own rules. Gives false when the process cannot run safely.
bool host_start(int& argc, char**& argv) noexcept;

// Takes a file's name exactly as typed; opens that existing disk file for reading and
// writing at position 0 into `file`, never creating or shortening one. A name that is
// no disk file, or a file that is marked read-only, is refused (5, access denied).
DosErrorCode host_open(const char* name, FileHandle& file) noexcept;

// One read of up to `size` bytes at the position; `got` gets the count (fewer only at
// the end of the file, 0 there) and 0 on a failure.
DosErrorCode host_read(FileHandle file, void* buffer, uint16_t size, uint16_t& got) noexcept;

// Moves the position to the end of the file; `end` gets the file's length.
DosErrorCode host_seek_end(FileHandle file, int64_t& end) noexcept;

// Writes the whole record at `at`, the file's end, or on a failure cuts the file back
// to `at`. A signal that ends the process waits for the record; a kill part way leaves
// at most a last record whose length byte is 0.
DosErrorCode host_append(FileHandle file, const AppointmentRecord& record, int64_t at) noexcept;

// Writes what the host still holds of the file out to its storage. A file system that
// cannot flush at all is no failure.
DosErrorCode host_flush(FileHandle file) noexcept;

// The console: standard output written whole (a failure is dropped: nobody is left
// to tell), and standard input, waited for and read up to `size` bytes at a time;
// gives the count, 0 at the end of the input or on a failure.
void host_console_write(const char* data, size_t size) noexcept;
size_t host_console_read(char* buffer, size_t size) noexcept;

// The console's line break: "\n" on POSIX, "\r\n" where the platform's text ends lines so.
std::string_view host_line_break() noexcept;

} // namespace recurra
