/*
 * Implements the host's byte-level calls on one shared in-memory object, so that failures, kills
 * and stops come from a list set before the run. A call that can be made to fail goes through
 * fault_for, all but host_write by way of plain_call; that logs and counts the call and picks the
 * faults due at that count. A kill or an unheld Ctrl-C does not unwind the caller: it sets `dead`,
 * the calls keep returning, and no later write, cut or flush changes the calendar. Counters and
 * flags pile up in the object, so it must be assigned afresh before each run.
 */
#include "tests/harness/memory_host.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace recurra {

namespace {

using test::FaultKind;
using test::HostCall;
using test::memory_host;

constexpr FileHandle kCalendarHandle = 5;
constexpr std::string_view kCalendarName = "calendar";

// The process ends: nothing it does afterwards reaches the file.
void die(test::MemoryHost& host) { host.dead = true; }

// Counts the call; gives the failure or kill that fires on it, or none, and in `stop`
// the Ctrl-C that comes with it, or none.
const test::Fault* fault_for(HostCall call, const test::Fault*& stop) {
    test::MemoryHost& host = memory_host();
    host.log.push_back(call);
    const int n = ++host.calls[static_cast<size_t>(call)];
    const test::Fault* fired = nullptr;
    stop = nullptr;
    for (const test::Fault& fault : host.faults) {
        // With `nth` 3 a fault fires on the third call alone; with `from_then_on` it fires on the
        // fourth and later ones too.
        if (fault.call != call || (n != fault.nth && !(fault.from_then_on && n > fault.nth)))
            continue;
        // A stop has a slot of its own, so it can come with a failure of the same call. Within a
        // slot the first fault in the list wins; a later one is passed over and not counted as
        // fired.
        const test::Fault*& slot = fault.kind == FaultKind::stop ? stop : fired;
        if (slot != nullptr) continue;
        slot = &fault;
        ++host.fired;
    }
    if (stop != nullptr) host.stopped = true;
    return fired;
}

// Keeps `error` as the last failure, where it is one; gives it.
DosErrorCode failing(DosErrorCode error) {
    if (error != 0) memory_host().last_error = error;
    return error;
}

// Counts the call; gives the error of a failure that fires on it, or 0. A kill fires
// before the call, a stop after it.
DosErrorCode error_for(HostCall call, const test::Fault*& stop) {
    test::MemoryHost& host = memory_host();
    const test::Fault* fault = fault_for(call, stop);
    if (fault == nullptr) return 0;
    // A killed call still gives 0: the caller runs on, and `dead` alone keeps its work out of the
    // file.
    if (fault->kind == FaultKind::kill) die(host);
    return failing(fault->kind == FaultKind::fail ? fault->error : 0);
}

// A Ctrl-C at the end of a call: it ends the process, unless the stops are held.
void stop_after(const test::Fault* stop) {
    test::MemoryHost& host = memory_host();
    if (stop == nullptr) return;
    if (host.stops_held) {
        host.stop_pending = true;
    } else {
        die(host);
    }
}

DosErrorCode plain_call(HostCall call) {
    const test::Fault* stop = nullptr;
    const DosErrorCode error = error_for(call, stop);
    stop_after(stop);
    return error;
}

// Lays `size` bytes at `at` into the file, which grows to hold them.
void land(test::MemoryHost& host, const unsigned char* bytes, size_t size, int64_t at) {
    if (host.dead || size == 0) return;
    const auto offset = static_cast<size_t>(at);
    // Growing fills the gap with zeros: 10 bytes laid at 200 into a file of 100 leave bytes 100 to
    // 199 zero.
    if (host.calendar.size() < offset + size) host.calendar.resize(offset + size);
    host.calendar.replace(offset, size, reinterpret_cast<const char*>(bytes), size);
}

} // namespace

bool host_start(int&, char**&) noexcept { return true; }

HelpTerms host_help_terms() noexcept { return memory_host().help; }

HostError host_last_error() noexcept { return memory_host().last_error; }

// The twin's own words: the DOS error number that it gave.
size_t host_error_words(HostError error, char* out, size_t room) noexcept {
    std::string words =
        error == kIsFolder ? std::string("Is a directory") : "twin error " + std::to_string(error);
    // Cut to the caller's room and given no closing null, so the returned size alone marks the
    // end.
    words.resize(std::min(words.size(), room));
    std::memcpy(out, words.data(), words.size());
    return words.size();
}

