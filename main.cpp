#include "app/driver.hpp"
#include "calfile/host.hpp"

int main(int argc, char** argv) {
    // A write past the file-size limit must fail and be reported, not end the process.
    recurra::host_ignore_file_size_signal();
    recurra::Console console;
    return recurra::end_run(console, recurra::run_recurra(console, argc, argv));
}
