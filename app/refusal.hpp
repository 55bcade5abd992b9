// How a phase ends the run.
#pragma once

#include "app/console.hpp"

#include <string_view>

namespace recurra {

// The exit status of every end but a complete copy: a refusal, and a failed read,
// write or flush of the calendar file alike.
inline constexpr int kFailedStatus = 1;

// Prints a refusal's message; gives false, a phase's answer when the run ends there.
inline bool refuse(Console& console, std::string_view message) noexcept {
    say(console, message);
    return false;
}

} // namespace recurra
