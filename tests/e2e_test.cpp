// The built recurra run as a user runs it: replies on a pipe, a real calendar
// file in a temporary folder, the output and the file's bytes compared exactly.
#include "tests/harness/harness.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recurra::test {
namespace {

// `count` bytes from `first` on.
std::string bytes_from(int first, int count) {
    // The counter is an int because the last range ends at 0xFF: 0xE8 + 24 is 0x100, a bound that
    // a counter of one byte could not reach.
    std::string bytes;
    for (int b = first; b < first + count; ++b) bytes += static_cast<char>(b);
    return bytes;
}

// The calendar most dialogues run on; an entry is named by its index.
const std::vector<std::string> kEntries = {
    record(86, 3, 15, 4, "Dentist"),                       // 0: 9:30
    record(86, 3, 15, 11, "Lunch with Pat"),               // 1: 13:00
    record(86, 3, 15, 10, "Noon call"),                    // 2: 12:30
    record(86, 3, 15, 26, "Late show"),                    // 3: 20:30
    record(86, 3, 15, 1, "Early run"),                     // 4: 8:00
    record(86, 3, 15, 13, "Two o'clock"),                  // 5: 14:00
    record(86, 3, 15, 12, "Half past one"),                // 6: 13:30
    record(86, 3, 30, 4, "Month end"),                     // 7
    record(86, 12, 25, 4, "Christmas", -1, 'z'),           // 8: unused text bytes travel too
    record(84, 2, 28, 4, "Leap eve"),                      // 9
    record(84, 2, 29, 4, "Leap day"),                      // 10
    record(100, 2, 29, 4, "Millennium leap"),              // 11
    record(86, 7, 4, 4, "Fireworks"),                      // 12
    record(0, 3, 1, 4, "Turn of century"),                 // 13
    record(255, 12, 31, 4, "Last day"),                    // 14
    record(255, 12, 30, 4, "Second last"),                 // 15
    record(255, 12, 25, 4, "Last Christmas"),              // 16
    record(254, 7, 4, 4, "Late fireworks"),                // 17
    record(196, 2, 29, 4, "Leap 2096"),                    // 18
    record(86, 5, 1, 4, "First"),                          // 19
    record(86, 5, 1, 4, "Second"),                         // 20: never reached, 19 comes first
    record(86, 5, 2, 4, "Not shown", 0),                   // 21: empty, passed over
    record(86, 5, 2, 4, "After empty"),                    // 22
    record(86, 6, 1, 4, "abcdefghijklmnopqrstuvwxyz"),     // 23: all 26 text bytes
    record(86, 6, 2, 4, "Cut at twenty-six bytes...", 99), // 24: length byte above 26
    record(86, 3, 15, 3, "Nine o'clock"),                  // 25: 9:00
    // 26: the control bytes 0x01 to 0x1A; 27: the rest of them among other bytes, an
    // escape sequence that would set the window title and clear the screen among them.
    record(86, 8, 1, 4,
           "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13"
           "\x14\x15\x16\x17\x18\x19\x1a"),
    record(86, 8, 2, 4, "\x1b]0;x\x07\x1b[2J\x1c\x1d\x1e\x1f\x7f caf\x82 \x80\xff~"),
    // 28, 29: letters and glyphs of code page 437; 30 to 34: every byte 0x80 to 0xFF,
    // 0x9B (a terminal's CSI in ISO 8859) among them.
    record(86, 9, 1, 4, "Caf\x82 with J\x81rgen"),
    record(86, 9, 2, 4, "Caf\x82 \x01 \xc9\xcd\xbb"),
    record(86, 9, 3, 4, bytes_from(0x80, 26)),
    record(86, 9, 4, 4, bytes_from(0x9A, 26)),
    record(86, 9, 5, 4, bytes_from(0xB4, 26)),
    record(86, 9, 6, 4, bytes_from(0xCE, 26)),
    record(86, 9, 7, 4, bytes_from(0xE8, 24)),
};

// The stored text of entry `k`.
std::string text_of(size_t k) {
    // Byte 4 of a record is its length and the text starts at byte 5. The length is cut at 26 as
    // the program is expected to cut it, so entry 24, whose length byte is 99, gives its 26 text
    // bytes. The cast keeps a length byte above 127 from turning negative.
    const auto length = static_cast<unsigned char>(kEntries[k][4]);
    return kEntries[k].substr(5, length < 26 ? length : 26);
}

// A record's stored text as the host under test shows it: `utf8` where that is in UTF-8,
// else as DOS shows code page 437.
std::string as_shown(std::string_view stored, std::string_view utf8) {
    // The caller writes the UTF-8 form out by hand, so on a host that shows UTF-8 the expectation
    // does not lean on the harness's own conversion. On a code page 437 host that form is ignored.
    return host_under_test().shows_code_page_437() ? shown_text(stored) : std::string(utf8);
}

// The entries are joined with nothing between them, so entry k starts at k * kRecordSize and a
// search from the front meets them in index order. That order decides which of the equal entries
// 19 and 20 is found.
std::string calendar() {
    std::string bytes;
    for (const std::string& entry : kEntries) bytes += entry;
    return bytes;
}

// A row of the table; rows name their fields, since the status and the entry are
// both small numbers.
struct Dialogue {
    std::string_view name;
    // The whole input of the run. Where it stops early, as in "no answer", the questions that
    // remain get no reply.
    std::string_view replies;
    std::string tail;             // what follows the banner and the four prompts
    int status;                   // the exit status
    // An index into kEntries, so inserting an entry in the middle shifts the rows that name later
    // ones. A row that appends nothing keeps -1, even if its dialogue did find and show an entry.
    int found = -1;               // the entry whose copies are appended
    // Month, day and year, the year counted from 1900 as the record stores it: {12, 31, 255} is
    // the last day of 2155, which the summary in the same row spells with four digits.
    std::vector<Ymd> copies = {}; // their dates; none: the file is unchanged
};

// Works in two passes, since run_on_calendars takes the whole list of cases: the first builds one
// case per dialogue, the second compares result k with dialogue k. Each case starts from the same
// calendar bytes, so the copies made by one dialogue must not show up in the file of another.
void run_dialogues(const std::vector<Dialogue>& dialogues) {
    const std::string old = calendar();
    std::vector<CalendarCase> cases;
    for (const Dialogue& d : dialogues) cases.push_back({old, std::string(d.replies)});
    const std::vector<CalendarRun> runs = run_on_calendars(cases);
    for (size_t k = 0; k < dialogues.size(); ++k) {
        const Dialogue& d = dialogues[k];
        SCOPED_TRACE(d.name);
        // The prefix holds the banner and the four prompts, and it is expected even where the date
        // is wrong or no reply came at all. The program therefore has to ask its questions up to
        // the count before it reports an error in an earlier reply.
        EXPECT_EQ(runs[k].output, kPrefix + d.tail);
        EXPECT_EQ(runs[k].status, d.status);
        // The test for a negative index must come before the cast: -1 as a size_t would index far
        // outside kEntries.
        const std::string added =
            d.found < 0 ? "" : copies_of(kEntries[static_cast<size_t>(d.found)], d.copies);
        // Comparing the whole file checks two rules at once: the old records stay as they were,
        // and the copies follow them in date order with nothing after the last.
        EXPECT_EQ(runs[k].after, old + added);
    }
}

// The rows fix the order of the checks, since a reply with two errors reports just the first. The
// year's range comes first (2/30/2200 is a bad year), then the date, then the AM/PM letter, then
// the hours, then the minutes (7:15a is outside the day). That the letter comes before the hours
// shows in "no / after the day", where the hour is 86 and yet the missing letter is reported.
TEST(Questions, ReadTheAppointmentAndCheckIt) {
    // Most accepted times use a count of 0, which shows the entry that was found and leaves the
    // file alone. P adds 12 to an hour below 12, so 1:00p is 13:00 and slot (13 - 8) * 2 + 1 = 11,
    // while 12:30p stays 12:30 in slot 10. An hour already on the 24-hour clock is kept, as in
    // 14:00a. A year may be given as the offset 86 or in full from 1900 to 2155, which become 0
    // and 255.
    run_dialogues({
        {.name = "two-digit year",
         .replies = "3/15/86 9:30a\nD\n0\nY\n",
         .tail = kShown + summary(0, "3/15/1986"),
         .status = 0},
        {.name = "four-digit year, upper-case letter",
         .replies = "3/15/1986 9:30A\nd\n1\ny\n",
         .tail = kShown + summary(1, "3/16/1986"),
         .status = 0,
         .found = 0,
         .copies = {{3, 16, 86}}},
        {.name = "each reply on its own line",
         .replies = "3/15/86\n9:30a\nD\n1\nY\n",
         .tail = kShown + summary(1, "3/16/1986"),
         .status = 0,
         .found = 0,
         .copies = {{3, 16, 86}}},
        {.name = "replies after empty lines and in CR LF",
         .replies = "\n\n 3/15/86\r\n\r\n9:30a\r\nD\r\n1\r\nY\r\n",
         .tail = kShown + summary(1, "3/16/1986"),
         .status = 0,
         .found = 0,
         .copies = {{3, 16, 86}}},
        {.name = "2/29/85 is no date",
         .replies = "2/29/85 9:30a\nD\n1\nY\n",
         .tail = kInvalidDate,
         .status = 1},
        {.name = "month 13",
         .replies = "13/1/86 9:30a\nD\n1\nY\n",
         .tail = kInvalidDate,
         .status = 1},
        {.name = "31 April",
         .replies = "4/31/86 9:30a\nD\n1\nY\n",
         .tail = kInvalidDate,
         .status = 1},
        {.name = "no date at all", .replies = "x\n", .tail = kInvalidDate, .status = 1},
        {.name = "no replies at all", .replies = "", .tail = kInvalidDate, .status = 1},
        {.name = "a wrong date hides a wrong time",
         .replies = "2/29/85 25:99x\nD\n1\nY\n",
         .tail = kInvalidDate,
         .status = 1},
        {.name = "leap day 1984",
         .replies = "2/29/84 9:30a\nD\n0\nY\n",
         .tail = entry("2/29/84 9:30 Leap day") + summary(0, "2/29/1984"),
         .status = 0},
        {.name = "leap day 2000 shows offset 100",
         .replies = "2/29/2000 9:30a\nD\n0\nY\n",
         .tail = entry("2/29/100 9:30 Millennium leap") + summary(0, "2/29/2000"),
         .status = 0},
        {.name = "1900 is offset 0",
         .replies = "3/1/1900 9:30a\nD\n0\nY\n",
         .tail = entry("3/1/0 9:30 Turn of century") + summary(0, "3/1/1900"),
         .status = 0},
        {.name = "2155 is the last year",
         .replies = "12/31/2155 9:30a\nD\n0\nY\n",
         .tail = entry("12/31/255 9:30 Last day") + summary(0, "12/31/2155"),
         .status = 0},
        {.name = "year 2200",
         .replies = "3/15/2200 9:30a\nD\n1\nY\n",
         .tail = kBadYear,
         .status = 1},
        {.name = "year 256", .replies = "3/15/256 9:30a\nD\n1\nY\n", .tail = kBadYear, .status = 1},
        {.name = "year 1899",
         .replies = "3/15/1899 9:30a\nD\n1\nY\n",
         .tail = kBadYear,
         .status = 1},
        {.name = "negative year",
         .replies = "3/15/-1 9:30a\nD\n1\nY\n",
         .tail = kBadYear,
         .status = 1},
        {.name = "year refused before the date check",
         .replies = "2/30/2200 9:30a\nD\n1\nY\n",
         .tail = kBadYear,
         .status = 1},
        {.name = "9:30p is 21:30",
         .replies = "3/15/86 9:30p\nD\n1\nY\n",
         .tail = kOutsideDay,
         .status = 1},
        {.name = "a space before the letter",
         .replies = "3/15/86 9:30 a\nD\n1\nY\n",
         .tail = kNoLetter,
         .status = 1},
        {.name = "no letter before Enter",
         .replies = "3/15/86 9:30\nD\n1\nY\n",
         .tail = kNoLetter,
         .status = 1},
        // A letter that came without the minutes is not read as the AM/PM letter (as
        // 9:00a it would name entry 25).
        {.name = "no minutes before the letter",
         .replies = "3/15/86 9:a\nD\n1\nY\n",
         .tail = kNoLetter,
         .status = 1},
        // Without the "/" the year is not read: 3/15/1900, with 86 as the hour, and
        // the time has no ":" (read as 3/15/86 9:30a it would name entry 0).
        {.name = "no / after the day",
         .replies = "3/15 86 9:30a\nD\n1\nY\n",
         .tail = kNoLetter,
         .status = 1},
        {.name = "letter neither A nor P",
         .replies = "3/15/86 9:30x\nD\n1\nY\n",
         .tail = kNoLetter,
         .status = 1},
        {.name = "1:00p is slot 11",
         .replies = "3/15/86 1:00p\nD\n0\nY\n",
         .tail = entry("3/15/86 13:00 Lunch with Pat") + summary(0, "3/15/1986"),
         .status = 0},
        {.name = "12:30p stays noon",
         .replies = "3/15/86 12:30p\nD\n0\nY\n",
         .tail = entry("3/15/86 12:30 Noon call") + summary(0, "3/15/1986"),
         .status = 0},
        {.name = "8:30p is slot 26",
         .replies = "3/15/86 8:30p\nD\n0\nY\n",
         .tail = entry("3/15/86 20:30 Late show") + summary(0, "3/15/1986"),
         .status = 0},
        {.name = "8:00a is slot 1",
         .replies = "3/15/86 8:00a\nD\n0\nY\n",
         .tail = entry("3/15/86 8:00 Early run") + summary(0, "3/15/1986"),
         .status = 0},
        {.name = "14:00a stays 14:00",
         .replies = "3/15/86 14:00a\nD\n0\nY\n",
         .tail = entry("3/15/86 14:00 Two o'clock") + summary(0, "3/15/1986"),
         .status = 0},
        {.name = "1:30p shows on the 24-hour clock",
         .replies = "3/15/86 1:30p\nD\n0\nY\n",
         .tail = entry("3/15/86 13:30 Half past one") + summary(0, "3/15/1986"),
         .status = 0},
        {.name = "9:00p", .replies = "3/15/86 9:00p\nD\n1\nY\n", .tail = kOutsideDay, .status = 1},
        {.name = "7:30a", .replies = "3/15/86 7:30a\nD\n1\nY\n", .tail = kOutsideDay, .status = 1},
        {.name = "10:15a",
         .replies = "3/15/86 10:15a\nD\n1\nY\n",
         .tail = kBadMinutes,
         .status = 1},
        {.name = "the hours are checked before the minutes",
         .replies = "3/15/86 7:15a\nD\n1\nY\n",
         .tail = kOutsideDay,
         .status = 1},
    });
}

// Follows a valid appointment through the search, the confirmation and the append. The letter for
// the period is judged only after the answer Y: the reply X is refused with a message when
// confirmed, but with the answer N the run ends without one. A refusal gives status 1 and leaves
// the file unchanged, whereas a count of 0 or less is a success that writes nothing and reports
// the entry's own date as the last.
TEST(Copies, FindConfirmAndAppend) {
    // A period or an answer is taken by the first letter of its word in either case, so "Daily"
    // and "yes" work like D and Y. Two weekly copies of 12/25/86 fall 7 and 14 days later, on
    // 1/1/87 and 1/8/87. The rows with odd bytes check two things apart: the screen shows them
    // converted, while the copy in the file keeps the stored bytes, including the unused ones and
    // a length byte above 26.
    run_dialogues({
        {.name = "first of two equal entries",
         .replies = "5/1/86 9:30a\nD\n1\nY\n",
         .tail = entry("5/1/86 9:30 First") + summary(1, "5/2/1986"),
         .status = 0,
         .found = 19,
         .copies = {{5, 2, 86}}},
        {.name = "an empty record is passed over",
         .replies = "5/2/86 9:30a\nD\n1\nY\n",
         .tail = entry("5/2/86 9:30 After empty") + summary(1, "5/3/1986"),
         .status = 0,
         .found = 22,
         .copies = {{5, 3, 86}}},
        {.name = "no such entry",
         .replies = "3/16/86 9:30a\nD\n1\nY\n",
         .tail = kNotFound,
         .status = 1},
        {.name = "no entry at that time",
         .replies = "3/15/86 10:00a\nD\n1\nY\n",
         .tail = kNotFound,
         .status = 1},
        {.name = "daily across a month end",
         .replies = "3/30/86 9:30a\nD\n3\nY\n",
         .tail = entry("3/30/86 9:30 Month end") + summary(3, "4/2/1986"),
         .status = 0,
         .found = 7,
         .copies = {{3, 31, 86}, {4, 1, 86}, {4, 2, 86}}},
        {.name = "weekly across a year end",
         .replies = "12/25/86 9:30a\nWeekly\n2\nY\n",
         .tail = entry("12/25/86 9:30 Christmas") + summary(2, "1/8/1987"),
         .status = 0,
         .found = 8,
         .copies = {{1, 1, 87}, {1, 8, 87}}},
        {.name = "daily through a leap day",
         .replies = "2/28/84 9:30a\nDaily\n2\nYes\n",
         .tail = entry("2/28/84 9:30 Leap eve") + summary(2, "3/1/1984"),
         .status = 0,
         .found = 9,
         .copies = {{2, 29, 84}, {3, 1, 84}}},
        {.name = "yearly keeps month and day",
         .replies = "7/4/86 9:30a\nyearly\n2\nyes\n",
         .tail = entry("7/4/86 9:30 Fireworks") + summary(2, "7/4/1988"),
         .status = 0,
         .found = 12,
         .copies = {{7, 4, 87}, {7, 4, 88}}},
        {.name = "a negative count writes nothing",
         .replies = "3/15/86 9:30a\nD\n-2\nY\n",
         .tail = kShown + summary(-2, "3/15/1986"),
         .status = 0},
        {.name = "all 26 text bytes shown",
         .replies = "6/1/86 9:30a\nD\n1\nY\n",
         .tail = entry("6/1/86 9:30 abcdefghijklmnopqrstuvwxyz") + summary(1, "6/2/1986"),
         .status = 0,
         .found = 23,
         .copies = {{6, 2, 86}}},
        {.name = "a length byte above 26 shows 26 bytes, copied as it is",
         .replies = "6/2/86 9:30a\nD\n1\nY\n",
         .tail = entry("6/2/86 9:30 Cut at twenty-six bytes...") + summary(1, "6/3/1986"),
         .status = 0,
         .found = 24,
         .copies = {{6, 3, 86}}},
        {.name = "control bytes 0x01 to 0x1A are no controls on the screen, copied as they are",
         .replies = "8/1/86 9:30a\nY\n1\nY\n",
         .tail = entry("8/1/86 9:30 " + shown_text(text_of(26))) + summary(1, "8/1/1987"),
         .status = 0,
         .found = 26,
         .copies = {{8, 1, 87}}},
        {.name = "ESC, 0x1C to 0x1F and DEL are no controls on the screen",
         .replies = "8/2/86 9:30a\nD\n1\nY\n",
         .tail = entry("8/2/86 9:30 " + as_shown(text_of(27),
                                                 "\u2190]0;x\u2022\u2190[2J\u221f\u2194\u25b2"
                                                 "\u25bc\u2302 caf\u00e9 \u00c7\u00a0~")) +
                 summary(1, "8/3/1986"),
         .status = 0,
         .found = 27,
         .copies = {{8, 3, 86}}},
        {.name = "letters of code page 437 in the host's encoding",
         .replies = "9/1/86 9:30a\nD\n1\nY\n",
         .tail = entry("9/1/86 9:30 " + as_shown(text_of(28), "Caf\u00e9 with J\u00fcrgen")) +
                 summary(1, "9/2/1986"),
         .status = 0,
         .found = 28,
         .copies = {{9, 2, 86}}},
        {.name = "a glyph and box drawing in the host's encoding",
         .replies = "9/2/86 9:30a\nW\n1\nY\n",
         .tail =
             entry("9/2/86 9:30 " + as_shown(text_of(29), "Caf\u00e9 \u263a \u2554\u2550\u2557")) +
             summary(1, "9/9/1986"),
         .status = 0,
         .found = 29,
         .copies = {{9, 9, 86}}},
        {.name = "bytes 0x80 to 0x99 in the host's encoding",
         .replies = "9/3/86 9:30a\nY\n1\nY\n",
         .tail = entry("9/3/86 9:30 " + shown_text(text_of(30))) + summary(1, "9/3/1987"),
         .status = 0,
         .found = 30,
         .copies = {{9, 3, 87}}},
        {.name = "bytes 0x9A to 0xB3 in the host's encoding",
         .replies = "9/4/86 9:30a\nY\n1\nY\n",
         .tail = entry("9/4/86 9:30 " + shown_text(text_of(31))) + summary(1, "9/4/1987"),
         .status = 0,
         .found = 31,
         .copies = {{9, 4, 87}}},
        {.name = "bytes 0xB4 to 0xCD in the host's encoding",
         .replies = "9/5/86 9:30a\nY\n1\nY\n",
         .tail = entry("9/5/86 9:30 " + shown_text(text_of(32))) + summary(1, "9/5/1987"),
         .status = 0,
         .found = 32,
         .copies = {{9, 5, 87}}},
        {.name = "bytes 0xCE to 0xE7 in the host's encoding",
         .replies = "9/6/86 9:30a\nY\n1\nY\n",
         .tail = entry("9/6/86 9:30 " + shown_text(text_of(33))) + summary(1, "9/6/1987"),
         .status = 0,
         .found = 33,
         .copies = {{9, 6, 87}}},
        {.name = "bytes 0xE8 to 0xFF in the host's encoding",
         .replies = "9/7/86 9:30a\nY\n1\nY\n",
         .tail = entry("9/7/86 9:30 " + shown_text(text_of(34))) + summary(1, "9/7/1987"),
         .status = 0,
         .found = 34,
         .copies = {{9, 7, 87}}},
        {.name = "answer n", .replies = "3/15/86 9:30a\nD\n1\nn\n", .tail = kShown, .status = 1},
        {.name = "answer N", .replies = "3/15/86 9:30a\nD\n1\nN\n", .tail = kShown, .status = 1},
        {.name = "answer other than Y",
         .replies = "3/15/86 9:30a\nD\n1\nxyz\n",
         .tail = kShown,
         .status = 1},
        {.name = "no answer", .replies = "3/15/86 9:30a\nD\n1\n", .tail = kShown, .status = 1},
        {.name = "undefined period after confirmation",
         .replies = "3/15/86 9:30a\nX\n1\nY\n",
         .tail = kShown + kUndefinedPeriod,
         .status = 1},
        {.name = "undefined period not confirmed",
         .replies = "3/15/86 9:30a\nx\n1\nN\n",
         .tail = kShown,
         .status = 1},
        {.name = "type-ahead answers the next questions",
         .replies = "3/15/86 9:30a D 1 Y",
         .tail = kShown + summary(1, "3/16/1986"),
         .status = 0,
         .found = 0,
         .copies = {{3, 16, 86}}},
    });
}

// The last date has to be known before the first record is written. Two daily copies from
// 12/30/2155 would end on 1/1/2156, and although the first of them would fit, the file must stay
// unchanged. A count of 0 has no last copy to refuse, so it passes even on the last day.
TEST(Copies, StayInsideTheYearsTheFileCanHold) {
    // Yearly dates are counted from the entry and not from the copy before. From 2/29/84 the
    // copies fall on the 28th in 1985, 1986 and 1987 but on the 29th again in 1988; stepping from
    // copy to copy would stay on the 28th. The year 2100, offset 200, divides by 100 but not by
    // 400, so it has no 29 February.
    run_dialogues({
        {.name = "daily up to the last day",
         .replies = "12/30/2155 9:30a\nD\n1\nY\n",
         .tail = entry("12/30/255 9:30 Second last") + summary(1, "12/31/2155"),
         .status = 0,
         .found = 15,
         .copies = {{12, 31, 255}}},
        {.name = "daily past the last day",
         .replies = "12/30/2155 9:30a\nD\n2\nY\n",
         .tail = entry("12/30/255 9:30 Second last") + kPastEnd,
         .status = 1},
        {.name = "weekly past the last day",
         .replies = "12/25/2155 9:30a\nW\n1\nY\n",
         .tail = entry("12/25/255 9:30 Last Christmas") + kPastEnd,
         .status = 1},
        {.name = "yearly up to the last year",
         .replies = "7/4/2154 9:30a\nY\n1\nY\n",
         .tail = entry("7/4/254 9:30 Late fireworks") + summary(1, "7/4/2155"),
         .status = 0,
         .found = 17,
         .copies = {{7, 4, 255}}},
        {.name = "yearly past the last year",
         .replies = "7/4/2154 9:30a\nY\n2\nY\n",
         .tail = entry("7/4/254 9:30 Late fireworks") + kPastEnd,
         .status = 1},
        {.name = "no copies are never refused",
         .replies = "12/31/2155 9:30a\nY\n0\nY\n",
         .tail = entry("12/31/255 9:30 Last day") + summary(0, "12/31/2155"),
         .status = 0},
        {.name = "yearly 29 February falls back to the 28th",
         .replies = "2/29/84 9:30a\nY\n5\nY\n",
         .tail = entry("2/29/84 9:30 Leap day") + summary(5, "2/28/1989"),
         .status = 0,
         .found = 10,
         .copies = {{2, 28, 85}, {2, 28, 86}, {2, 28, 87}, {2, 29, 88}, {2, 28, 89}}},
        {.name = "2100 has no 29 February",
         .replies = "2/29/2096 9:30a\nY\n4\nY\n",
         .tail = entry("2/29/196 9:30 Leap 2096") + summary(4, "2/28/2100"),
         .status = 0,
         .found = 18,
         .copies = {{2, 28, 197}, {2, 28, 198}, {2, 28, 199}, {2, 28, 200}}},
    });
}

// 32767 is the largest signed 16-bit number, and with the entry itself the file grows to 32768
// records, or 1,015,808 bytes. A 16-bit count of records, or a loop counter that must pass 32767,
// would overflow here.
TEST(Copies, TheLargestCountMakes32767Copies) {
    const std::string& found = kDentist;
    const CalendarRun run = run_on_calendar(found, "3/15/86 9:30a\nD\n32767\nY\n");
    // 32767 days after 3/15/1986 is 11/30/2075: 89 years with 22 leap days make 32507 days and
    // lead to 3/15/2075, and 260 more reach 30 November.
    EXPECT_EQ(run.output, kPrefix + kShown + summary(32767, "11/30/2075"));
    EXPECT_EQ(run.status, 0);
    // The size is asserted and not just expected, because the slices below start at fixed places:
    // on a file shorter than a record the subtraction would wrap round and substr would throw.
    ASSERT_EQ(run.after.size(), 32768u * kRecordSize);
    EXPECT_EQ(run.after.substr(kRecordSize, kRecordSize), copies_of(found, {{3, 16, 86}}));
    // The last copy carries the year as offset 175, the same day that the summary prints as 2075.
    EXPECT_EQ(run.after.substr(run.after.size() - kRecordSize), copies_of(found, {{11, 30, 175}}));
}

// The file's shape matters only once an entry has been found and confirmed. 31 + 8 bytes without a
// whole matching record therefore report that nothing was found, while 31 + 5 bytes that begin
// with the entry report a file that is not whole. After the confirmation the order is the period's
// letter, the file's shape, then the dates of the copies.
TEST(Copies, RefuseFilesThatDoNotHoldTheEntryOrEndOffRecord) {
    const std::string& dentist = kDentist;
    const struct {
        std::string_view name;
        std::string calendar, tail;
        // Stands last with a default, so a row that asks for the dentist entry can leave it out.
        // The rows that need another date or period give their own.
        std::string_view replies = "3/15/86 9:30a\nD\n1\nY\n";
    } rows[] = {
        {"an empty file", "", kNotFound},
        // The last 8 bytes would match, but a partial record is never read as one.
        {"a partial last record", record(86, 1, 1, 4, "other") + dentist.substr(0, 8), kNotFound},
        {"a file off the record boundary", dentist + "tail!", kShown + kNotWhole},
        // Both checks fail: the file's shape is checked before the copies' dates.
        {"off the record boundary, with copies past 2155",
         record(255, 12, 31, 4, "Dentist") + "tail!", entry("12/31/255 9:30 Dentist") + kNotWhole,
         "12/31/2155 9:30a\nD\n1\nY\n"},
        // Both checks fail: a letter that names no period is refused before the end
        // of the file is looked at.
        {"off the record boundary, with an undefined period", dentist + "tail!",
         kShown + kUndefinedPeriod, "3/15/86 9:30a\nX\n1\nY\n"},
    };
    std::vector<CalendarCase> cases;
    for (const auto& row : rows) cases.push_back({row.calendar, std::string(row.replies)});
    const std::vector<CalendarRun> runs = run_on_calendars(cases);
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(rows[k].name);
        EXPECT_EQ(runs[k].output, kPrefix + rows[k].tail);
        EXPECT_EQ(runs[k].status, 1);
        // Even a file that ends off a record boundary is left as it was: the stray bytes are
        // neither cut off nor filled up to a whole record.
        EXPECT_EQ(runs[k].after, rows[k].calendar);
    }
}

