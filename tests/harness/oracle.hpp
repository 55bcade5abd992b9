// The one judge of a calendar's shape after a run, for the in-memory runs, the runs of
// the built programs and the fuzz targets alike: the old bytes unchanged, then copies in
// order, then at most what a stopped write may leave, which holds no appointment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace recurra::test {

// What may follow the last whole copy.
enum class Rest : uint8_t {
    none,         // nothing: the file ends on a whole copy
    empty_record, // one whole record whose length byte is still 0 (a kill between pieces)
    part,         // up to one record's bytes, with a length byte of 0 if they reach it
                  // (a cut that did not take, a kill)
};

struct Shape {
    int copies = 0;    // the whole copies after the old bytes
    size_t rest = 0;   // the bytes after them, which hold no appointment
    std::string fault; // what is wrong with the file; empty when nothing is
};

// Judges `after`, the calendar that held `old` before the run. `copy(k)` gives the kth
// copy (from 1) that the run was to append; without it, a copy is any record that holds
// an appointment and differs from the first copy in its date bytes only.
Shape shape_of(std::string_view after, std::string_view old, Rest rest,
               std::string (*copy)(int) = nullptr);

} // namespace recurra::test
