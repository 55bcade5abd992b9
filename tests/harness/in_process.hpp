// recurra-list run in this process on the in-memory twin of the host, as the tests and
// the fuzz target run it: the twin as the run finds it, the words of its command line,
// and what it wrote to each standard stream.
#pragma once

#include "tests/harness/memory_host.hpp"

#include <string>
#include <vector>

namespace recurra::test {

struct ListerRun {
    std::string out; // standard output
    std::string err; // standard error
    int status;
};

// Makes the twin `host` and runs the lister with the command line "recurra-list" and
// `args`; the twin stays as the run left it.
ListerRun run_lister(const MemoryHost& host, const std::vector<std::string>& args);

} // namespace recurra::test
