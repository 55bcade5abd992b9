/*
 * Runs the lister on the shared twin, which is overwritten with the given host first because the
 * help terms and both outputs come out of it.
 */
#include "tests/harness/in_process.hpp"

#include "list/lister.hpp"

namespace recurra::test {

ListerRun run_lister(const MemoryHost& host, const std::vector<std::string>& args) {
    MemoryHost& twin = memory_host();
    twin = host;
    std::vector<const char*> argv = {"recurra-list"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    // Counted before the closing null goes in, so it covers the words only.
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr); // as a process's argv ends
    const int status = recurra::run_lister(argc, argv.data(), host_help_terms());
    return {twin.output, twin.errors, status};
}

} // namespace recurra::test
