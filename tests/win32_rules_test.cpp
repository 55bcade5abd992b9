// The Windows host's own decisions, which need no Windows to run: the error numbers,
// which opened handles may be the calendar, and which name the open hands Windows.
#include "host/host_win32_rules.hpp"

#include <gtest/gtest.h>
#include <string>

namespace recurra::win32 {
namespace {

TEST(Win32Rules, MapWindowsErrorsToDosErrorCodes) {
    const struct {
        uint32_t error;
        DosErrorCode code;
        DosErrorCode flushing; // what the same error gives from FlushFileBuffers
    } rows[] = {
        {1, 1, 0},              // ERROR_INVALID_FUNCTION: a file system that cannot flush
        {2, 2, 2},              // ERROR_FILE_NOT_FOUND: Windows's first 88 are DOS's
        {5, 5, 5},              // ERROR_ACCESS_DENIED
        {32, 32, 32},           // ERROR_SHARING_VIOLATION: another run has the file
        {39, 39, 39},           // ERROR_HANDLE_DISK_FULL
        {88, 88, 88},           // ERROR_NET_WRITE_FAULT, the last of DOS's
        {89, 31, 31},           // ERROR_NO_PROC_SLOTS, Windows's own
        {112, 39, 39},          // ERROR_DISK_FULL
        {223, 39, 39},          // ERROR_FILE_TOO_LARGE
        {1295, 39, 39},         // ERROR_DISK_QUOTA_EXCEEDED
        {1816, 39, 39},         // ERROR_NOT_ENOUGH_QUOTA
        {1117, 31, 31},         // ERROR_IO_DEVICE
        {0xC000013A, 31, 31},   // no error number of any kind keeps its high bits
        {0x10000 + 39, 31, 31}, // nor wraps to a DOS number in 16 bits
        {0x10000 + 112, 31, 31},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(dos_error_code(row.error), row.code) << row.error;
        EXPECT_EQ(flush_error_code(row.error), row.flushing) << row.error;
    }
}

TEST(Win32Rules, OnlyAWritableDiskFileCanBeTheCalendar) {
    constexpr uint32_t kUnknown = 0, kChar = 2, kPipe = 3, kRemote = 0x8000;
    constexpr uint32_t kNormal = 0x80, kArchive = 0x20, kHidden = 0x2;
    // Each refusal with the HostError that words it for the lister (0: none).
    const struct {
        OpenedFile file;
        DosErrorCode refusal;
        HostError host_error;
    } rows[] = {
        {{kFileTypeDisk, 0, kNormal}, 0, 0},
        {{kFileTypeDisk, 0, kArchive | kHidden}, 0, 0},
        {{kFileTypeDisk, 0, kAttributeReadOnly | kArchive}, 5, 5},
        {{kFileTypeDisk, 0, kAttributeDirectory}, 5, kIsFolder},
        {{kFileTypeDisk, 6, 0}, 6, 6}, // the information call failed: its error
        {{kFileTypeDisk, 1117, 0}, 31, 1117},
        // A pipe or a device goes by its type, whatever the information call said.
        {{kPipe, 0, kNormal}, 5, kNotRegularFile},
        {{kPipe, 87, 0}, 5, kNotRegularFile},
        {{kChar, 0, kNormal}, 5, kNotRegularFile},
        {{kChar, 1, 0}, 5, kNotRegularFile},
        {{kUnknown, 0, kNormal}, 5, kNotRegularFile},
        {{kRemote, 0, kNormal}, 5, kNotRegularFile},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "type " << row.file.type << ", information error " << row.file.info_error
                     << ", attributes " << row.file.attributes);
        EXPECT_EQ(calendar_refusal(row.file), row.refusal);
        if (row.refusal != 0) {
            EXPECT_EQ(refusal_error(row.file), row.host_error);
        }
    }
}

TEST(Win32Rules, ALongFullPathTakesItsExtendedForm) {
    EXPECT_FALSE(needs_long_form(259)); // MAX_PATH with its zero
    EXPECT_TRUE(needs_long_form(260));
    const struct {
        std::u16string full, long_form;
    } rows[] = {
        {u"C:\\a\\cal.dat", u"\\\\?\\C:\\a\\cal.dat"},
        {u"Z:\\tmp\\x", u"\\\\?\\Z:\\tmp\\x"},
        {u"\\\\server\\share\\cal.dat", u"\\\\?\\UNC\\server\\share\\cal.dat"},
        {u"\\\\?\\C:\\a\\cal.dat", u"\\\\?\\C:\\a\\cal.dat"},
        {u"\\\\?\\UNC\\server\\share\\x", u"\\\\?\\UNC\\server\\share\\x"},
        {u"\\\\.\\NUL", u"\\\\.\\NUL"},
    };
    for (const auto& row : rows) {
        std::u16string out(row.full.size() + kLongFormPrefix + 1, u'#');
        const size_t length = long_form(row.full.data(), row.full.size(), out.data());
        EXPECT_EQ(length, row.long_form.size());
        EXPECT_EQ(out[length], u'\0');
        out.resize(length);
        EXPECT_TRUE(out == row.long_form) << std::string(row.full.begin(), row.full.end());
    }
}

TEST(Win32Rules, ANameIsOpenedAsTypedUntilItsFullPathPassesMaxPath) {
    // Full paths of 259 and 260 characters, each typed as a name in C:\dir.
    const std::u16string file(259 - 7, u'a'), longer = file + u'b';
    const struct {
        std::u16string typed, full, opened; // opened empty: the typed name itself
    } rows[] = {
        {u"cal.dat", u"C:\\dir\\cal.dat", u""},
        {u"NUL", u"\\\\.\\NUL", u""},            // a device goes to Windows's rules as typed
        {u"cal.dat.", u"C:\\dir\\cal.dat", u""}, // and so does a trailing dot
        {file, u"C:\\dir\\" + file, u""},
        {longer, u"C:\\dir\\" + longer, u"\\\\?\\C:\\dir\\" + longer},
        {u"\\\\server\\share\\" + longer, u"\\\\server\\share\\" + longer,
         u"\\\\?\\UNC\\server\\share\\" + longer},
    };
    for (const auto& row : rows) {
        std::u16string out(row.full.size() + kLongFormPrefix + 1, u'#');
        const char16_t* opened =
            name_to_open(row.typed.c_str(), row.full.c_str(), row.full.size(), out.data());
        const std::string shown(row.full.begin(), row.full.end());
        if (row.opened.empty()) {
            EXPECT_EQ(opened, row.typed.c_str()) << shown;
            EXPECT_TRUE(out == std::u16string(out.size(), u'#')) << shown << ": out written";
        } else {
            EXPECT_EQ(opened, out.data()) << shown << " is opened as typed";
            EXPECT_TRUE(std::u16string(out.data()) == row.opened) << shown;
        }
    }
}

} // namespace
} // namespace recurra::win32
