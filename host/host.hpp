// The program's only door to the operating system, spoken to in bytes. Each host has
// one file that implements this header, chosen at link time (host_posix.cpp,
// host_win32.cpp, host_dos.cpp); the tests link a twin that keeps everything in
// memory. The rules of the calendar (whole records only, the length byte last, the
// cut after a failure) are not the host's: they live once, in the calendar file's
// writer above this seam. A host only moves bytes, and says what it can promise.
//
// Every file call gives 0 or the DosErrorCode of its failure in the host's own terms
// (a host maps its own error numbers once), and retries or completes whatever the
// host merely cut short (an interrupted call, a short write that can go on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recurra {

// The host's handle of the open calendar file; it stays open until the process ends.
using FileHandle = intptr_t;

// The MS-DOS error number of a failed file service; never 0.
using DosErrorCode = uint16_t;

// The MS-DOS error numbers that the hosts give in their own right.
inline constexpr DosErrorCode kFileNotFound = 2;
inline constexpr DosErrorCode kPathNotFound = 3;
inline constexpr DosErrorCode kTooManyOpenFiles = 4;
inline constexpr DosErrorCode kAccessDenied = 5;
inline constexpr DosErrorCode kInvalidHandle = 6;
inline constexpr DosErrorCode kInsufficientMemory = 8;
inline constexpr DosErrorCode kWriteFault = 29;
inline constexpr DosErrorCode kReadFault = 30;
inline constexpr DosErrorCode kGeneralFailure = 31;
inline constexpr DosErrorCode kDiskFull = 39;

// The host's own number for a failure (errno on POSIX, GetLastError on Windows, the
// DOS error number on MS-DOS), kept beside the DosErrorCode, which loses what a user
// needs to be told: a folder, a read-only file system and a refused access are all 5.
using HostError = int32_t;

// The HostErrors of the hosts' own refusals, which an operating system may not number.
inline constexpr HostError kNotRegularFile = -1; // "Not a regular file"
inline constexpr HostError kIsFolder = -2;       // "Is a directory"

// Gives the HostError of the host's last failed call; whatever the calls between
// leave it, it is the one of the last call that gave a failure.
HostError host_last_error() noexcept;

// Makes the process fit to run before anything else happens: the standard streams
// open (so that the calendar can never become one; one that the parent left closed
// stays closed to the program's writes), Ctrl-C and its kin as the program needs them,
// and the command line in `argc` and `argv`, which a host may read anew by its own
// rules, in the host's encoding (kHostEncoding); the words stay valid until the process
// ends. Gives false when the process cannot run safely.
bool host_start(int& argc, char**& argv) noexcept;

// How the host's text is written: in code page 437 as stored (MS-DOS, whose screen's
// font is the PC's own) or in UTF-8 (every other host; a Windows console is given it
// in UTF-16 by the host). The command line's words, the messages and the standard
// streams all carry text so. It is fixed by the host that the build is for, so that a
// program for MS-DOS carries no table of UTF-8 that it never uses.
enum class Encoding : uint8_t { code_page_437, utf8 };
inline constexpr Encoding kHostEncoding = Encoding::RECURRA_HOST_TEXT;

// How a program's help is asked for and where its manual is, in the host's own terms.
struct HelpTerms {
    bool slash_question;             // "/?" asks for the help as --help does (Windows, DOS)
    std::string_view recurra_manual; // "man recurra", "README.txt", "RECURRA.TXT"
    std::string_view lister_manual;  // "man recurra-list", "README.txt"
};
HelpTerms host_help_terms() noexcept;

// Takes a file's name: a word of the command line as host_start gave it in argv
// (a host may find the word as the user typed it by its index there, comparing the
// text, never the pointer), or any other zero-terminated name. Opens that existing
// disk file for reading and writing at position 0 into `file`, never creating or
// shortening one; a name that is no disk file, or a file marked read-only, is refused
// (5, access denied), and `file` is then left untouched.
DosErrorCode host_open(const char* name, FileHandle& file) noexcept;

// One read of up to `size` bytes at the position, which moves on by what was read;
// `got` gets the count, 0 on a failure. It may give fewer than `size` anywhere (a
// host that splits reads), and gives 0 only at the end of the file.
DosErrorCode host_read(FileHandle file, void* buffer, uint16_t size, uint16_t& got) noexcept;

