#include "app/driver.hpp"

#include "app/copier.hpp"
#include "app/questions.hpp"
#include "app/refusal.hpp"
#include "calfile/calendar_file.hpp"

namespace recurra {

int run_recurra(Console& console, int argc, const char* const* argv) noexcept {
    say(console, "          Recurra " RECURRA_VERSION "\n",
        "          Copies an existing entry in a Sidekick calendar file\n",
        "          forward on a Yearly, Weekly, or Daily basis\n\n");
    if (argc != 2) {
        refuse(console, "Expecting Sidekick calendar file name as command line string.\n");
        return kFailedStatus;
    }
    // The handle stays open until the process ends, which releases it.
    FileHandle file = -1;
    if (open_calendar(argv[1], file) != 0) {
        say(console, "Unable to open appointment file: ", Verbatim{argv[1]}, "\n");
        return kFailedStatus;
    }
    CopyRequest request{};
    if (!ask_copy_request(console, request)) return kFailedStatus;
    return find_and_copy(console, file, request) ? 0 : kFailedStatus;
}

int flush_and_return(Console& console, int status) noexcept {
    flush_output(console);
    return status;
}

} // namespace recurra
