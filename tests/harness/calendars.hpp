// Calendar records and the copies the program makes of them, built byte by byte.
#pragma once

#include "calfile/record.hpp"
#include "tests/harness/texts.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace recurra::test {

// The 31 bytes of a record: year offset, month, day, slot, and text whose length
// byte is its size unless `length` says otherwise; unused text bytes are `fill`.
std::string record(int year_offset, int month, int day, int slot, std::string_view text,
                   int length = -1, char fill = '\0');

// `found` with its date bytes replaced, once per date: the copies the program appends.
struct Ymd {
    int month;
    int day;
    int year_offset;
};
std::string copies_of(const std::string& found, const std::vector<Ymd>& dates);

// The entry most faults are shown on: 3/15/1986 at 9:30, shown as kShown.
inline const std::string kDentist = record(86, 3, 15, 4, "Dentist");

// The date `days` after 3/15/1986, the dentist's.
Ymd date_after(int days);
// A date as the summary shows it: 3/16/1986.
std::string shown(const Ymd& date);

// The `k`th daily copy of the dentist entry (from 1), and the summary of a run that
// made `copies` of them.
std::string dentist_copy(int k);
std::string dentist_summary(int copies);

// The replies that ask for `count` daily copies of the dentist entry and confirm.
std::string asking(int count);

} // namespace recurra::test