// Empty braces as the third member mean a run without arguments; the dialogues above leave that
// member out and get its default. Two names are refused even though both name the same existing
// calendar.
TEST(Driver, RefusesAWrongCommandLine) {
    const std::string name(kCalendarName);
    const std::vector<CalendarRun> runs = run_on_calendars({
        {kDentist, "3/15/86 9:30a\nD\n1\nY\n", {}},
        {kDentist, "3/15/86 9:30a\nD\n1\nY\n", {name, name}},
    });
    for (const CalendarRun& run : runs) {
        // No prompt is expected after the banner, so the command line has to be judged before the
        // first question is asked.
        EXPECT_EQ(run.output, std::string(kBanner) + kUsage);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.after, kDentist);
    }
}

// --help and --version, and "/?" where the host's users type it, as the one argument:
// the banner, the help, status 0, the file untouched. With a second argument they are
// refused as any two are; any other word is a calendar's name.
TEST(Driver, AnswersHelpAndVersionAsTheOnlyArgument) {
    // What "/?" means depends on the host: help where its users type it, elsewhere an ordinary
    // name that cannot be opened. The expected output and status of that row both follow this one
    // setting and must change together.
    const HostUnderTest& host = host_under_test();
    const std::string help =
        std::string(kBanner) + std::string(kHelp) + host.manual(Program::recurra) + "\n";
    // The prefix of the error for a word taken as a calendar's name; the rows add the word and a
    // line break. "--HELP" is such a word, since options match only in lower case.
    const std::string not_open = std::string(kBanner) + "Unable to open appointment file: ";
    const struct {
        // Replaces the calendar's name on the command line, so the word under test stands alone.
        // Rows need at least one argument, because the loop below labels a failure with args[0].
        std::vector<std::string> args;
        std::string output;
        int status;
    } rows[] = {
        {{"--help"}, help, 0},
        {{"--version"}, std::string(kBanner), 0},
        {{"/?"}, host.slash_question() ? help : not_open + "/?\n", host.slash_question() ? 0 : 1},
        {{"--help", "x"}, std::string(kBanner) + kUsage, 1},
        {{"--version", "--help"}, std::string(kBanner) + kUsage, 1},
        {{"--HELP"}, not_open + "--HELP\n", 1},
    };
    std::vector<CalendarCase> cases;
    for (const auto& row : rows) cases.push_back({kDentist, "3/15/86 9:30a\nD\n1\nY\n", row.args});
    const std::vector<CalendarRun> runs = run_on_calendars(cases);
    for (size_t k = 0; k < std::size(rows); ++k) {
        SCOPED_TRACE(rows[k].args[0]);
        EXPECT_EQ(runs[k].output, rows[k].output);
        EXPECT_EQ(runs[k].status, rows[k].status);
        // The calendar lies ready in these runs too, and must come through with its bytes
        // unchanged.
        EXPECT_EQ(runs[k].after, kDentist);
    }
}

