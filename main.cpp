/*
 * Starts the host, then runs the program on one console.
 */
#include "app/driver.hpp"
#include "host/host.hpp"

int main(int argc, char** argv) {
    if (!recurra::host_start(argc, argv)) return 1;
    recurra::Console console;
    // run_recurra finishes before flush_and_return begins.
    return recurra::flush_and_return(console, recurra::run_recurra(console, argc, argv));
}
