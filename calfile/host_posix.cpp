// The POSIX host: the calendar file on open/read/lseek/pwrite/ftruncate/fdatasync,
// the console on descriptors 0 and 1, and the process's start-up.
#include "calfile/host.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recurra {

namespace {

enum class FileService : uint8_t { open, read, write, move };

// Takes an errno value and the service that failed; gives its DosErrorCode.
DosErrorCode dos_error_code(int error_number, FileService service) noexcept {
    switch (error_number) {
    case ENOENT:
        return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return kPathNotFound;
    case EMFILE:
    case ENFILE:
        return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return kAccessDenied;
    case EBADF:
        return kInvalidHandle;
    case ENOMEM:
        return kInsufficientMemory;
    case EIO:
        if (service == FileService::write) return kWriteFault;
        if (service == FileService::read) return kReadFault;
        return kGeneralFailure;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return kDiskFull;
    default:
        return kGeneralFailure;
    }
}

DosErrorCode last_error(FileService service) noexcept { return dos_error_code(errno, service); }

} // namespace

bool host_start(int&, char**&) noexcept {
    // A descriptor of 0, 1 or 2 that the parent left closed would be the next one
    // opened: the calendar would take the place of the console. Each gets /dev/null.
    // One poll tells which are closed (POLLNVAL) without waiting for any.
    pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    while (::poll(standard, 3, 0) < 0) {
        if (errno != EINTR) return false;
    }
    for (const pollfd& stream : standard) {
        if ((stream.revents & POLLNVAL) == 0) continue;
        if (::open("/dev/null", O_RDWR) != stream.fd) return false;
    }
    // A write past the file-size limit must fail and be reported, not end the process.
    ::signal(SIGXFSZ, SIG_IGN);
    return true;
}

DosErrorCode host_open(const char* name, FileHandle& file) noexcept {
    // O_NONBLOCK keeps a FIFO or device from hanging the open; it changes nothing
    // for the regular files that are the only ones accepted afterwards.
    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return last_error(FileService::open);
    struct stat info {};
    DosErrorCode code = 0;
    if (::fstat(fd, &info) != 0) {
        code = last_error(FileService::open);
    } else if (!S_ISREG(info.st_mode) || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        // Devices, pipes and directories are no calendars; a file with no write bit is
        // read-only even for a process that could override it.
        code = kAccessDenied;
    }
    if (code != 0) {
        ::close(fd);
        return code;
    }
    file = fd;
    return 0;
}

DosErrorCode host_read(FileHandle file, void* buffer, uint16_t size, uint16_t& got) noexcept {
    ssize_t n = 0;
    do {
        n = ::read(static_cast<int>(file), buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        got = 0;
        return last_error(FileService::read);
    }
    got = static_cast<uint16_t>(n);
    return 0;
}

DosErrorCode host_seek_end(FileHandle file, int64_t& end) noexcept {
    const off_t offset = ::lseek(static_cast<int>(file), 0, SEEK_END);
    if (offset < 0) return last_error(FileService::move);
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

// Writes one piece of the record whose first byte goes to `at`, asking again after a
// short or interrupted write. Gives 0 or errno.
int write_piece(int fd, const unsigned char* bytes, int64_t at, Piece piece) noexcept {
    size_t done = piece.begin;
    while (done < piece.end) {
        const ssize_t n = ::pwrite(fd, bytes + done, piece.end - done,
                                   static_cast<off_t>(at + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO; // a write that moves nothing would be asked again for ever
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The signals whose default action ends the process and that a user or a parent
// sends to stop it: they must not land between the pieces of one record.
sigset_t stopping_signals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
    return set;
}

} // namespace

DosErrorCode host_append(FileHandle file, const AppointmentRecord& record, int64_t at) noexcept {
    const int fd = static_cast<int>(file);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    // A killed process may have its write stopped between two pages. So a record that
    // crosses a page boundary is written in pieces that each lie in one page: first the
    // piece that reaches the record's end, which grows the file by the whole record at
    // once (zeros below it), last the piece that holds the length byte. Until then the
    // length byte is 0, and a record whose length byte is 0 holds no appointment.
    const auto in_first_page = static_cast<size_t>(kPageSize - at % kPageSize);
    const bool crosses = in_first_page < kRecordSize;
    Piece pieces[3] = {{0, kRecordSize}, {0, 0}, {0, 0}};
    sigset_t before;
    if (crosses) {
        const size_t tail = std::max(in_first_page, kLengthByte + 1);
        pieces[0] = {tail, kRecordSize};
        pieces[1] = {0, in_first_page};
        pieces[2] = {in_first_page, tail};
        // A Ctrl-C takes effect once the record is whole, or cut off again.
        const sigset_t stopping = stopping_signals();
        ::sigprocmask(SIG_BLOCK, &stopping, &before);
    }
    int error_number = 0;
    for (const Piece& piece : pieces) {
        error_number = write_piece(fd, bytes, at, piece);
        if (error_number != 0) {
            ::ftruncate(fd, static_cast<off_t>(at)); // what of the record was written goes
            break;
        }
    }
    if (crosses) ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return error_number == 0 ? 0 : dos_error_code(error_number, FileService::write);
}

DosErrorCode host_flush(FileHandle file) noexcept {
    int result = 0;
    do {
        result = ::fdatasync(static_cast<int>(file));
    } while (result != 0 && errno == EINTR);
    // EINVAL: the file system cannot flush at all, so nothing waits to be written out.
    if (result != 0 && errno != EINVAL) return last_error(FileService::write);
    return 0;
}

void host_console_write(const char* data, size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(1, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // nobody is left to tell
        data += n;
        size -= static_cast<size_t>(n);
    }
}

size_t host_console_read(char* buffer, size_t size) noexcept {
    for (;;) {
        const ssize_t n = ::read(0, buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A non-blocking input has nothing yet: wait until it has.
            pollfd ready{0, POLLIN, 0};
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        } else if (errno == EINTR) {
            continue;
        }
        return 0; // a failed read ends the input like its end
    }
}

std::string_view host_line_break() noexcept { return "\n"; }

} // namespace recurra
