// The Windows host: the calendar file on CreateFileW/ReadFile/SetFilePointerEx/WriteFile/
// SetEndOfFile/FlushFileBuffers, the console on the standard handles, and the command
// line read by Windows's own rules. Everything goes to Win32 directly, none of it
// through the C runtime; GetLastError becomes a DosErrorCode in one place, last_error,
// by the rules of host_win32_rules.hpp, and is kept as the HostError of the last failure.
#include "host/host.hpp"
#include "host/host_win32_rules.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

static_assert(recurra::win32::kErrorInvalidFunction == ERROR_INVALID_FUNCTION);
static_assert(recurra::win32::kErrorDiskFull == ERROR_DISK_FULL);
static_assert(recurra::win32::kErrorFileTooLarge == ERROR_FILE_TOO_LARGE);
#ifdef ERROR_DISK_QUOTA_EXCEEDED // Windows's SDK has it; mingw-w64's headers lack it
static_assert(recurra::win32::kErrorDiskQuota == ERROR_DISK_QUOTA_EXCEEDED);
#endif
static_assert(recurra::win32::kErrorNotEnoughQuota == ERROR_NOT_ENOUGH_QUOTA);
static_assert(recurra::win32::kFileTypeDisk == FILE_TYPE_DISK);
static_assert(recurra::win32::kAttributeReadOnly == FILE_ATTRIBUTE_READONLY);
static_assert(recurra::win32::kAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(recurra::win32::kMaxPath == MAX_PATH);

namespace recurra {

namespace {

// The GetLastError value of the last failure, or a refusal of the host's own.
HostError last_failure = 0;

// Keeps `error` (a GetLastError value) as the last failure; gives its DosErrorCode.
DosErrorCode failed_with(DWORD error) noexcept {
    last_failure = static_cast<HostError>(error);
    return win32::dos_error_code(error);
}

// Gives the DosErrorCode of the failure that the calling thread's last call reported.
DosErrorCode last_error() noexcept { return failed_with(::GetLastError()); }

// FileHandle is an intptr_t, wide enough for a HANDLE, so the one that host_open stored
// comes back unchanged.
HANDLE handle_of(FileHandle file) noexcept { return reinterpret_cast<HANDLE>(file); }

// Whether a standard handle is there at all: neither NULL nor INVALID_HANDLE_VALUE.
bool is_handle(HANDLE handle) noexcept {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The largest piece handed to one console read or write: older consoles fail a
// write much larger than this.
constexpr DWORD kConsoleChunk = 16384;

// The command line's words as the program has them and shows them (UTF-8) and as
// Windows gave them (UTF-16, which the file system gets); word i of each is the same.
// They live as long as the process.
struct CommandLine {
    int count = 0;
    char** words = nullptr;
    wchar_t** wide = nullptr;
};
CommandLine command_line;

// Drops every standard handle whose number names nothing open in this process (a
// parent may pass numbers it never let the process inherit), so no open can reuse it.
// Only ERROR_INVALID_HANDLE says that: a handle whose type cannot be told for any
// other reason may still work, and is kept.
void drop_dead_standard_handles() noexcept {
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = ::GetStdHandle(which);
        if (!is_handle(handle)) continue;
        ::SetLastError(NO_ERROR);
        if (::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() == ERROR_INVALID_HANDLE)
            ::SetStdHandle(which, nullptr);
    }
}

// Takes the UTF-16 words of the command line; converts them to UTF-8 into one block of
// pointers and strings that is never freed. Gives false when that fails.
bool keep_words(wchar_t** wide, int count) noexcept {
    const auto words = static_cast<size_t>(count);
    size_t text_bytes = 0;
    for (size_t i = 0; i < words; ++i) {
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        if (n <= 0) return false;
        text_bytes += static_cast<size_t>(n);
    }
    const size_t pointer_bytes = (words + 1) * sizeof(char*);
    void* block = ::HeapAlloc(::GetProcessHeap(), 0, pointer_bytes + text_bytes);
    if (block == nullptr) return false;
    auto** shown = static_cast<char**>(block);
    char* text = static_cast<char*>(block) + pointer_bytes;
    for (size_t i = 0; i < words; ++i) {
        const int room = static_cast<int>(text_bytes);
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text, room, nullptr, nullptr);
        if (n <= 0) return false;
        shown[i] = text;
        text += n;
        text_bytes -= static_cast<size_t>(n);
    }
    shown[words] = nullptr;
    command_line = {count, shown, wide};
    return true;
}

// A file's name in UTF-16, to hand to CreateFileW; `name` points at it.
struct WideName {
    const wchar_t* name = nullptr;
    wchar_t* converted = nullptr; // on the process heap, or none
    WideName() noexcept = default;
    WideName(const WideName&) = delete;
    WideName& operator=(const WideName&) = delete;
    ~WideName() noexcept {
        if (converted != nullptr) ::HeapFree(::GetProcessHeap(), 0, converted);
    }
};

// strcmp's test for equal texts, written out: this host calls nothing of the C runtime.
bool same_text(const char* a, const char* b) noexcept {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Takes a name; gives in `wide` the same name in UTF-16: for the text of an argument
// (a word after the program's name), that word as Windows gave it, so that a name stays
// exact even where UTF-8 cannot carry it (a lone surrogate); any other name converted
// from UTF-8. Gives 0 or the DosErrorCode.
DosErrorCode wide_name(const char* name, WideName& wide) noexcept {
    for (int i = 1; i < command_line.count; ++i) {
        if (same_text(command_line.words[i], name)) {
            wide.name = command_line.wide[i];
            return 0;
        }
    }
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (n <= 0) return last_error();
    const size_t bytes = static_cast<size_t>(n) * sizeof(wchar_t);
    wide.converted = static_cast<wchar_t*>(::HeapAlloc(::GetProcessHeap(), 0, bytes));
    if (wide.converted == nullptr) return failed_with(ERROR_NOT_ENOUGH_MEMORY);
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.converted, n) != n)
        return last_error();
    wide.name = wide.converted;
    return 0;
}

// The exit code of a run that Ctrl-C or its kin end: the code that Windows's own
// handler gives a program it ends so.
constexpr UINT kStoppedExitCode = STATUS_CONTROL_C_EXIT;

// Set by the main thread while the writer holds the stops (plain stores, never a lock).
std::atomic<bool> stops_held{false};

// Set by the console's control handler as it starts: the process is about to end.
std::atomic<bool> stopping{false};

// The console's control handler, which Windows runs on a thread of its own for Ctrl-C,
// Ctrl-Break, a closed console, a logoff and a shutdown: marks the stop, then ends the
// process with kStoppedExitCode, unless the stops are held: then it waits, and the
// main thread's release ends the process. It never returns. Both flags are sequentially
// consistent: either this sees the hold, or the main thread sees the stop as it holds.
BOOL WINAPI end_between_records(DWORD) noexcept {
    stopping.store(true);
    if (!stops_held.load()) ::ExitProcess(kStoppedExitCode);
    for (;;) ::Sleep(INFINITE);
}

// Installs end_between_records in place of Windows's handler, which would end the
// process at whatever moment the event comes. Gives false when Windows refuses it.
bool install_stop_handler() noexcept {
    return ::SetConsoleCtrlHandler(end_between_records, TRUE) != 0;
}

// Takes whether a console read came back cut short (ERROR_OPERATION_ABORTED, which
// Ctrl-C gives at a console, and Ctrl-Z alone on a line too). While a console event is
// being handled, or once one begins within a quarter of a second of such a cut, it
// never returns: the handler ends the process. Otherwise the read ends the input.
void wait_if_stopping(bool read_cut_short) noexcept {
    for (int waited_ms = 0; read_cut_short && waited_ms < 250 && !stopping.load(); waited_ms += 10)
        ::Sleep(10);
    while (stopping.load()) ::Sleep(INFINITE); // the handler ends the process
}

// Takes a name in UTF-16; opens that existing file with `access` into `handle`, sharing
// it as `share` says (for the copier: reading and writing, letting other programs read
// it but nobody else write it while the run lasts, so a second run is refused), under
// the name that win32::name_to_open chooses.
DosErrorCode open_existing(const wchar_t* typed, DWORD access, DWORD share,
                           HANDLE& handle) noexcept {
    // The full path, and behind it its \\?\ form, in one block on the process heap: only
    // a path too long to go as typed needs them.
    wchar_t* block = nullptr;
    wchar_t* long_name = nullptr;
    size_t length = 0;
    const DWORD room = ::GetFullPathNameW(typed, 0, nullptr, nullptr); // with its zero
    if (room != 0 && win32::needs_long_form(room - 1)) {
        const size_t chars = 2 * size_t{room} + win32::kLongFormPrefix;
        block = static_cast<wchar_t*>(::HeapAlloc(::GetProcessHeap(), 0, chars * sizeof(wchar_t)));
        if (block == nullptr) return failed_with(ERROR_NOT_ENOUGH_MEMORY);
        const DWORD got = ::GetFullPathNameW(typed, room, block, nullptr);
        if (got == 0 || got >= room) {
            const DosErrorCode code = got == 0 ? last_error() : failed_with(ERROR_PATH_NOT_FOUND);
            ::HeapFree(::GetProcessHeap(), 0, block);
            return code;
        }
        length = got;
        long_name = block + room;
    }
    handle = ::CreateFileW(win32::name_to_open(typed, block, length, long_name), access, share,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DosErrorCode code = handle == INVALID_HANDLE_VALUE ? last_error() : 0;
    if (block != nullptr) ::HeapFree(::GetProcessHeap(), 0, block);
    return code;
}

// Takes a freshly opened handle; gives 0 when it may be the calendar, else the
// DosErrorCode that refuses it, and then closes it. With `read_only_fine` a read-only
// file is taken like any other (the lister's).
DosErrorCode refusal_of(HANDLE handle, bool read_only_fine) noexcept {
    win32::OpenedFile opened{::GetFileType(handle), 0, 0};
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info)) {
        opened.attributes = info.dwFileAttributes;
        if (read_only_fine) opened.attributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
    } else {
        opened.info_error = ::GetLastError();
    }
    const DosErrorCode code = win32::calendar_refusal(opened);
    if (code == 0) return 0;
    last_failure = win32::refusal_error(opened);
    ::CloseHandle(handle);
    return code;
}

} // namespace

