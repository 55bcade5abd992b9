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

int64_t host_write(int fd, const void* buffer, size_t size) noexcept {
    test::MemoryHost& host = memory_host();
    if (const test::Fault* fault = fault_for(HostCall::write, fd)) {
        if (fault->short_by == 0 || size < 2) return -fault->error;
        size -= std::min(fault->short_by, size - 1);
    }
    const char* bytes = static_cast<const char*>(buffer);
    if (fd == 1) {
        host.output.append(bytes, size);
        return static_cast<int64_t>(size);
    }
    if (fd != kCalendarFd) return -EBADF;
    const auto at = static_cast<size_t>(host.position);
    if (host.calendar.size() < at + size) host.calendar.resize(at + size, '\0');
    host.calendar.replace(at, size, bytes, size);
    host.position += static_cast<int64_t>(size);
    return static_cast<int64_t>(size);
}

int64_t host_seek_end(int fd) noexcept {
    test::MemoryHost& host = memory_host();
    if (const test::Fault* fault = fault_for(HostCall::seek_end, fd)) return -fault->error;
    host.position = static_cast<int64_t>(host.calendar.size());
    return host.position;
}

int64_t host_seek_relative(int fd, int64_t delta) noexcept {
    test::MemoryHost& host = memory_host();
    if (const test::Fault* fault = fault_for(HostCall::seek_relative, fd)) return -fault->error;
    if (host.position + delta < 0) return -EINVAL;
    host.position += delta;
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
