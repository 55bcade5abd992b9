#include "calfile/calendar_file.hpp"

#include "calfile/host.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace recurra {

DosErrorCode dos_error_code(int error_number, FileService service) noexcept {
    switch (error_number) {
    case ENOENT:
        return 2; // file not found
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return 3; // path not found
    case EMFILE:
    case ENFILE:
        return 4; // too many open files
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return kAccessDenied;
    case EBADF:
        return 6; // invalid handle
    case ENOMEM:
        return 8; // insufficient memory
    case EIO:
        if (service == FileService::write) return 29; // write fault
        if (service == FileService::read) return 30;  // read fault
        return 31;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return 39; // disk full
    default:
        return 31; // general failure
    }
}

DosErrorCode open_calendar(const char* name, FileHandle& handle) noexcept {
    const int fd = host_open(name);
    if (fd < 0) return dos_error_code(-fd, FileService::open);
    HostFileKind kind{};
    const int described = host_describe(fd, kind);
    DosErrorCode code = 0;
    if (described < 0) {
        code = dos_error_code(-described, FileService::open);
    } else if (!kind.regular || !kind.has_write_bit) {
        // Devices, pipes and directories are no calendars; a file with no write
        // bit is read-only even for a process that could override it.
        code = kAccessDenied;
    }
    if (code != 0) {
        host_close(fd);
        return code;
    }
    handle = fd;
    return 0;
}

DosErrorCode read_record(FileHandle file, AppointmentRecord& record,
                         uint16_t& bytes_read) noexcept {
    auto* bytes = reinterpret_cast<unsigned char*>(&record);
    size_t got = 0;
    // A regular file hands over the whole record in one call; only a short answer
    // (the end of the file, or a host that splits reads) asks again.
    while (got < kRecordSize) {
        const int64_t n = host_read(file, bytes + got, kRecordSize - got);
        if (n == -EINTR) continue;
        if (n < 0) {
            bytes_read = 0;
            return dos_error_code(static_cast<int>(-n), FileService::read);
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes_read = static_cast<uint16_t>(got);
    return 0;
}

DosErrorCode seek_to_end(FileHandle file, int64_t& end) noexcept {
    const int64_t offset = host_seek_end(file);
    if (offset < 0) return dos_error_code(static_cast<int>(-offset), FileService::move);
    end = offset;
    return 0;
}

namespace {

// A page of the page cache holds 4096 bytes, or a multiple of that, on every Linux host.
constexpr int64_t kPageSize = 4096;
constexpr size_t kLengthByte = offsetof(AppointmentRecord, length);

// Bytes begin..end of a record.
struct Piece {
    size_t begin;
    size_t end;
};

// Writes one piece of the record whose first byte goes to `offset`, asking again after
// a short or interrupted write. Gives 0 or the host's error number.
int write_piece(FileHandle file, const unsigned char* bytes, int64_t offset, Piece piece) noexcept {
    size_t at = piece.begin;
    while (at < piece.end) {
        const int64_t n =
            host_write_at(file, bytes + at, piece.end - at, offset + static_cast<int64_t>(at));
        if (n == -EINTR) continue;
        if (n < 0) return static_cast<int>(-n);
        if (n == 0) return EIO; // a write that moves nothing would be asked again for ever
        at += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

DosErrorCode append_record(FileHandle file, const AppointmentRecord& record, int64_t end) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    // A killed process may have its write stopped between two pages. So a record that
    // crosses a page boundary is written in pieces that each lie in one page: first the
    // piece that reaches the record's end, which grows the file by the whole record at
    // once (zeros below it), last the piece that holds the length byte. Until then the
    // length byte is 0, and a record whose length byte is 0 holds no appointment.
    const auto in_first_page = static_cast<size_t>(kPageSize - end % kPageSize);
    Piece pieces[3] = {{0, kRecordSize}, {0, 0}, {0, 0}};
    if (in_first_page < kRecordSize) {
        const size_t tail = std::max(in_first_page, kLengthByte + 1);
        pieces[0] = {tail, kRecordSize};
        pieces[1] = {0, in_first_page};
        pieces[2] = {in_first_page, tail};
    }
    for (const Piece& piece : pieces) {
        const int error_number = write_piece(file, bytes, end, piece);
        if (error_number != 0) {
            host_truncate(file, end); // what of this record was written is cut off again
            return dos_error_code(error_number, FileService::write);
        }
    }
    return 0;
}

} // namespace recurra