// Puts the console's control handler in place, drops dead standard handles, then gives argc and
// argv the words of GetCommandLineW as CommandLineToArgvW splits them, in UTF-8; false when they
// cannot be had.
bool host_start(int& argc, char**& argv) noexcept {
    // A drive with no disk in it fails the open instead of asking on a dialog box.
    ::SetErrorMode(SEM_FAILCRITICALERRORS);
    if (!install_stop_handler()) return false;
    drop_dead_standard_handles();
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr || count < 1 || !keep_words(wide, count)) return false;
    argc = command_line.count;
    argv = command_line.words;
    return true;
}

// Both programs travel with one README.txt.
HelpTerms host_help_terms() noexcept { return {true, "README.txt", "README.txt"}; }

// CreateFileW on the name in UTF-16, shared with readers only; a handle that is no disk
// file, or a read-only file or a directory, is closed again and refused with 5.
DosErrorCode host_open(const char* name, FileHandle& file) noexcept {
    WideName wide;
    if (const DosErrorCode code = wide_name(name, wide); code != 0) return code;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DosErrorCode code =
            open_existing(wide.name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, handle);
        code != 0)
        return code;
    if (const DosErrorCode code = refusal_of(handle, false); code != 0) return code;
    file = reinterpret_cast<FileHandle>(handle);
    return 0;
}