DosErrorCode host_open(const char* name, FileHandle& file) noexcept {
    test::MemoryHost& host = memory_host();
    if (const DosErrorCode error = plain_call(HostCall::open)) return error;
    if (name != kCalendarName) return failing(kFileNotFound);
    host.position = 0;
    file = kCalendarHandle;
    return 0;
}

// The lister's read-only open: the same file, and the same call to fail.
DosErrorCode host_open_to_read(const char* name, FileHandle& file) noexcept {
    // Opened into a local, so that refusing a folder leaves the caller's `file` untouched.
    FileHandle opened = -1;
    if (const DosErrorCode error = host_open(name, opened)) return error;
    if (memory_host().is_folder) {
        // The code returned is the general one; the finer reason stays here, where host_last_error
        // finds it and host_error_words turns it into words.
        memory_host().last_error = kIsFolder;
        return kAccessDenied;
    }
    file = opened;
    return 0;
}

// Counts as a file_length call, as host_file_length does, so a fault's `nth` runs over both.
// Unlike that one it leaves the position where it was.
DosErrorCode host_file_facts(FileHandle file, int64_t& length, int64_t& modified) noexcept {
    test::MemoryHost& host = memory_host();
    if (const DosErrorCode error = plain_call(HostCall::file_length)) return error;
    if (file != kCalendarHandle) return kInvalidHandle;
    length = static_cast<int64_t>(host.calendar.size());
    modified = host.modified;
    return 0;
}

DosErrorCode host_read(FileHandle file, void* buffer, uint16_t size, uint16_t& got) noexcept {
    test::MemoryHost& host = memory_host();
    got = 0;
    if (const DosErrorCode error = plain_call(HostCall::read)) return error;
    if (file != kCalendarHandle) return kInvalidHandle;
    const auto at = static_cast<size_t>(host.position);
    // At or past the end a read gives 0 bytes and succeeds. With 300 bytes in the file and the
    // position at 256, a request for 128 gives 44.
    size_t n = at >= host.calendar.size() ? 0 : std::min<size_t>(size, host.calendar.size() - at);
    if (host.read_most != 0) n = std::min<size_t>(n, host.read_most);
    std::memcpy(buffer, host.calendar.data() + at, n);
    host.position += static_cast<int64_t>(n);
    got = static_cast<uint16_t>(n);
    // Comes after the copy, so the first read still sees the longer file and only later calls meet
    // the cut.
    if (host.shrinks_to >= 0 && host.calendar.size() > static_cast<size_t>(host.shrinks_to))
        host.calendar.resize(static_cast<size_t>(host.shrinks_to));
    return 0;
}

DosErrorCode host_file_length(FileHandle file, int64_t& length) noexcept {
    test::MemoryHost& host = memory_host();
    if (const DosErrorCode error = plain_call(HostCall::file_length)) return error;
    if (file != kCalendarHandle) return kInvalidHandle;
    // Asking for the length moves the position to the end, so a host_read straight after it gives
    // nothing.
    host.position = static_cast<int64_t>(host.calendar.size());
    length = host.position;
    return 0;
}

DosErrorCode host_write(FileHandle file, const void* bytes, uint16_t size, int64_t at) noexcept {
    test::MemoryHost& host = memory_host();
    const auto* data = static_cast<const unsigned char*>(bytes);
    // Noted before any fault or refusal, so `writes` holds attempts too, each with whether the
    // stops were held at that moment.
    host.writes.push_back({at, size, host.stops_held});
    const test::Fault* stop = nullptr;
    const test::Fault* fault = fault_for(HostCall::write, stop);
    if (file != kCalendarHandle) return kInvalidHandle;
    // Only a host with a span may be asked to write past the end (zeros below).
    if (host.span == 0 && at > static_cast<int64_t>(host.calendar.size())) return kGeneralFailure;
    if (fault != nullptr) {
        size_t landed = std::min<size_t>(fault->landed, size);
        if (fault->kind == FaultKind::kill) {
            // A kill tears a write only where it crosses the end of a span.
            const bool in_one_span =
                host.span == 0 || at / host.span == (at + size - 1) / host.span;
            // With a span of 4096, 10 bytes at 4090 touch spans 0 and 1 and may land in part; 10
            // bytes at 100 lie in span 0, so they land whole or not at all.
            if (in_one_span && landed < size) landed = 0;
            land(host, data, landed, at);
            die(host);
            return 0;
        }
        // A failing write, unlike a kill, lands its part whatever the span, and the position moves
        // past just those bytes.
        land(host, data, landed, at);
        host.position = at + static_cast<int64_t>(landed);
        stop_after(stop);
        return fault->error;
    }
    land(host, data, size, at);
    host.position = at + size;
    stop_after(stop);
    return 0;
}

