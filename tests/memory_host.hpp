// A twin of the host layer that keeps the calendar file, standard input and
// standard output in memory, and fails any chosen call with a chosen DOS error.
// Tests and fuzz targets link it in place of the host's own file.
#pragma once

#include "calfile/calendar_file.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace recurra::test {

enum class HostCall : uint8_t { open, read, seek_end, append, flush, console_read, console_write };
inline constexpr size_t kHostCalls = 7;

// Makes the `nth` call (from 1) of `call` fail with `error`; with `from_then_on`
// every later such call fails too. A failed console read ends the input; a failed
// console write is lost.
struct Fault {
    HostCall call;
    int nth;
    DosErrorCode error;
    bool from_then_on = false;
};

struct MemoryHost {
    std::string calendar_name = "calendar";
    bool calendar_exists = true;
    std::string calendar; // the file's bytes
    int64_t position = 0;
    std::string input; // handed over in one read
    size_t input_at = 0;
    std::string output;
    std::string line_break = "\n";
    std::vector<Fault> faults;
    std::array<int, kHostCalls> calls{}; // per call
    std::vector<HostCall> log;           // every call, in order
    int fired = 0;                       // faults that fired
};

// The one host the host functions act on; reset it before each run.
MemoryHost& memory_host();

} // namespace recurra::test