// CreateFileW for reading only, sharing the file with readers and writers alike; a
// handle that is no disk file, or a directory, is closed again and refused with 5. A
// read-only file is listed like any other.
DosErrorCode host_open_to_read(const char* name, FileHandle& file) noexcept {
    WideName wide;
    if (const DosErrorCode code = wide_name(name, wide); code != 0) return code;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const DosErrorCode code =
            open_existing(wide.name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, handle);
        code != 0)
        return code;
    if (const DosErrorCode code = refusal_of(handle, true); code != 0) return code;
    file = reinterpret_cast<FileHandle>(handle);
    return 0;
}

// GetFileSizeEx and GetFileTime's last write, a FILETIME of 100 ns steps since 1601.
DosErrorCode host_file_facts(FileHandle file, int64_t& length, int64_t& modified) noexcept {
    LARGE_INTEGER size{};
    FILETIME written{};
    if (!::GetFileSizeEx(handle_of(file), &size) ||
        !::GetFileTime(handle_of(file), nullptr, nullptr, &written))
        return last_error();
    const uint64_t steps = (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
    constexpr int64_t kSeconds1601To1970 = 11644473600;
    length = size.QuadPart;
    modified = static_cast<int64_t>(steps / 10000000) - kSeconds1601To1970;
    return 0;
}

// One ReadFile at the file pointer; at the end of the file it succeeds with 0 bytes.
DosErrorCode host_read(FileHandle file, void* buffer, uint16_t size, uint16_t& got) noexcept {
    DWORD n = 0;
    if (!::ReadFile(handle_of(file), buffer, size, &n, nullptr)) {
        got = 0;
        return last_error();
    }
    got = static_cast<uint16_t>(n);
    return 0;
}

// SetFilePointerEx to the end; the new position is the file's length.
DosErrorCode host_file_length(FileHandle file, int64_t& length) noexcept {
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(handle_of(file), LARGE_INTEGER{}, &position, FILE_END))
        return last_error();
    length = position.QuadPart;
    return 0;
}

