#include "host/host.hpp"
#include "list/lister.hpp"

int main(int argc, char** argv) {
    // The lister's messages show names in UTF-8 on every host.
    if (!recurra::host_start(argc, argv, recurra::Words::utf8)) return 1;
    return recurra::run_lister(argc, argv);
}