// A calendar named --help is reached by its path, and copied like any other.
TEST(Driver, ReachesACalendarNamedLikeAnOptionByItsPath) {
    if (!host_under_test().runs_one_at_a_time())
        GTEST_SKIP() << "DOSBox's runs take the calendar under one name of the table's";
    // The file is made by hand here, because the name itself is under test and run_on_calendars
    // would use its own.
    TempDir dir;
    write_file(dir.path("--help"), kDentist);
    // The leading "./" keeps the word from matching the option. It also makes the path relative,
    // so the run has to start in the temporary folder for the name to lead to the file.
    const RunResult run = run_recurra({"./--help"}, "3/15/86 9:30a\nD\n1\nY\n", dir.path(""));
    EXPECT_EQ(run.output, kPrefix + kShown + dentist_summary(1));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.path("--help")), kDentist + dentist_copy(1));
}

// Ties the sample calendar to a fixed dialogue, so changing, adding or moving its records has to
// be matched here. 7:00p is 19:00, slot (19 - 8) * 2 + 1 = 23, and 2028 is shown as offset 128.
TEST(Sample, TheBundledCalendarWorksAsTheReadmeShows) {
    const std::string old = read_file(RECURRA_SOURCE_DIR "/examples/sample.cal");
    // Twelve records are 372 bytes. The assertion also guards the slice below, which needs the
    // eighth record to be there.
    ASSERT_EQ(old.size(), 12u * kRecordSize);
    const CalendarRun run = run_on_calendar(old, "2/29/2028 7:00p\nY\n3\nY\n");
    EXPECT_EQ(run.output,
              kPrefix + entry("2/29/128 19:00 Leap day dinner") + summary(3, "2/28/2031"));
    EXPECT_EQ(run.status, 0);
    // The entry is the eighth record, bytes 217 to 247. None of the three years after 2028 is a
    // leap year, so its copies fall on 28 February.
    const std::string found = old.substr(7 * kRecordSize, kRecordSize);
    EXPECT_EQ(run.after, old + copies_of(found, {{2, 28, 129}, {2, 28, 130}, {2, 28, 131}}));
}