// WriteFile, the rest again after a short one. Each names its own offset (an OVERLAPPED
// on this synchronous handle), which also leaves the file pointer after the bytes.
DosErrorCode host_write(FileHandle file, const void* bytes, uint16_t size, int64_t at) noexcept {
    const auto* data = static_cast<const unsigned char*>(bytes);
    DWORD done = 0;
    DosErrorCode code = 0;
    while (done < size) {
        const uint64_t offset = static_cast<uint64_t>(at) + done;
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(offset);
        place.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (!::WriteFile(handle_of(file), data + done, size - done, &n, &place)) {
            code = last_error();
            break;
        }
        if (n == 0) { // a write that moves nothing would be asked again for ever
            code = failed_with(ERROR_WRITE_FAULT);
            break;
        }
        done += n;
    }
    return code;
}

// SetFilePointerEx to the length, then SetEndOfFile there.
DosErrorCode host_cut(FileHandle file, int64_t length) noexcept {
    LARGE_INTEGER position{};
    position.QuadPart = length;
    const bool cut = ::SetFilePointerEx(handle_of(file), position, nullptr, FILE_BEGIN) &&
                     ::SetEndOfFile(handle_of(file));
    return cut ? 0 : last_error();
}

// A page, as on Linux: a WriteFile that crosses a page need not land whole. Under wine it
// is one write of the page cache, which a kill can stop between two pages, and on a
// full disk it keeps the part that fits; a piece that lies in one page lands whole or
// not at all. A write past the end grows the file with zeros below it, as the writer
// needs.
int64_t host_untorn_span() noexcept { return 4096; }

// Plain stores on the main thread. A console event that came as the hold began ends the
// process here, from the main thread, as the handler would have; one that comes while
// the stops are held waits in the handler, also through a second hold.
void host_hold_stops() noexcept {
    if (stops_held.exchange(true)) return;
    if (stopping.load()) ::ExitProcess(kStoppedExitCode);
}

// A console event that came meanwhile ends the process here.
void host_release_stops() noexcept {
    stops_held.store(false);
    if (stopping.load()) ::ExitProcess(kStoppedExitCode);
}

void host_keep_stops() noexcept {
    if (stopping.load()) ::ExitProcess(kStoppedExitCode);
}

// A file system that cannot flush at all keeps nothing back, so its refusal is no
// failure (win32::flush_error_code).
DosErrorCode host_flush(FileHandle file) noexcept {
    if (::FlushFileBuffers(handle_of(file))) return 0;
    return win32::flush_error_code(::GetLastError());
}

namespace {

// WriteFile of the bytes unchanged until every one is out.
DosErrorCode write_bytes(HANDLE out, const char* data, size_t size) noexcept {
    while (size > 0) {
        const DWORD chunk = size < kConsoleChunk ? static_cast<DWORD>(size) : kConsoleChunk;
        DWORD n = 0;
        if (!::WriteFile(out, data, chunk, &n, nullptr)) return last_error();
        if (n == 0) return failed_with(ERROR_WRITE_FAULT);
        data += n;
        size -= n;
    }
    return 0;
}

// The first bytes of a UTF-8 character that a write to a console ended within, which
// the next write to that stream completes.
struct HeldCharacter {
    char bytes[4];
    DWORD size = 0;
};
HeldCharacter held_for_output, held_for_error;

// Of `size` bytes of UTF-8, the count that ends on a whole character: the first bytes
// of a character that they end within are left off. A byte that begins no character
// stands for one, which the conversion shows as U+FFFD.
DWORD whole_characters(const char* bytes, DWORD size) noexcept {
    for (DWORD back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) continue; // a continuation byte
        const DWORD length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

// The UTF-8 bytes in UTF-16 through WriteConsoleW, which a console shows as they are
// whatever its code page, until every one is out; a character that they end within is
// held for the next write.
DosErrorCode write_console(HANDLE console, HeldCharacter& held, const char* data,
                           size_t size) noexcept {
    constexpr DWORD kChunk = 4096;
    char bytes[kChunk + sizeof held.bytes];
    wchar_t wide[kChunk + sizeof held.bytes];
    while (size > 0) {
        DWORD used = 0;
        for (; used < held.size; ++used) bytes[used] = held.bytes[used];
        for (; used < kChunk + held.size && size > 0; ++used, ++data, --size) bytes[used] = *data;
        const DWORD whole = whole_characters(bytes, used);
        held.size = used - whole;
        for (DWORD k = 0; k < held.size; ++k) held.bytes[k] = bytes[whole + k];
        if (whole == 0) continue;
        const int count = ::MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(whole), wide,
                                                static_cast<int>(kChunk + sizeof held.bytes));
        if (count <= 0) return last_error();
        for (DWORD done = 0; done < static_cast<DWORD>(count);) {
            DWORD n = 0;
            if (!::WriteConsoleW(console, wide + done, static_cast<DWORD>(count) - done, &n,
                                 nullptr))
                return last_error();
            if (n == 0) return failed_with(ERROR_WRITE_FAULT);
            done += n;
        }
    }
    return 0;
}

} // namespace

