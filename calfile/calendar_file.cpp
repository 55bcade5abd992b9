#include "calfile/calendar_file.hpp"

#include "calfile/host.hpp"

#include <cerrno>
#include <cstring>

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

DosErrorCode append_record(FileHandle file, const AppointmentRecord& record) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    size_t done = 0;
    while (done < kRecordSize) {
        const int64_t n = host_write(file, bytes + done, kRecordSize - done);
        if (n == -EINTR) continue;
        if (n <= 0) {
            // A write that moves nothing without an error would repeat for ever:
            // it counts as a write fault.
            const int error_number = n < 0 ? static_cast<int>(-n) : EIO;
            if (done > 0) {
                const int64_t start = host_seek_relative(file, -static_cast<int64_t>(done));
                if (start >= 0) host_truncate(file, start);
            }
            return dos_error_code(error_number, FileService::write);
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace recurra