// A disk that fills up part way through the copies.
class TmpfsMount {
  public:
    // Mounting is tried only if the folder could be made, and mounted_ is true only if both calls
    // succeeded. A failure does not throw: the caller asks mounted() and skips its test, which
    // happens when the test does not run as root.
    explicit TmpfsMount(const std::string& path) : path_(path) {
        mounted_ = ::mkdir(path.c_str(), 0700) == 0 &&
                   ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    // Unmounts only what the constructor mounted. MNT_DETACH takes the mount out of the tree at
    // once even if something still has a file open on it, where a plain unmount would fail as busy
    // and leave the disk inside the temporary folder.
    ~TmpfsMount() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    // A copy of its own, because the caller passes a temporary string that is gone by the time the
    // destructor needs the path.
    std::string path_;
    bool mounted_ = false;
};

TEST(RealFaults, AFullDiskStopsTheCopiesOnAWholeRecord) {
    // The order of these two matters: locals are destroyed in reverse, so the disk is unmounted
    // before the folder that holds it goes away.
    TempDir dir;
    TmpfsMount disk(dir.path("disk"));
    if (!host_under_test().runs_one_at_a_time())
        GTEST_SKIP() << "DOSBox never sees a host folder full; the DOS tests fill a FAT image";
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    const std::string path = dir.path("disk/cal");
    // The calendar is written before the disk is filled, so it already owns a page. The unused
    // rest of that page is the room in which the first copies fit.
    write_file(path, kDentist);
    // Fill every other byte of the disk.
    const int fill = ::open(dir.path("disk/fill").c_str(), O_WRONLY | O_CREAT, 0600);
    // Without a fill file the disk would keep its free pages, so the test stops here if the file
    // cannot be made.
    ASSERT_GE(fill, 0);
    const std::string block(4096, 'f');
    // Whole blocks take the bulk of the space until a write fails; the loop of single bytes after
    // it uses up what was too small for a block. An error returns -1, which ends either loop.
    while (::write(fill, block.data(), block.size()) > 0) {
    }
    while (::write(fill, "f", 1) > 0) {
    }
    ::close(fill);

    // 5000 copies need 155,000 bytes, more than the 65,536 of the whole disk, so the run has to
    // meet the full disk however the space is shared out.
    const RunResult run = run_recurra({path}, "3/15/86 9:30a\nD\n5000\nY\n");
    // The number is taken from the file and then looked for in the summary, so the program must
    // report what was really kept. It is not fixed in advance, since it depends on the page size:
    // with 4096 bytes, 132 records of 31 bytes fit, the entry and 131 copies.
    const int copies = daily_copies_in(read_file(path), kDentist);
    EXPECT_GT(copies, 0);
    EXPECT_LT(copies, 5000);
    // The error comes first and the summary still follows, naming the copies that were kept. The
    // status is 1 although part of the work was done.
    EXPECT_EQ(run.output, kPrefix + kShown + write_error(39) + dentist_summary(copies));
    EXPECT_EQ(run.status, 1);
    std::cout << "full disk: " << copies << " copies fitted before the disk was full\n";
}

} // namespace
} // namespace recurra::test