// A console is written in UTF-16, a pipe or a file in the UTF-8 bytes unchanged; a
// missing handle fails as an invalid one.
DosErrorCode host_stream_write(Stream stream, const char* data, size_t size) noexcept {
    const HANDLE out =
        ::GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (!is_handle(out)) return failed_with(ERROR_INVALID_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(out, &mode)) return write_bytes(out, data, size);
    return write_console(out, stream == Stream::output ? held_for_output : held_for_error, data,
                         size);
}

// One ReadFile from the standard input, the bytes unchanged; 0 at its end, on a
// failure, and without a standard input. A read that a console event cut short, or
// that ends while the event's handler is on its way, waits for the handler instead.
size_t host_console_read(char* buffer, size_t size) noexcept {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!is_handle(in)) return 0;
    const DWORD chunk = size < kConsoleChunk ? static_cast<DWORD>(size) : kConsoleChunk;
    DWORD n = 0;
    ::SetLastError(NO_ERROR);
    const bool read = ::ReadFile(in, buffer, chunk, &n, nullptr) != 0;
    if (read && n > 0) return n;
    // Ctrl-C at a console read gives no bytes and ERROR_OPERATION_ABORTED, whether the
    // call fails or not, while the handler starts on a thread of its own. That must not
    // pass for the end of the replies, to be refused with status 1 first.
    wait_if_stopping(::GetLastError() == ERROR_OPERATION_ABORTED);
    return 0; // a failed read, a broken pipe among them, ends the input like its end
}

// Large pages on Windows need a privilege that a user is not given (SeLockMemoryPrivilege),
// so every block is ordinary committed memory.
void* host_block(size_t size) noexcept {
    return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void host_release_block(void* block, size_t) noexcept {
    if (block != nullptr) ::VirtualFree(block, 0, MEM_RELEASE);
}

// The CR is the program's own to write: WriteFile passes the bytes as they are, with no
// text mode of a C runtime to add it.
std::string_view host_line_break() noexcept { return "\r\n"; }

HostError host_last_error() noexcept { return last_failure; }

// FormatMessageW's words for a GetLastError value, in UTF-8, without the full stop and
// line break that Windows ends them with; the host's own refusals in words of the same
// kind. A value Windows has no words for is named by its number.
size_t host_error_words(HostError error, char* out, size_t room) noexcept {
    const char* own = error == kNotRegularFile ? "Not a regular file"
                      : error == kIsFolder     ? "Is a directory"
                                               : nullptr;
    size_t n = 0;
    if (own != nullptr) {
        for (; n < room && own[n] != '\0'; ++n) out[n] = own[n];
        return n;
    }
    wchar_t wide[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, static_cast<DWORD>(error), 0, wide, 512, nullptr);
    while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' ||
                          wide[length - 1] == L' ' || wide[length - 1] == L'.'))
        --length;
    if (length > 0) {
        const int got = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), out,
                                              static_cast<int>(room), nullptr, nullptr);
        if (got > 0) return static_cast<size_t>(got);
    }
    // No words: "error 1234", the number written out without the C runtime.
    const char prefix[] = "error ";
    for (; n < room && prefix[n] != '\0'; ++n) out[n] = prefix[n];
    char digits[12];
    size_t at = sizeof digits;
    auto value = static_cast<uint32_t>(error);
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (; at < sizeof digits && n < room; ++at) out[n++] = digits[at];
    return n;
}

} // namespace recurra
