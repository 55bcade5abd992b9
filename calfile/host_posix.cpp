#include "calfile/host.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recurra {

namespace {
int64_t or_errno(int64_t result) noexcept { return result < 0 ? -errno : result; }
} // namespace

int host_open(const char* path) noexcept {
    // O_NONBLOCK keeps a FIFO or device from hanging the open; it changes nothing
    // for the regular files that are the only ones accepted afterwards.
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

int host_describe(int fd, HostFileKind& kind) noexcept {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return -errno;
    kind.regular = S_ISREG(info.st_mode);
    kind.has_write_bit = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return 0;
}

int host_close(int fd) noexcept { return ::close(fd) != 0 ? -errno : 0; }

int64_t host_read(int fd, void* buffer, size_t size) noexcept {
    return or_errno(::read(fd, buffer, size));
}

int64_t host_write(int fd, const void* buffer, size_t size) noexcept {
    return or_errno(::write(fd, buffer, size));
}

int64_t host_write_at(int fd, const void* buffer, size_t size, int64_t offset) noexcept {
    return or_errno(::pwrite(fd, buffer, size, static_cast<off_t>(offset)));
}

int64_t host_seek_end(int fd) noexcept { return or_errno(::lseek(fd, 0, SEEK_END)); }

int host_truncate(int fd, int64_t length) noexcept {
    return ::ftruncate(fd, static_cast<off_t>(length)) != 0 ? -errno : 0;
}

void host_ignore_file_size_signal() noexcept { ::signal(SIGXFSZ, SIG_IGN); }

} // namespace recurra
