// The program's run: banner, argument, calendar file, questions, copies.
#pragma once

#include "app/console.hpp"

namespace recurra {

// Takes the command line's words (the program's own name first, unused); runs
// the whole job on the console; gives the exit status: 0 when the copies were
// written and the summary shown, 1 for every other end.
int run_recurra(Console& console, int argc, const char* const* argv) noexcept;

// Writes out what the console's output buffer still holds; gives `status` back, for the
// process to end with.
int flush_and_return(Console& console, int status) noexcept;

} // namespace recurra
