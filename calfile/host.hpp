// The program's only door to the operating system. The program links
// host_posix.cpp; tests link a twin in its place that can fail any call.
// Every call gives a count, offset or descriptor of 0 or more, or -errno.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recurra {

// Opens an existing file for reading and writing; never creates one, never
// shortens one. Gives the descriptor.
int host_open(const char* path) noexcept;

// What the opened file is: only a regular file with a write bit can be a calendar.
struct HostFileKind {
    bool regular;
    bool has_write_bit;
};
int host_describe(int fd, HostFileKind& kind) noexcept;

int host_close(int fd) noexcept;

// One read or write call: gives the bytes moved (fewer than asked is no failure).
int64_t host_read(int fd, void* buffer, size_t size) noexcept;
int64_t host_write(int fd, const void* buffer, size_t size) noexcept;
// The same at `offset`, leaving the position where it stands.
int64_t host_write_at(int fd, const void* buffer, size_t size, int64_t offset) noexcept;

// Moves the position to the end; gives the new offset, the file's length.
int64_t host_seek_end(int fd) noexcept;

// Cuts the file to `length` bytes.
int host_truncate(int fd, int64_t length) noexcept;

// A write refused by the file-size limit then fails with EFBIG instead of ending the process.
void host_ignore_file_size_signal() noexcept;

} // namespace recurra
