// A twin of the host layer that keeps the calendar file, standard input and
// standard output in memory, and fails or shortens any chosen call. Tests and
// fuzz targets link it in place of host_posix.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace recurra::test {

enum class HostCall : uint8_t { open, describe, read, write, seek_end, truncate };
inline constexpr size_t kHostCalls = 6;

// Which descriptor a call acts on: the console (standard input and output) or
// the calendar file.
enum class Target : uint8_t { console, calendar };

// Makes the `nth` call (from 1) of `call` on `target` fail with `error`, or, with
// `short_by` set, write that many bytes fewer (but at least one byte).
// With `from_then_on` every later such call fails too.
struct Fault {
    HostCall call;
    Target target;
    int nth;
    int error;
    bool from_then_on = false;
    size_t short_by = 0;
};

struct MemoryHost {
    std::string calendar_name = "calendar";
    bool calendar_exists = true;
    std::string calendar; // the file's bytes
    int64_t position = 0;
    std::string input; // handed over in one read
    size_t input_at = 0;
    std::string output;
    std::vector<Fault> faults;
    std::array<std::array<int, 2>, kHostCalls> calls{}; // per call and target
    int fired = 0;                                      // faults that fired
    bool keep_states = false;
    std::vector<std::string> states; // the calendar after each write to it, when kept
};

// The one host the host functions act on; reset it before each run.
MemoryHost& memory_host();

} // namespace recurra::test
