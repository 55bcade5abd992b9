// The operations on an open calendar file, above the host's byte-level calls: the
// file read record by record, and extended by whole records only, whatever fails.
// None prints anything; each gives 0 for success or the MS-DOS error number of the
// failure.
#pragma once

#include "calfile/record.hpp"
#include "host/host.hpp"

#include <cstdint>

namespace recurra {

// Takes a file's name as host_open takes it; opens that existing file for reading and
// writing at position 0 and stores its handle in `handle`. A name that is no disk
// file, or a read-only file, is refused; `handle` is then left untouched.
DosErrorCode open_calendar(const char* name, FileHandle& handle) noexcept;

// Reads up to 31 bytes at the position into `record`, asking again while the host
// gives less; `bytes_read` gets 0..31, fewer than 31 only at the end of the file, and
// 0 on failure.
DosErrorCode read_record(FileHandle file, AppointmentRecord& record, uint16_t& bytes_read) noexcept;

// Moves the position to the end of the file; `end` gets the file's length, where
// the first record appended goes.
DosErrorCode seek_to_end(FileHandle file, int64_t& end) noexcept;

// What becomes of the stops once a record is whole or taken back: released, or kept
// held for the end of the run, which no stop may cut into.
enum class StopsAfter : uint8_t { released, kept };

// Writes the 31 bytes of `record` at `end`, the file's length, all of them or none,
// with the stops held until the record is whole or taken back: a record that crosses
// the host's untorn span goes in pieces that each lie in one span, its length byte
// last; after a failure the file is cut back to `end`, and where the cut does not
// take, what stays of the record holds no appointment (its length byte 0). So the
// file only ever grows by whole records, or by one last part that holds no appointment.
// After the last record of a run (`after` kept) and after a failure, which ends the
// copying, the stops stay held; a stop that came meanwhile takes effect first.
DosErrorCode append_record(FileHandle file, const AppointmentRecord& record, int64_t end,
                           StopsAfter after = StopsAfter::released) noexcept;

// Ends the copying: holds the stops for the rest of the run; when `written` records
// were appended, ending at `run_end`, writes them out to storage, where a failure the
// host has so far kept to itself comes to light, and asks the file's length once.
// `kept` gets the records of the run that lie whole below that length; a part record
// past them, within the run's own bytes, is taken back as after a failed write (bytes
// past `run_end` are not the run's, and stay). Gives the flush's failure, or else that
// of the length.
DosErrorCode finish_copies(FileHandle file, int64_t run_end, int32_t written,
                           int32_t& kept) noexcept;

// The lister's reading: the file opened for reading only, and read whole.

// Which step of opening a file to read it failed.
enum class ReadStep : uint8_t { open, facts };

// Takes a file's name as host_open takes it; opens that existing file for reading only
// at position 0 into `file` (a read-only file is fine, a name that is no disk file is
// refused) and gives its length in bytes and the time it was last modified, in seconds
// since 1970-01-01 00:00 UTC. On a failure `failed` names the step; a file that was
// opened is then left open, to be released by the end of the process.
DosErrorCode open_calendar_to_read(const char* name, FileHandle& file, int64_t& length,
                                   int64_t& modified, ReadStep& failed) noexcept;

// Reads `size` bytes from the position into `bytes`, asking again while the host gives
// less, up to the end of the file; `got` gets the count, less than `size` only where the
// file ended sooner (it was cut while it was read), and what was read before a failure.
DosErrorCode read_calendar_bytes(FileHandle file, char* bytes, int64_t size, int64_t& got) noexcept;

} // namespace recurra
