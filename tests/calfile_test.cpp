/*
 * Checks the calendar layer from the bytes up: half-hour slots, the text inside a 31-byte record,
 * then opening, reading and appending on real files in temporary folders. Records built by
 * test::record serve as the reference, and what the calls read or write is compared with them byte
 * for byte. A file case opens a handle and reads from the front; for appending it asks for the end
 * before it writes there. The last two cases check the DOS error codes that opening gives, first
 * by kind of file and then by the rights of an unprivileged user.
 */
#include "calfile/calendar_file.hpp"
#include "calfile/record.hpp"
#include "tests/harness/calendars.hpp"
#include "tests/harness/files.hpp"
#include "tests/harness/process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace recurra {
namespace {

using test::TempDir;

TEST(TimeSlots, ConvertBetweenTimesAndHalfHours) {
    const struct {
        int16_t hour, minutes;
        TimeSlot slot;
        std::string_view shown;
    } rows[] = {{8, 0, 1, "00"},   {8, 30, 2, "30"},  {12, 30, 10, "30"},
                {13, 0, 11, "00"}, {20, 0, 25, "00"}, {20, 30, 26, "30"}};
    // Slots count half hours from 8:00, beginning at 1: 12:30 is (12 - 8) * 2 + 1, plus 1 for the
    // half hour, which gives 10. Noon makes no break, so 13:00 is 11.
    for (const auto& row : rows) {
        EXPECT_EQ(slot_from_time(row.hour, row.minutes), row.slot)
            << row.hour << ":" << row.minutes;
        const SlotTime time = time_from_slot(row.slot);
        EXPECT_EQ(time.hour, row.hour) << int{row.slot};
        EXPECT_EQ(time.minutes, row.shown) << int{row.slot};
    }
    // The table samples the day; this loop takes slots 1 to 26 there and back, so two slots that
    // shared a time would fail here.
    for (int slot = 1; slot <= 26; ++slot) {
        const SlotTime time = time_from_slot(static_cast<TimeSlot>(slot));
        EXPECT_EQ(slot_from_time(time.hour, time.minutes == "30" ? 30 : 0), slot);
    }
}

TEST(RecordText, TakesLengthBytesCutAt26AndAtAZeroByte) {
    const struct {
        std::string bytes;
        std::string_view shown;
    } rows[] = {
        {test::record(86, 3, 15, 4, "abcdefghijklmnopqrstuvwxyz"), "abcdefghijklmnopqrstuvwxyz"},
        {test::record(86, 3, 15, 4, "Dentist", 3, 'x'), "Den"},
        {test::record(86, 3, 15, 4, "Dentistxxxxxxxxxxxxxxxxxxx", 200),
         "Dentistxxxxxxxxxxxxxxxxxxx"},
        {test::record(86, 3, 15, 4, std::string("ab\0cd", 5)), "ab"},
        {test::record(86, 3, 15, 4, "unused", 0), ""},
    };
    // The length byte need not match the text: 3 stops at "Den" although more of the word is
    // stored, and 200 still gives no more than the 26 bytes the record has.
    for (const auto& row : rows) {
        AppointmentRecord record{};
        std::memcpy(&record, row.bytes.data(), kRecordSize);
        RecordText text;
        // With the buffer full of '#', bytes that the call left unwritten would show if its result
        // took them in.
        text.fill('#');
        EXPECT_EQ(record_text(record, text), row.shown);
        EXPECT_EQ(std::memcmp(&record, row.bytes.data(), kRecordSize), 0)
            << "the record is unchanged";
    }
}

// Reads every record of the file at `path` and gives the byte counts seen.
std::vector<int> read_counts(const std::string& path) {
    FileHandle file = -1;
    EXPECT_EQ(open_calendar(path.c_str(), file), 0);
    std::vector<int> counts;
    // The end of the file is a successful read with a short count, not an error. That count is
    // pushed before the loop ends, so 70 bytes give 31, 31 and 8, and 62 bytes need a third read
    // that gives 0.
    for (;;) {
        AppointmentRecord record{};
        uint16_t bytes_read = 99;
        EXPECT_EQ(read_record(file, record, bytes_read), 0);
        counts.push_back(bytes_read);
        if (bytes_read < kRecordSize) break;
    }
    ::close(static_cast<int>(file));
    return counts;
}

TEST(CalendarFile, ReadsWholeRecordsUntilTheEnd) {
    TempDir dir;
    const struct {
        size_t size;
        std::vector<int> counts;
    } rows[] = {{0, {0}}, {62, {31, 31, 0}}, {70, {31, 31, 8}}};
    for (const auto& row : rows) {
        test::write_file(dir.path("cal"), std::string(row.size, 'r'));
        EXPECT_EQ(read_counts(dir.path("cal")), row.counts) << row.size << " bytes";
    }
}

TEST(CalendarFile, RecordsReadAreTheFilesBytes) {
    TempDir dir;
    const std::string bytes =
        test::record(86, 3, 15, 4, "first") + test::record(87, 4, 16, 5, "second");
    test::write_file(dir.path("cal"), bytes);
    FileHandle file = -1;
    ASSERT_EQ(open_calendar(dir.path("cal").c_str(), file), 0);
    for (int k = 0; k < 2; ++k) {
        AppointmentRecord record{};
        uint16_t bytes_read = 0;
        ASSERT_EQ(read_record(file, record, bytes_read), 0);
        // Compares the struct's raw memory with the file, which works only while the record's
        // layout in memory is its layout on disk, without padding.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record), kRecordSize),
                  bytes.substr(static_cast<size_t>(k) * kRecordSize, kRecordSize));
    }
    ::close(static_cast<int>(file));
}

