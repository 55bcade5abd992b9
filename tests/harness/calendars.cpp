/*
 * Builds the calendar bytes, dates and replies that tests feed to the program or expect back from
 * it. A record is laid out once, and its copies differ from it only in the date bytes. Daily
 * copies take their dates by counting from 3/15/1986, so copy number, day offset and the summary's
 * last date agree.
 */
#include "tests/harness/calendars.hpp"

#include <chrono>

namespace recurra::test {

std::string record(int year_offset, int month, int day, int slot, std::string_view text, int length,
                   char fill) {
    std::string bytes(kRecordSize, fill);
    bytes[0] = static_cast<char>(year_offset);
    bytes[1] = static_cast<char>(month);
    bytes[2] = static_cast<char>(day);
    bytes[3] = static_cast<char>(slot);
    bytes[4] = static_cast<char>(length < 0 ? static_cast<int>(text.size()) : length);
    // The record keeps its size as long as the text fits after the five leading bytes; longer text
    // would lengthen it.
    bytes.replace(5, text.size(), text);
    return bytes;
}

std::string copies_of(const std::string& found, const std::vector<Ymd>& dates) {
    std::string out;
    for (const Ymd& date : dates) {
        std::string copy = found;
        copy[0] = static_cast<char>(date.year_offset);
        copy[1] = static_cast<char>(date.month);
        copy[2] = static_cast<char>(date.day);
        out += copy;
    }
    return out;
}

Ymd date_after(int days) {
    using namespace std::chrono;
    // Adding in sys_days carries over month and year ends: 17 days give 4/1/1986, returned as 4,
    // 1, 86.
    const year_month_day d{sys_days{year{1986} / March / 15} + std::chrono::days{days}};
    return {static_cast<int>(static_cast<unsigned>(d.month())),
            static_cast<int>(static_cast<unsigned>(d.day())),
            static_cast<int>(d.year()) - kFirstYear};
}

std::string shown(const Ymd& d) {
    return std::to_string(d.month) + "/" + std::to_string(d.day) + "/" +
           std::to_string(d.year_offset + kFirstYear);
}

std::string dentist_copy(int k) { return copies_of(kDentist, {date_after(k)}); }

std::string dentist_summary(int copies) { return summary(copies, shown(date_after(copies))); }

std::string asking(int count) {
    return std::string("3/15/86 9:30a\nD\n").append(std::to_string(count)).append("\nY\n");
}

} // namespace recurra::test
