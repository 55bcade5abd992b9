// A twin of the host that keeps the calendar file, standard input and standard output
// in memory. It implements the byte-level calls of host/host.hpp and can fail any of
// them, tear a write after any byte, split reads, ignore a cut (as DOSBox's FAT image
// driver does), lose writes at the flush (as DOSBox's folders on a full disk do) and be
// killed or stopped part way; it takes the description of either kind of host:
// one whose writes are untorn only within a span (Linux's 4096-byte pages, with the
// stops held), or one that never tears a write. Tests and fuzz targets link it in
// place of the host's own file.
#pragma once

#include "host/host.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace recurra::test {

enum class HostCall : uint8_t {
    open,
    read,
    file_length,
    write,
    cut,
    flush,
    console_read,
    console_write,
    error_write,
    count // not a call: the number of them
};
inline constexpr size_t kHostCalls = static_cast<size_t>(HostCall::count);

// What a fault does to its call.
enum class FaultKind : uint8_t {
    fail, // the call fails with `error`; a write first lands its first `landed` bytes
    kill, // the process is killed in the call (a write's first `landed` bytes may land,
          // as far as the host's span lets a write be torn): nothing changes the file after
    stop, // a Ctrl-C arrives as the call ends: at once, or once the stops are released;
          // it may come with a failure of the same call
};

// Makes the `nth` call (from 1) of `call` fail with `error`; with `from_then_on` every
// later such call fails too. A failed console read ends the input; a failed write of a
// standard stream is lost, and reported. The failure's HostError is `error` itself.
struct Fault {
    HostCall call;
    int nth;
    DosErrorCode error = 0;
    bool from_then_on = false;
    uint16_t landed = 0;
    FaultKind kind = FaultKind::fail;
};

// One host_write as the twin saw it.
struct Write {
    int64_t at;
    uint16_t size;
    bool stops_held;
};

struct MemoryHost {
    std::string calendar; // the file's bytes
    int64_t position = 0;
    uint16_t read_most = 0;  // a read gives at most this many bytes; 0: as many as asked
    int64_t shrinks_to = -1; // after the first read the file is cut to this length (a
                             // file cut while the lister reads it); -1: it is not
    int64_t span = 4096;     // host_untorn_span
    bool cut_ignored = false;
    int64_t flush_leaves = -1; // storage that took writes it could not keep: the flush
                               // leaves the file this long (longer: 'x' bytes past it)
    std::string input;         // handed over in one read
    size_t input_at = 0;
    std::string output;
    std::string errors;     // standard error
    bool is_folder = false; // the calendar's name names a folder: opening it to read is
                            // refused as the POSIX host refuses one
    int64_t modified = 0;   // the file's modification time, seconds since 1970 (UTC)

    // Memory: host_block gives `blocks_given_most` blocks, then none (-1: any); the bytes of
    // the blocks held now, and the most held at once.
    int blocks_given_most = -1;
    int blocks_given = 0;
    int64_t block_bytes = 0;
    int64_t block_peak = 0;

    std::string line_break = "\n";
    HelpTerms help{false, "man recurra", "man recurra-list"};
    std::vector<Fault> faults;
    std::array<int, kHostCalls> calls{}; // per call
    std::vector<HostCall> log;           // every call, in order
    std::vector<Write> writes;           // every write of the calendar, in order
    int fired = 0;                       // faults that fired
    bool stopped = false;                // a stop fault fired
    bool stops_held = false;
    bool stop_pending = false;  // a Ctrl-C waits for the stops' release
    int releases = 0;           // host_release_stops calls so far
    int stop_after_release = 0; // a Ctrl-C comes just after this release (from 1), the
                                // stops free; 0: none
    bool dead = false;          // killed or stopped: the file changes no more
    HostError last_error = 0;   // the HostError of the last failure: the DosErrorCode given
};

// The one host the host functions act on; reset it before each run.
MemoryHost& memory_host();

// The two kinds of host that the writer must keep whole records on: writes untorn only
// within a page of 4096 bytes (Linux), or never torn (Windows, DOS).
MemoryHost paged_host();
MemoryHost untearing_host();

} // namespace recurra::test
