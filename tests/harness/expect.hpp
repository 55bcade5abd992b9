// The oracle's verdict as a test's expectation.
#pragma once

#include "tests/harness/calendars.hpp"
#include "tests/harness/oracle.hpp"

#include <gtest/gtest.h>
#include <source_location>

namespace recurra::test {

// Checks that `after` is `old` and then daily copies of the dentist entry, followed by
// what `rest` allows; gives the number of copies, and in `rest_bytes` the bytes after them.
// A failure names the caller's line.
inline int daily_copies_in(const std::string& after, const std::string& old, Rest rest = Rest::none,
                           size_t* rest_bytes = nullptr,
                           std::source_location caller = std::source_location::current()) {
    const testing::ScopedTrace trace(caller.file_name(), static_cast<int>(caller.line()),
                                     "the calendar checked here");
    const Shape shape = shape_of(after, old, rest, dentist_copy);
    EXPECT_EQ(shape.fault, "") << "the calendar of " << after.size() << " bytes after "
                               << old.size();
    if (rest_bytes != nullptr) *rest_bytes = shape.rest;
    return shape.copies;
}

} // namespace recurra::test
