#include "app/driver.hpp"
#include "calfile/host.hpp"

int main(int argc, char** argv) {
    if (!recurra::host_start(argc, argv)) return 1;
    recurra::Console console;
    return recurra::end_run(console, recurra::run_recurra(console, argc, argv));
}
