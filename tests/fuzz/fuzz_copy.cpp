// The whole run, search and copy, over an arbitrary calendar file, arbitrary
// replies and an injected fault, on the in-memory host. Input: one byte choosing
// the fault (its low bits) and the host (its high bits: a never-tearing host, a cut
// that is ignored, reads split short), one the fault's call number, two (little-
// endian) the calendar's length, then the calendar's bytes, then the replies.
#include "app/driver.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "tests/harness/oracle.hpp"
#include "tests/harness/texts.hpp"
#include "tests/harness/memory_host.hpp"

#include <cstdlib>
#include <string>

using namespace recurra;
using test::Fault;
using test::HostCall;

namespace {

// The fault of kind `kind % 8` on the call that `at` numbers: the `at + 1`th call, or
// for a torn write the `at % 8 + 1`th, which lands `at / 8` bytes first.
std::vector<Fault> faults_for(uint8_t kind, uint8_t at) {
    const int nth = 1 + at;
    const int torn_nth = 1 + at % 8;
    const auto landed = static_cast<uint16_t>(at / 8);
    switch (kind % 8) {
    case 1:
        return {{HostCall::read, nth, kReadFault}};
    case 2:
        return {{HostCall::write, nth, kDiskFull, true}};
    case 3:
        return {{HostCall::flush, 1, kWriteFault}};
    case 4:
        return {{HostCall::file_length, 1, kGeneralFailure}};
    case 5:
        return {{HostCall::write, nth, kWriteFault}, {HostCall::flush, 1, kWriteFault}};
    case 6:
        return {{HostCall::write, torn_nth, kDiskFull, false, landed}};
    case 7:
        return {{HostCall::write, torn_nth, kDiskFull, false, landed},
                {HostCall::cut, 1, kGeneralFailure}};
    default:
        return {};
    }
}

// The count of the summary "N Appointments created, ending with M/D/Y" that ends
// the output, if it ends with one; it follows a line break or the confirmation prompt.
bool summary_count(const std::string& output, long& count) {
    const size_t at = output.rfind(test::kSummaryWords);
    if (at == std::string::npos || output.back() != '\n' ||
        output.find('\n', at) != output.size() - 1) {
        return false;
    }
    size_t start = at;
    while (start > 0 && output[start - 1] >= '0' && output[start - 1] <= '9') --start;
    if (start > 0 && output[start - 1] == '-') --start;
    count = std::strtol(output.c_str() + start, nullptr, 10);
    return start < at;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t length = std::min<size_t>(data[2] + size_t{256} * data[3], size - 4);
    test::MemoryHost& host = test::memory_host();
    host = (data[0] & 0x08) != 0 ? test::untearing_host() : test::paged_host();
    host.cut_ignored = (data[0] & 0x10) != 0;
    host.read_most = (data[0] & 0x20) != 0 ? static_cast<uint16_t>(1 + data[1] % 30) : 0;
    host.calendar = bytes.substr(4, length);
    host.input = bytes.substr(4 + length);
    host.faults = faults_for(data[0], data[1]);
    const std::string old = host.calendar;

    Console console;
    const char* const argv[] = {"recurra", "calendar"};
    const int status = flush_and_return(console, run_recurra(console, 2, argv));

    FUZZ_CHECK(status == 0 || status == 1);
    // The old bytes stay, then whole copies; where a cut did not take, one last part may
    // stay, which holds no appointment.
    const test::Shape shape = shape_of(host.calendar, old, test::Rest::part);
    FUZZ_CHECK(shape.fault.empty());
    if (shape.rest != 0) {
        const bool cut_failed =
            data[0] % 8 == 7 && host.calls[static_cast<size_t>(HostCall::cut)] > 0;
        FUZZ_CHECK(host.cut_ignored || cut_failed);
    }
    const long records = shape.copies;

    long count = 0;
    const bool summary = summary_count(host.output, count);
    const bool write_failed = host.output.find(test::kWriteErrorStart) != std::string::npos;
    if (status == 0) {
        FUZZ_CHECK(summary && !write_failed);
        FUZZ_CHECK(records == (count > 0 ? count : 0));
    } else if (write_failed) {
        FUZZ_CHECK(summary && records == count); // what is reported is what is there
    } else {
        FUZZ_CHECK(records == 0);
    }
    // The stops are held from the flush to the end of the run, and never left held by a
    // run that ends before its summary.
    FUZZ_CHECK(summary || !host.stops_held);
    return 0;
}