// Moves the position to the end of the file; `length` gets the file's length.
DosErrorCode host_file_length(FileHandle file, int64_t& length) noexcept;

// Writes the `size` bytes at offset `at` and leaves the position after them. `at` is at
// most the file's length, except on a host with an untorn span: there the first piece
// of a record may lie past the end, and the bytes below it read as zeros until they are
// written. Gives 0 once every byte is written; a host that could write only part of
// them gives the failure (39 for a full disk), and what it did write then stays, up to
// the whole `size`.
DosErrorCode host_write(FileHandle file, const void* bytes, uint16_t size, int64_t at) noexcept;

// Cuts the file to `length` bytes, no more than it holds. Gives 0 when the host took
// the call: on some file systems it does not take effect (DOSBox's FAT images), and
// only host_file_length tells.
DosErrorCode host_cut(FileHandle file, int64_t length) noexcept;

// Writes what the host still holds of the file out to its storage. A file system that
// cannot flush at all is no failure.
DosErrorCode host_flush(FileHandle file) noexcept;

// The span within which one host_write can never be torn by a kill: a write that lies
// in one aligned span of this many bytes lands whole or not at all (4096, a page of
// Linux's page cache). 0: this host never tears a write, whatever its size.
int64_t host_untorn_span() noexcept;

// Holds off Ctrl-C and its kin (whatever ends the process at the user's or a parent's
// word) until host_release_stops: one that comes in between takes effect then. The
// writer holds them while the pieces of one record are written. Calls do not nest: a
// hold while they are held changes nothing.
void host_hold_stops() noexcept;
void host_release_stops() noexcept;

// Lets a stop that came while the stops were held take effect, as host_release_stops
// does, but keeps them held: the hold passes from the last record to the end of the
// run, with no moment between in which a stop could cut the run short.
void host_keep_stops() noexcept;

// The standard streams that the programs write.
enum class Stream : uint8_t { output, error };

// Writes the bytes whole to standard output or standard error, waiting while the stream
// cannot take them yet (a full pipe that the parent made non-blocking). Gives 0, or the
// failure after which the rest was not written: a stream that the parent left closed
// (6), a full disk, a reader that went away (with SIGPIPE ignored); what to do about it
// is the caller's. Text is in the host's encoding; a console that takes another is
// given it in its own (UTF-16 on Windows), a character that a write splits included.
DosErrorCode host_stream_write(Stream stream, const char* data, size_t size) noexcept;

// Standard input, waited for and read up to `size` bytes at a time; gives the count, 0
// at the end of the input or on a failure.
size_t host_console_read(char* buffer, size_t size) noexcept;

// A block of `size` bytes of memory (1 or more), which host_release_block gives back
// with the same size; null when it cannot be had (always on MS-DOS, whose program has
// its one segment). A block that a program reads at random (the lister's records and
// index) is cheaper in large pages, so a large one is asked for in them where the host
// has them (Linux's transparent huge pages); it is ordinary memory all the same.
void* host_block(size_t size) noexcept;
void host_release_block(void* block, size_t size) noexcept;

// The calls that only the lister, recurra-list, makes (the DOS host, which runs no
// lister, has none of them).

// Opens the existing disk file `name` (as host_open takes it) for reading only, at
// position 0, into `file`; a read-only file is fine. A name that is no disk file is
// refused (5, access denied), and `file` is then left untouched.
DosErrorCode host_open_to_read(const char* name, FileHandle& file) noexcept;

// Gives the open file's length in bytes and the time it was last modified, in whole
// seconds since 1970-01-01 00:00 UTC, without moving the position.
DosErrorCode host_file_facts(FileHandle file, int64_t& length, int64_t& modified) noexcept;

// Writes the host's own words for `error` (strerror's on POSIX, FormatMessageW's on
// Windows), in UTF-8, with no line break and no full stop behind them, to `out`, at
// most `room` bytes; gives the count. A refusal of the host's own (a folder, a file that
// is no disk file) has words of the same kind ("Is a directory", "Not a regular file").
size_t host_error_words(HostError error, char* out, size_t room) noexcept;

// The console's line break: "\n" on POSIX, "\r\n" where the platform's text ends lines so.
std::string_view host_line_break() noexcept;

} // namespace recurra
