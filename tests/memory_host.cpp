/*
 * Serves the host functions from one shared in-memory state, so a run touches no real file or
 * stream. Apart from the start and the line break, each function first passes through the fault
 * check, which logs and counts the call even when it then fails. Only after that does it look at
 * the handle or move any bytes. Reads advance a shared file position that opening sets to 0 and
 * seeking sets to the end.
 */
#include "tests/memory_host.hpp"

#include "calfile/host.hpp"

#include <algorithm>
#include <cstring>

namespace recurra {

namespace {

using test::HostCall;
using test::memory_host;

constexpr FileHandle kCalendarHandle = 5;

// Counts the call; gives the error of the fault that fires on it, or 0.
DosErrorCode fault_for(HostCall call) {
    test::MemoryHost& host = memory_host();
    host.log.push_back(call);
    // Incremented before the comparison, so the first call is 1: a fault with `nth` 2 and
    // `from_then_on` spares call 1 and hits 2, 3 and on. The first match in the list wins.
    const int n = ++host.calls[static_cast<size_t>(call)];
    for (const test::Fault& fault : host.faults) {
        if (fault.call == call && (n == fault.nth || (fault.from_then_on && n > fault.nth))) {
            ++host.fired;
            return fault.error;
        }
    }
    return 0;
}

} // namespace

bool host_start(int&, char**&) noexcept { return true; }

DosErrorCode host_open(const char* name, FileHandle& file) noexcept {
    test::MemoryHost& host = memory_host();
    if (const DosErrorCode error = fault_for(HostCall::open)) return error;
    if (!host.calendar_exists || host.calendar_name != name) return kFileNotFound;
    host.position = 0;
    file = kCalendarHandle;
    return 0;
}

DosErrorCode host_read(FileHandle file, void* buffer, uint16_t size, uint16_t& got) noexcept {
    test::MemoryHost& host = memory_host();
    got = 0;
    if (const DosErrorCode error = fault_for(HostCall::read)) return error;
    if (file != kCalendarHandle) return kInvalidHandle;
    const auto at = static_cast<size_t>(host.position);
    // Testing the position first keeps the unsigned subtraction from wrapping. With 300 bytes held
    // and a 128-byte buffer, reads from 0 give 128, 128, 44, then 0.
    const size_t n =
        at >= host.calendar.size() ? 0 : std::min<size_t>(size, host.calendar.size() - at);
    std::memcpy(buffer, host.calendar.data() + at, n);
    host.position += static_cast<int64_t>(n);
    got = static_cast<uint16_t>(n);
    return 0;
}

DosErrorCode host_seek_end(FileHandle file, int64_t& end) noexcept {
    test::MemoryHost& host = memory_host();
    if (const DosErrorCode error = fault_for(HostCall::seek_end)) return error;
    if (file != kCalendarHandle) return kInvalidHandle;
    host.position = static_cast<int64_t>(host.calendar.size());
    end = host.position;
    return 0;
}

DosErrorCode host_append(FileHandle file, const AppointmentRecord& record, int64_t at) noexcept {
    test::MemoryHost& host = memory_host();
    if (const DosErrorCode error = fault_for(HostCall::append)) return error;
    if (file != kCalendarHandle) return kInvalidHandle;
    const auto offset = static_cast<size_t>(at);
    // Growing first, with zero bytes, lets the replacement overwrite exactly one record without
    // changing the length. The read position stays where it was.
    if (host.calendar.size() < offset + kRecordSize) host.calendar.resize(offset + kRecordSize);
    host.calendar.replace(offset, kRecordSize, reinterpret_cast<const char*>(&record), kRecordSize);
    return 0;
}

DosErrorCode host_flush(FileHandle file) noexcept {
    if (const DosErrorCode error = fault_for(HostCall::flush)) return error;
    return file == kCalendarHandle ? 0 : kInvalidHandle;
}

void host_console_write(const char* data, size_t size) noexcept {
    if (fault_for(HostCall::console_write) != 0) return;
    memory_host().output.append(data, size);
}

size_t host_console_read(char* buffer, size_t size) noexcept {
    test::MemoryHost& host = memory_host();
    if (fault_for(HostCall::console_read) != 0) return 0;
    // A short buffer takes the input in pieces, and 0 marks its end. `input_at` must never pass
    // the input's size, so reset both together.
    const size_t n = std::min(size, host.input.size() - host.input_at);
    std::memcpy(buffer, host.input.data() + host.input_at, n);
    host.input_at += n;
    return n;
}

// The view points into the host's own string, so changing `line_break` can invalidate it.
std::string_view host_line_break() noexcept { return memory_host().line_break; }

namespace test {
MemoryHost& memory_host() {
    static MemoryHost host;
    return host;
}
} // namespace test

} // namespace recurra
