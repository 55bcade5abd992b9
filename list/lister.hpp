// recurra-list: the appointments of a calendar file listed one a line, sorted by date
// and time, or exported as iCalendar; whatever cannot be listed is said on standard
// error.
#pragma once

#include "host/host.hpp"

namespace recurra {

// The exit statuses: all listed; something not listed or the file not read; a wrong
// command line.
inline constexpr int kListed = 0;
inline constexpr int kNotAllListed = 1;
inline constexpr int kUsage = 2;

// Runs the lister on the command line's words (argv[0] the program's name), its help in
// the host's `terms`; gives the exit status.
int run_lister(int argc, const char* const* argv, const HelpTerms& terms) noexcept;

} // namespace recurra
