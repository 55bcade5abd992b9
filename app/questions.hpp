// The four questions: which appointment to copy, and how.
#pragma once

#include "app/console.hpp"
#include "app/copy_request.hpp"

namespace recurra {

// Asks for the date, the time, the period and the count, then checks the replies
// and fills `request`. Gives true when every check passed; false after the
// refusal's message has been printed.
bool ask_copy_request(Console& console, CopyRequest& request) noexcept;

} // namespace recurra
