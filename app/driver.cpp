#include "app/driver.hpp"

#include "app/copier.hpp"
#include "app/questions.hpp"
#include "app/refusal.hpp"
#include "calfile/calendar_file.hpp"
#include "host/host.hpp"

#include <string_view>

namespace recurra {

namespace {

// Whether the one argument asks for the help: --help, or "/?" where the host's users
// type that.
bool asks_help(std::string_view word, const HelpTerms& terms) noexcept {
    return word == "--help" || (terms.slash_question && word == "/?");
}

void say_help(Console& console, const HelpTerms& terms) noexcept {
    say(console,
        "Usage: recurra CALENDAR\n"
        "Asks for the date and time of an appointment in the Sidekick calendar file\n"
        "CALENDAR, a repetition period (D, W or Y) and a count; shows the appointment\n"
        "and, once confirmed, appends that many dated copies of it to the file.\n"
        "A calendar named --help or --version is reached by its path: ./--help\n"
        "The manual: ",
        terms.recurra_manual, "\n");
}

} // namespace

int run_recurra(Console& console, int argc, const char* const* argv) noexcept {
    say(console, "          Recurra " RECURRA_VERSION "\n",
        "          Copies an existing entry in a Sidekick calendar file\n",
        "          forward on a Yearly, Weekly, or Daily basis\n\n");
    // Only as the one argument: with a second, the count of arguments is refused.
    const HelpTerms terms = host_help_terms();
    if (argc == 2 && asks_help(argv[1], terms)) {
        say_help(console, terms);
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") return 0;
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
