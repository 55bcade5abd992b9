// Finding the appointment, confirming it, and appending its copies.
#pragma once

#include "app/console.hpp"
#include "app/copy_request.hpp"
#include "calfile/calendar_file.hpp"

namespace recurra {

// Finds the first occupied record with the request's date and slot in `file`, shows
// it, asks for confirmation and appends the copies at the end, then prints the
// summary. Gives true when every copy asked for was written and the summary shown;
// false after any refusal or failure has been reported.
bool find_and_copy(Console& console, FileHandle file, const CopyRequest& request) noexcept;

} // namespace recurra