DosErrorCode host_cut(FileHandle file, int64_t length) noexcept {
    test::MemoryHost& host = memory_host();
    if (const DosErrorCode error = plain_call(HostCall::cut)) return error;
    if (file != kCalendarHandle) return kInvalidHandle;
    // Only ever shortens. An ignored cut still gives 0, so the caller can learn of it only by
    // asking for the length.
    if (!host.cut_ignored && !host.dead && length < static_cast<int64_t>(host.calendar.size()))
        host.calendar.resize(static_cast<size_t>(length));
    return 0;
}

DosErrorCode host_flush(FileHandle file) noexcept {
    test::MemoryHost& host = memory_host();
    // Done before the faults are looked up, so the loss happens whether the flush then reports
    // success or failure.
    if (host.flush_leaves >= 0 && !host.dead)
        host.calendar.resize(static_cast<size_t>(host.flush_leaves), 'x');
    if (const DosErrorCode error = plain_call(HostCall::flush)) return error;
    return file == kCalendarHandle ? 0 : kInvalidHandle;
}

int64_t host_untorn_span() noexcept { return memory_host().span; }

void host_hold_stops() noexcept { memory_host().stops_held = true; }

void host_release_stops() noexcept {
    test::MemoryHost& host = memory_host();
    host.stops_held = false;
    if (host.stop_pending) die(host);
    // `releases` is at least 1 here, so a `stop_after_release` of 0 never matches.
    if (++host.releases == host.stop_after_release) {
        host.stopped = true;
        die(host);
    }
}

// Ends the process if a Ctrl-C came while the stops were held, but leaves `stops_held` set, so
// later ones go on waiting.
void host_keep_stops() noexcept {
    test::MemoryHost& host = memory_host();
    if (host.stop_pending) die(host);
}

DosErrorCode host_stream_write(Stream stream, const char* data, size_t size) noexcept {
    test::MemoryHost& host = memory_host();
    const bool output = stream == Stream::output;
    if (const DosErrorCode error =
            plain_call(output ? HostCall::console_write : HostCall::error_write))
        return error;
    if (!host.dead) (output ? host.output : host.errors).append(data, size);
    return 0;
}

void* host_block(size_t size) noexcept {
    test::MemoryHost& host = memory_host();
    // The limit is on blocks given over the whole run: releasing one lowers `block_bytes` but
    // earns no new block.
    if (host.blocks_given_most >= 0 && host.blocks_given >= host.blocks_given_most) return nullptr;
    void* block = std::malloc(size);
    if (block == nullptr) return nullptr;
    ++host.blocks_given;
    host.block_bytes += static_cast<int64_t>(size);
    host.block_peak = std::max(host.block_peak, host.block_bytes);
    return block;
}

void host_release_block(void* block, size_t size) noexcept {
    if (block == nullptr) return;
    memory_host().block_bytes -= static_cast<int64_t>(size);
    std::free(block);
}

size_t host_console_read(char* buffer, size_t size) noexcept {
    test::MemoryHost& host = memory_host();
    if (plain_call(HostCall::console_read) != 0) return 0;
    // Gives what is left, up to the buffer's size; 0 means the end of the input, which is also
    // what a failed read looks like.
    const size_t n = std::min(size, host.input.size() - host.input_at);
    std::memcpy(buffer, host.input.data() + host.input_at, n);
    host.input_at += n;
    return n;
}

std::string_view host_line_break() noexcept { return memory_host().line_break; }

namespace test {

// Built on first use and shared by the whole process, so two runs cannot use it side by side.
MemoryHost& memory_host() {
    static MemoryHost host;
    return host;
}

MemoryHost paged_host() { return MemoryHost{}; }

MemoryHost untearing_host() {
    MemoryHost host;
    host.span = 0;
    return host;
}

} // namespace test

} // namespace recurra