TEST(CalendarFile, AppendsWholeRecordsAtTheEndAndKeepsTheRest) {
    // The first record appended lies inside a page, or crosses a page boundary with
    // its length byte before it or after it.
    for (const size_t filler : {40u, 4049u, 4062u}) {
        // With the first record the old file is 31 + filler bytes: 71, 4080 or 4093. From 4080 the
        // length byte, the fifth of a record, falls at 4084, before the boundary at 4096; from
        // 4093 it falls at 4097, after it.
        SCOPED_TRACE(filler);
        TempDir dir;
        const std::string old = test::record(86, 3, 15, 4, "kept") + std::string(filler, '\x7f');
        test::write_file(dir.path("cal"), old);
        FileHandle file = -1;
        ASSERT_EQ(open_calendar(dir.path("cal").c_str(), file), 0);
        AppointmentRecord record{};
        uint16_t bytes_read = 0;
        ASSERT_EQ(read_record(file, record, bytes_read), 0);
        int64_t end = -1;
        ASSERT_EQ(seek_to_end(file, end), 0);
        EXPECT_EQ(end, static_cast<int64_t>(old.size()));
        std::string expected = old;
        for (uint8_t day = 16; day <= 18; ++day) {
            // Only the day changes, so the appended records carry the text and the slot of the one
            // that was read.
            record.day = day;
            ASSERT_EQ(append_record(file, record, end), 0);
            // The caller moves the offset on: the second append needs old.size() + 31, the third
            // old.size() + 62.
            end += kRecordSize;
            expected += std::string(reinterpret_cast<const char*>(&record), kRecordSize);
        }
        ::close(static_cast<int>(file));
        EXPECT_EQ(test::read_file(dir.path("cal")), expected);
    }
}

TEST(CalendarFile, OpenRefusesWhatIsNoWritableRegularFile) {
    TempDir dir;
    test::write_file(dir.path("read-only"), test::record(86, 3, 15, 4, "x"));
    ASSERT_EQ(::chmod(dir.path("read-only").c_str(), 0444), 0);
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0666), 0);
    ASSERT_EQ(::mkdir(dir.path("folder").c_str(), 0777), 0);
    // 2 goes with a name that does not exist, also below a missing folder; 3 with a path that runs
    // through a plain file; 5 with something that exists but cannot be used as a writable regular
    // file.
    const struct {
        std::string name;
        DosErrorCode code;
    } rows[] = {
        {dir.path("missing"), 2},
        {dir.path("missing/x"), 2},
        {dir.path("read-only/x"), 3},
        {dir.path("read-only"), 5},
        {dir.path("fifo"), 5},
        {dir.path("folder"), 5},
        {"/dev/zero", 5},
        {"", 2},
    };
    for (const auto& row : rows) {
        FileHandle file = 12345;
        EXPECT_EQ(open_calendar(row.name.c_str(), file), row.code) << row.name;
        EXPECT_EQ(file, 12345) << "the handle is left untouched";
    }
    EXPECT_FALSE(test::file_exists(dir.path("missing"))) << "no file is created";
    EXPECT_EQ(test::read_file(dir.path("read-only")), test::record(86, 3, 15, 4, "x"));
}

// What a user may open, to copy into and to list, is what the file's rights give that
// user: a run as root (above) could open any of these. Each open is made in a child of
// the test as the user of an unprivileged run (nobody, where the test is root), on files
// that user owns, and, where the test is root, on files of root's.
TEST(CalendarFile, AUserOpensWhatTheFilesRightsGiveThatUser) {
    TempDir dir;
    dir.open_to_others();
    struct Row {
        std::string name;
        mode_t mode;
        bool users; // the user's own, or root's
        // DOS error codes, 0 for success. Copying needs reading as well as writing, so the
        // write-only file is refused for both uses.
        DosErrorCode to_copy, to_list;
    };
    // The first opens: the folder is open to the user, and the refusals are the files'.
    std::vector<Row> rows = {
        {"writable", 0644, true, 0, 0},
        {"read-only", 0444, true, 5, 0},
        {"write-only", 0200, true, 5, 5},
        {"locked", 0000, true, 5, 5},
    };
    // These rows need files owned by someone other than the user who opens them, which takes a
    // test running as root.
    if (test::runs_as_nobody()) {
        rows.push_back({"root's", 0644, false, 5, 0});
        rows.push_back({"root's, writable by all", 0666, false, 0, 0});
        rows.push_back({"root's, for its group", 0660, false, 5, 5});
    }
    const std::string bytes = test::record(86, 3, 15, 4, "x");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.path(row.name);
        test::write_with_rights(path, bytes, row.mode, row.users);
        const auto opened = [&path](bool to_copy) {
            // The child hands back one int: the DOS code, or -1 when listing succeeded but
            // reported a length other than the one record written. The int{} gives both returns
            // the same type, as a lambda without a stated return type requires.
            return test::call_unprivileged([&path, to_copy] {
                FileHandle file = -1;
                int64_t length = -1, modified = -1;
                ReadStep failed{};
                const DosErrorCode code =
                    to_copy ? open_calendar(path.c_str(), file)
                            : open_calendar_to_read(path.c_str(), file, length, modified, failed);
                if (code == 0) ::close(static_cast<int>(file));
                if (code == 0 && !to_copy && length != kRecordSize) return -1;
                return int{code};
            });
        };
        EXPECT_EQ(opened(true), row.to_copy) << "to copy into";
        EXPECT_EQ(opened(false), row.to_list) << "to list";
        // A mode such as 0000 would keep a test that is not root from reading its own file back,
        // so the rights are widened before the bytes are compared.
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        EXPECT_EQ(test::read_file(path), bytes);
    }
}

} // namespace
} // namespace recurra
