/*
 * Starts the host, then runs the lister; a failed start exits 1.
 */
#include "host/host.hpp"
#include "list/lister.hpp"

int main(int argc, char** argv) {
    if (!recurra::host_start(argc, argv)) return 1;
    return recurra::run_lister(argc, argv, recurra::host_help_terms());
}
