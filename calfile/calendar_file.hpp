// The operations on an open calendar file. Each moves one whole record in one call
// of the host's file service, prints nothing, and gives 0 for success or the MS-DOS
// error number of the failure.
#pragma once

#include "calfile/record.hpp"

#include <cstdint>

namespace recurra {

// The operating system's handle of the open calendar file; it stays open until the
// process ends.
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

// Takes a file's name exactly as the user gave it; opens that existing file for
// reading and writing at position 0 and stores its handle in `handle`. A name that
// is no disk file, or a read-only file, is refused; `handle` is then left untouched.
DosErrorCode open_calendar(const char* name, FileHandle& handle) noexcept;

// Reads up to 31 bytes at the position into `record`; `bytes_read` gets 0..31,
// fewer than 31 only at the end of the file, and 0 on failure.
DosErrorCode read_record(FileHandle file, AppointmentRecord& record, uint16_t& bytes_read) noexcept;

// Moves the position to the end of the file; `end` gets the file's length, where
// the first record appended goes.
DosErrorCode seek_to_end(FileHandle file, int64_t& end) noexcept;

// Writes the 31 bytes of `record` at `end`, the file's length, all of them or none: a
// write that fails part way is cut off again, and a kill part way leaves at most a
// record whose length byte is 0, so the file only ever grows by whole records.
DosErrorCode append_record(FileHandle file, const AppointmentRecord& record, int64_t end) noexcept;

// Writes the appended records out to storage, where a failure the host has so far
// kept to itself comes to light.
DosErrorCode flush_calendar(FileHandle file) noexcept;

} // namespace recurra
