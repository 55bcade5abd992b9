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

// Writes the 31 bytes of `record` at `end`, the file's length, all of them or none,
// with the stops held until the record is whole or taken back: a record that crosses
// the host's untorn span goes in pieces that each lie in one span, its length byte
// last; after a failure the file is cut back to `end`, and where the cut does not
// take, what stays of the record holds no appointment (its length byte 0). So the
// file only ever grows by whole records, or by one last part that holds no appointment.
DosErrorCode append_record(FileHandle file, const AppointmentRecord& record, int64_t end) noexcept;

// Ends the copying: holds the stops for the rest of the run; when `written` records
// were appended, ending at `run_end`, writes them out to storage, where a failure the
// host has so far kept to itself comes to light, and asks the file's length once.
// `kept` gets the records of the run that lie whole below that length; a part record
// past them, within the run's own bytes, is taken back as after a failed write (bytes
// past `run_end` are not the run's, and stay). Gives the flush's failure, or else that
// of the length.
DosErrorCode finish_copies(FileHandle file, int64_t run_end, int32_t written,
                           int32_t& kept) noexcept;

} // namespace recurra
