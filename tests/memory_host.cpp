#include "tests/memory_host.hpp"

#include "calfile/host.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace recurra {

namespace {

using test::HostCall;
using test::memory_host;
using test::Target;

constexpr int kCalendarFd = 3;

Target target_of(int fd) { return fd == kCalendarFd ? Target::calendar : Target::console; }

// Counts the call; gives the fault that fires on it, if any.
const test::Fault* fault_for(HostCall call, int fd) {
    test::MemoryHost& host = memory_host();
    const Target target = target_of(fd);
    const int n = ++host.calls[static_cast<size_t>(call)][static_cast<size_t>(target)];
    for (const test::Fault& fault : host.faults) {
        if (fault.call == call && fault.target == target &&
            (n == fault.nth || (fault.from_then_on && n > fault.nth))) {
            ++host.fired;
            return &fault;
        }
    }
    return nullptr;
}

} // namespace

int host_open(const char* path) noexcept {
    test::MemoryHost& host = memory_host();
    if (const test::Fault* fault = fault_for(HostCall::open, kCalendarFd)) return -fault->error;
    if (!host.calendar_exists || host.calendar_name != path) return -ENOENT;
    host.position = 0;
    return kCalendarFd;
}

int host_describe(int fd, HostFileKind& kind) noexcept {
    if (const test::Fault* fault = fault_for(HostCall::describe, fd)) return -fault->error;
    kind = {true, true};
    return 0;
}

int host_close(int) noexcept { return 0; }

int64_t host_read(int fd, void* buffer, size_t size) noexcept {
    test::MemoryHost& host = memory_host();
    if (const test::Fault* fault = fault_for(HostCall::read, fd)) return -fault->error;
    if (fd == 0) {
        const size_t n = std::min(size, host.input.size() - host.input_at);
        std::memcpy(buffer, host.input.data() + host.input_at, n);
        host.input_at += n;
        return static_cast<int64_t>(n);
    }
    if (fd != kCalendarFd) return -EBADF;
    const auto at = static_cast<size_t>(host.position);
    const size_t n = at >= host.calendar.size() ? 0 : std::min(size, host.calendar.size() - at);
    std::memcpy(buffer, host.calendar.data() + at, n);
    host.position += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
}

namespace {

// Gives how many of `size` bytes a write moves, or a negative error, by the faults.
int64_t allowed(int fd, size_t size) {
    if (const test::Fault* fault = fault_for(HostCall::write, fd)) {
        if (fault->short_by == 0) return -fault->error;
        // At least one byte is written, as a write that moves nothing is no short write.
        return static_cast<int64_t>(size - std::min(fault->short_by, size - 1));
    }
    return static_cast<int64_t>(size);
}

void put_calendar(const char* bytes, size_t size, size_t at) {
    test::MemoryHost& host = memory_host();
    if (host.calendar.size() < at + size) host.calendar.resize(at + size, '\0');
    host.calendar.replace(at, size, bytes, size);
    if (host.keep_states) host.states.push_back(host.calendar);
}

} // namespace

int64_t host_write(int fd, const void* buffer, size_t size) noexcept {
    test::MemoryHost& host = memory_host();
    const int64_t n = allowed(fd, size);
    if (n < 0) return n;
    if (fd == 1) {
        host.output.append(static_cast<const char*>(buffer), static_cast<size_t>(n));
    } else if (fd == kCalendarFd) {
        put_calendar(static_cast<const char*>(buffer), static_cast<size_t>(n),
                     static_cast<size_t>(host.position));
        host.position += n;
    } else {
        return -EBADF;
    }
    return n;
}

int64_t host_write_at(int fd, const void* buffer, size_t size, int64_t offset) noexcept {
    if (fd != kCalendarFd) return -ESPIPE;
    const int64_t n = allowed(fd, size);
    if (n < 0) return n;
    put_calendar(static_cast<const char*>(buffer), static_cast<size_t>(n),
                 static_cast<size_t>(offset));
    return n;
}

int64_t host_seek_end(int fd) noexcept {
    test::MemoryHost& host = memory_host();
    if (const test::Fault* fault = fault_for(HostCall::seek_end, fd)) return -fault->error;
    host.position = static_cast<int64_t>(host.calendar.size());
    return host.position;
}

int host_truncate(int fd, int64_t length) noexcept {
    test::MemoryHost& host = memory_host();
    if (const test::Fault* fault = fault_for(HostCall::truncate, fd)) return -fault->error;
    host.calendar.resize(static_cast<size_t>(length), '\0');
    return 0;
}

void host_ignore_file_size_signal() noexcept {}

namespace test {
MemoryHost& memory_host() {
    static MemoryHost host;
    return host;
}
} // namespace test

} // namespace recurra
