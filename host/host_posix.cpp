// The POSIX host: the calendar file on open/read/lseek/pwrite/ftruncate/fdatasync,
// the console on descriptors 0 and 1, the stops on a signal handler, and the process's
// start-up. errno becomes a DosErrorCode in one place, dos_error_code, and is kept as
// the HostError of the last failure.
#include "host/host.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recurra {

namespace {

enum class FileService : uint8_t { open, read, write, move };

// The service that failed matters only to EIO, which DOS tells apart as a read fault
// and a write fault.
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

// The errno of the last failed call, or a refusal of the host's own.
HostError last_failure = 0;

// Keeps `error` as the last failure; gives its DosErrorCode.
DosErrorCode failed_with(int error, FileService service) noexcept {
    last_failure = error;
    return dos_error_code(error, service);
}

DosErrorCode last_error(FileService service) noexcept { return failed_with(errno, service); }

// The standard streams that the parent left closed: /dev/null holds their places, but
// the program's writes to them fail as writes to a closed stream do.
bool closed_at_start[3] = {false, false, false};

// Whatever a user or a parent sends to stop the process, whose default action ends it.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Set while the writer holds the stops; a stop that comes meanwhile waits in `pending`.
volatile std::sig_atomic_t stops_held = 0;
volatile std::sig_atomic_t pending_stop = 0;

// Ends the process by `signal`, with the status a shell expects of it: the default
// action back in place, and the signal raised again.
void end_by(int signal) noexcept {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    ::raise(signal); // blocked inside the handler: it ends the process as the handler returns
}

// The handler of kStopSignals: ends the process at once, or, while the stops are
// held, marks the signal for host_release_stops.
extern "C" void on_stop(int signal) {
    if (stops_held != 0) {
        pending_stop = signal;
        return;
    }
    end_by(signal);
}

// Installs on_stop for each stop signal that the parent left to its default action (one
// it ignored stays ignored); the mask, and whatever the parent blocked, is left as it is.
bool install_stop_handler() noexcept {
    struct sigaction handler {};
    handler.sa_handler = on_stop;
    sigemptyset(&handler.sa_mask);
    for (const int signal : kStopSignals) sigaddset(&handler.sa_mask, signal);
    for (const int signal : kStopSignals) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) != 0) return false;
        if (before.sa_handler == SIG_IGN) continue;
        if (::sigaction(signal, &handler, nullptr) != 0) return false;
    }
    return true;
}

} // namespace

HelpTerms host_help_terms() noexcept { return {false, "man recurra", "man recurra-list"}; }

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
        closed_at_start[stream.fd] = true;
    }
    // A write past the file-size limit must fail and be reported, not end the process.
    ::signal(SIGXFSZ, SIG_IGN);
    return install_stop_handler();
}

