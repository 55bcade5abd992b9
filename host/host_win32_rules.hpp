// What the Windows host decides without calling Windows: which DOS error number a
// Windows error becomes, whether an opened handle may be the calendar, and which name
// the open hands Windows (the \\?\ form of one too long for MAX_PATH). Pure functions
// over Windows's own numbers, so the same code that host_win32.cpp runs is also
// compiled, and tested, on Linux.
#pragma once

#include "host/host.hpp"

#include <cstddef>
#include <cstdint>

namespace recurra::win32 {

// Windows's numbers that the rules below name (host_win32.cpp checks each against
// <windows.h>).
inline constexpr uint32_t kErrorInvalidFunction = 1;   // ERROR_INVALID_FUNCTION
inline constexpr uint32_t kErrorDiskFull = 112;        // ERROR_DISK_FULL
inline constexpr uint32_t kErrorFileTooLarge = 223;    // ERROR_FILE_TOO_LARGE
inline constexpr uint32_t kErrorDiskQuota = 1295;      // ERROR_DISK_QUOTA_EXCEEDED
inline constexpr uint32_t kErrorNotEnoughQuota = 1816; // ERROR_NOT_ENOUGH_QUOTA
inline constexpr uint32_t kFileTypeDisk = 1;           // FILE_TYPE_DISK
inline constexpr uint32_t kAttributeReadOnly = 0x1;    // FILE_ATTRIBUTE_READONLY
inline constexpr uint32_t kAttributeDirectory = 0x10;  // FILE_ATTRIBUTE_DIRECTORY
inline constexpr size_t kMaxPath = 260;                // MAX_PATH, with its zero

// Takes a GetLastError value; gives its DosErrorCode. Windows keeps the MS-DOS error
// numbers as its own first 88; a full disk, a quota and a file-size limit are all 39.
constexpr DosErrorCode dos_error_code(uint32_t error) noexcept {
    if (error >= 1 && error <= 88) return static_cast<DosErrorCode>(error);
    switch (error) {
    case kErrorDiskFull:
    case kErrorFileTooLarge:
    case kErrorDiskQuota:
    case kErrorNotEnoughQuota:
        return kDiskFull;
    default:
        return kGeneralFailure;
    }
}

// Takes the GetLastError value of a failed FlushFileBuffers; gives its DosErrorCode, or
// 0 where the file system cannot flush at all (so nothing waits to be written out).
constexpr DosErrorCode flush_error_code(uint32_t error) noexcept {
    return error == kErrorInvalidFunction ? DosErrorCode{0} : dos_error_code(error);
}

// What Windows says of a freshly opened handle: its GetFileType, and the GetLastError
// value of a failed GetFileInformationByHandle (0 when it worked) with the attributes
// that call gave.
struct OpenedFile {
    uint32_t type;
    uint32_t info_error;
    uint32_t attributes;
};

// Gives 0 when the handle may be the calendar, else the DosErrorCode that refuses it:
// anything but a disk file (a pipe, NUL, CON) by its type alone, whatever the
// information call gave; a disk file by a failed information call, or for being a
// folder or read-only.
constexpr DosErrorCode calendar_refusal(const OpenedFile& file) noexcept {
    if (file.type != kFileTypeDisk) return kAccessDenied;
    if (file.info_error != 0) return dos_error_code(file.info_error);
    if ((file.attributes & (kAttributeReadOnly | kAttributeDirectory)) != 0) return kAccessDenied;
    return 0;
}

// The HostError of a refusal that calendar_refusal gave: a handle that is no disk
// file, a folder, and a read-only file (Windows's own access denied, 5), or the
// failure of the information call.
constexpr HostError refusal_error(const OpenedFile& file) noexcept {
    if (file.type != kFileTypeDisk) return kNotRegularFile;
    if (file.info_error != 0) return static_cast<HostError>(file.info_error);
    if ((file.attributes & kAttributeDirectory) != 0) return kIsFolder;
    return kAccessDenied;
}

// Whether a full path of `length` characters (no zero) is past what Windows opens
// without long-path support, and must be opened in its \\?\ form.
constexpr bool needs_long_form(size_t length) noexcept { return length >= kMaxPath; }

// The most characters that long_form puts before a full path's own.
inline constexpr size_t kLongFormPrefix = 8; // \\?\UNC\ in place of the leading "\\"

// Takes a full path as GetFullPathNameW gives it (`length` characters); writes into
// `out`, which has room for `length` + kLongFormPrefix + 1, its \\?\ form with a zero,
// and gives that form's length. C:\x becomes \\?\C:\x, \\server\share\x becomes
// \\?\UNC\server\share\x, and a path already in the \\?\ or \\.\ form stays as it is.
template <typename Char>
constexpr size_t long_form(const Char* full, size_t length, Char* out) noexcept {
    const auto is_slash = [](Char c) { return c == Char('\\'); };
    size_t at = 0;
    const auto put = [&](const char* text) {
        while (*text != '\0') out[at++] = Char(*text++);
    };
    size_t from = 0;
    const bool unc = length >= 2 && is_slash(full[0]) && is_slash(full[1]);
    if (unc && length >= 4 && (full[2] == Char('?') || full[2] == Char('.')) && is_slash(full[3])) {
        // already \\?\ or \\.\: Windows takes it as it is
    } else if (unc) {
        put("\\\\?\\UNC\\");
        from = 2;
    } else {
        put("\\\\?\\");
    }
    for (size_t i = from; i < length; ++i) out[at++] = full[i];
    out[at] = Char(0);
    return at;
}

// Takes a name as typed and its full path (`length` characters, as GetFullPathNameW gives
// it, 0 where it gave none); gives the name to hand CreateFileW. Past MAX_PATH that is
// the path's \\?\ form, written into `out` (room for `length` + kLongFormPrefix + 1),
// since Windows without long-path support opens such a path in no other form. Else it
// is the typed name, so that Windows's own rules for names (devices, trailing dots and
// spaces) apply to it as to every program's; `full` and `out` are then left alone.
template <typename Char>
constexpr const Char* name_to_open(const Char* typed, const Char* full, size_t length,
                                   Char* out) noexcept {
    if (!needs_long_form(length)) return typed;
    long_form(full, length, out);
    return out;
}

} // namespace recurra::win32