namespace {

// Opens the existing file `name` with `flags` into `file`; refuses (5) what is no
// regular file (a folder as EISDIR), and with `writable` also a file that has no write
// bit at all, which is read-only even for a process that could override it.
DosErrorCode open_disk_file(const char* name, int flags, bool writable, FileHandle& file) noexcept {
    // O_NONBLOCK keeps a FIFO or device from hanging the open; it changes nothing
    // for the regular files that are the only ones accepted afterwards.
    const int fd = ::open(name, flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return last_error(FileService::open);
    struct stat info {};
    DosErrorCode code = 0;
    if (::fstat(fd, &info) != 0) {
        code = last_error(FileService::open);
    } else if (S_ISDIR(info.st_mode)) {
        code = failed_with(EISDIR, FileService::open);
    } else if (!S_ISREG(info.st_mode)) {
        last_failure = kNotRegularFile;
        code = kAccessDenied;
    } else if (writable && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        code = failed_with(EACCES, FileService::open);
    }
    if (code != 0) {
        ::close(fd);
        return code;
    }
    file = fd;
    return 0;
}

} // namespace

DosErrorCode host_open(const char* name, FileHandle& file) noexcept {
    return open_disk_file(name, O_RDWR, true, file);
}

// O_RDONLY: a file without a write bit lists as well as any.
DosErrorCode host_open_to_read(const char* name, FileHandle& file) noexcept {
    return open_disk_file(name, O_RDONLY, false, file);
}

DosErrorCode host_file_facts(FileHandle file, int64_t& length, int64_t& modified) noexcept {
    struct stat info {};
    if (::fstat(static_cast<int>(file), &info) != 0) return last_error(FileService::move);
    length = info.st_size;
    modified = info.st_mtim.tv_sec;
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

DosErrorCode host_file_length(FileHandle file, int64_t& length) noexcept {
    const off_t offset = ::lseek(static_cast<int>(file), 0, SEEK_END);
    if (offset < 0) return last_error(FileService::move);
    length = offset;
    return 0;
}

// pwrite at the offset, asked again for the rest after a short or interrupted write.
DosErrorCode host_write(FileHandle file, const void* bytes, uint16_t size, int64_t at) noexcept {
    const auto* data = static_cast<const unsigned char*>(bytes);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(static_cast<int>(file), data + done, size - done,
                                   static_cast<off_t>(at + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error(FileService::write);
        if (n == 0) { // a write that moves nothing would be asked again for ever
            failed_with(EIO, FileService::write);
            return kWriteFault;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

DosErrorCode host_cut(FileHandle file, int64_t length) noexcept {
    int result = 0;
    do {
        result = ::ftruncate(static_cast<int>(file), static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : last_error(FileService::write);
}

// A page of the page cache holds 4096 bytes, or a multiple of that, on every Linux
// host; a kill can stop a write between two pages.
int64_t host_untorn_span() noexcept { return 4096; }

// Plain stores: no system call. A stop marked pending meanwhile ends the process here.
void host_hold_stops() noexcept { stops_held = 1; }

void host_release_stops() noexcept {
    stops_held = 0;
    if (pending_stop != 0) end_by(pending_stop);
}

void host_keep_stops() noexcept {
    if (pending_stop != 0) end_by(pending_stop);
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

DosErrorCode host_stream_write(Stream stream, const char* data, size_t size) noexcept {
    const int fd = stream == Stream::output ? 1 : 2;
    if (closed_at_start[fd]) return failed_with(EBADF, FileService::write);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking stream that is full: wait until it takes more.
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        }
        if (n < 0) return last_error(FileService::write);
        if (n == 0) return failed_with(EIO, FileService::write);
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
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

namespace {

// A transparent huge page of x86-64 Linux; a block of this size or more is mapped on
// its own, aligned to it, so that the kernel can back it with huge pages.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPage = 4096;

} // namespace

void* host_block(size_t size) noexcept {
    if (size < kHugePage) return std::malloc(size);
    const size_t length = (size + kPage - 1) / kPage * kPage;
    void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    // The aligned part is kept, the rest around it given back.
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(mapped, aligned - start);
    const uintptr_t end = start + length + kHugePage;
    if (end > aligned + length)
        ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
    void* block = reinterpret_cast<void*>(aligned);
    ::madvise(block, length, MADV_HUGEPAGE); // only advice: a kernel without them maps pages
    return block;
}

void host_release_block(void* block, size_t size) noexcept {
    if (size < kHugePage) {
        std::free(block);
    } else if (block != nullptr) {
        ::munmap(block, (size + kPage - 1) / kPage * kPage);
    }
}

std::string_view host_line_break() noexcept { return "\n"; }

HostError host_last_error() noexcept { return last_failure; }

size_t host_error_words(HostError error, char* out, size_t room) noexcept {
    const char* words = error == kNotRegularFile ? "Not a regular file"
                        : error == kIsFolder     ? "Is a directory"
                                                 : ::strerror(error);
    size_t n = 0;
    for (; n < room && words[n] != '\0'; ++n) out[n] = words[n];
    return n;
}

} // namespace recurra
