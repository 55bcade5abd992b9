// The lister's index of a calendar's appointments and its sort: by date, then time,
// then place in the file; for the export, then by a hash of the text, so that equal
// appointments lie side by side.
#pragma once

#include "calfile/record.hpp"
#include "host/host.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

namespace recurra {

// A block of plain values from the host's memory, given back when it goes. The lister
// reads its records and its index at random, so the host gives large blocks in large
// pages where it has them; null when memory ran out.
template <typename T> struct BlockRelease {
    size_t count;
    void operator()(T* block) const noexcept { host_release_block(block, count * sizeof(T)); }
};
template <typename T> using Block = std::unique_ptr<T[], BlockRelease<T>>;
template <typename T> Block<T> allocate(size_t count) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    if (count > PTRDIFF_MAX / sizeof(T)) return Block<T>(nullptr, {0}); // no block that large
    const size_t size = count == 0 ? 1 : count;
    return Block<T>(static_cast<T*>(host_block(size * sizeof(T))), {size});
}

// An index entry, a listable record's date and slot above its place in the file, so that
// entries sort by date, then time, then place:
//   bits 63..56  the year offset      bits 41..34  the export's hash of the text, or 0
//   bits 55..52  the month (1 to 12)  bit  33      the export's mark of equal hashes
//   bits 51..47  the day (1 to 31)                 ordered by text, or 0
//   bits 46..42  the slot (1 to 26)   bit  32      the export's mark of an entry taken
//   bits 31..0   the place                         by an event, or 0
// The export's entries give the place only the low bits that the file's records need
// (EntryLayout); the bits above it carry more of the text's hash and the mark of an entry
// that a step leads from to one of its own slot and text.
using Entry = uint64_t;

inline constexpr int kWhenShift = 42;  // the date and slot
inline constexpr int kGroupShift = 34; // the date, slot and hash of the text
inline constexpr int kHashBits = 8;
inline constexpr Entry kOrdered = Entry{1} << 33;
inline constexpr Entry kTaken = Entry{1} << 32;
inline constexpr Entry kFollowed = Entry{1} << 31;

// How an export's entry shares its low 32 bits: the place in its low `place_bits`, then
// `more_bits` more of the text's hash, then the mark kFollowed in bit 31. A file of more
// than 2^31 records leaves the place all 32 and no room for the mark (`marked` false).
struct EntryLayout {
    int place_bits;
    int more_bits;
    uint32_t place_mask;
    uint32_t more_mask;
    bool marked;
};

// The bits of a text's hash below those in bits 41..34 that an entry can carry.
inline constexpr int kMoreHashBits = 24;

constexpr EntryLayout entry_layout(size_t records) noexcept {
    const auto place_bits = static_cast<int>(std::bit_width(records > 1 ? records - 1 : size_t{1}));
    const int more_bits = std::clamp(31 - place_bits, 0, kMoreHashBits);
    const uint32_t place_mask = place_bits >= 32 ? UINT32_MAX : (uint32_t{1} << place_bits) - 1;
    const uint32_t more_mask = ((uint32_t{1} << more_bits) - 1) << (place_bits & 31);
    return {place_bits, more_bits, place_mask, more_bits == 0 ? 0 : more_mask, place_bits < 32};
}

constexpr Entry entry_of(const AppointmentRecord& record, size_t place) noexcept {
    return (Entry{record.year_offset} << 56) | (Entry{record.month} << 52) |
           (Entry{record.day} << 47) | (Entry{record.slot} << kWhenShift) |
           static_cast<uint32_t>(place);
}

constexpr size_t place_of(Entry entry) noexcept { return static_cast<uint32_t>(entry); }

// The date and slot of an entry, which compare as the entries do.
using When = uint32_t;
constexpr When when_of(Entry entry) noexcept { return static_cast<When>(entry >> kWhenShift); }
constexpr When when_from(uint32_t year_offset, uint32_t month, uint32_t day,
                         uint32_t slot) noexcept {
    return year_offset << 14 | month << 10 | day << 5 | slot;
}
constexpr uint32_t year_offset_of(When when) noexcept { return when >> 14; }
constexpr uint32_t month_of(When when) noexcept { return when >> 10 & 0xF; }
constexpr uint32_t day_of(When when) noexcept { return when >> 5 & 0x1F; }
constexpr uint32_t slot_of(When when) noexcept { return when & 0x1F; }

// The months that a listable record can name, each year's twelve in order: the first
// step of the sort puts each entry among those of its month.
inline constexpr size_t kMonths = 256 * 12;
constexpr size_t month_number(When when) noexcept {
    return year_offset_of(when) * 12 + month_of(when) - 1;
}

// Where each month's entries begin in the index, and behind the last its end.
using MonthStarts = std::array<uint32_t, kMonths + 1>;

// The months from the first that holds entries to the last, [first, end); none in an
// empty index. A small file's entries lie in a few of the 3,072 months, and a pass over
// all of them would cost more than its entries.
struct MonthSpan {
    size_t first;
    size_t end;
};
inline MonthSpan months_held(const MonthStarts& starts) noexcept {
    // The first start above 0 is that of the month after the first that holds entries;
    // the first start at the end, that of the month after the last.
    const auto first =
        static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), 0u) - starts.begin());
    const auto end = static_cast<size_t>(
        std::lower_bound(starts.begin(), starts.end(), starts[kMonths]) - starts.begin());
    return first > end ? MonthSpan{0, 0} : MonthSpan{first - 1, end};
}

// The most records an index can name: a place takes 32 bits.
inline constexpr uint64_t kMostRecords = UINT32_MAX;

// A date as the listing compares dates: (year - 1900) * 65536 + month * 256 + day, so
// that dates compare as their keys do, also before 1900 (negative) and after 2155 (the
// years 1 to 9999 fit).
using DateKey = int32_t;
constexpr DateKey date_key(int32_t year, int32_t month, int32_t day) noexcept {
    return (year - 1900) * 65536 + month * 256 + day;
}
constexpr DateKey date_key_of(When when) noexcept {
    return static_cast<DateKey>(year_offset_of(when) << 16 | month_of(when) << 8 | day_of(when));
}

// The dates that a listing or an export is asked for, both ends included.
struct DateRange {
    DateKey first = INT32_MIN;
    DateKey last = INT32_MAX;
};
constexpr bool in_range(const DateRange& range, DateKey key) noexcept {
    return key >= range.first && key <= range.last;
}
constexpr bool whole_range(const DateRange& range) noexcept {
    return range.first == DateRange{}.first && range.last == DateRange{}.last;
}

// The text of a record as text_bytes gives it (its first `length` bytes, at most 26, up to
// a zero byte), its end found a word at a time: the lister takes the text of every record
// it lists or exports.
inline std::string_view text_of(const AppointmentRecord& record) noexcept {
    const auto* text = reinterpret_cast<const char*>(record.text.data());
    const size_t most = record.length < kTextSize ? record.length : size_t{kTextSize};
    uint64_t words[3];
    std::memcpy(words, text, sizeof words);
    for (size_t k = 0; k < 3; ++k) {
        // The lowest byte of `zeros` that is set marks the first zero byte of the word.
        const uint64_t zeros = (words[k] - 0x0101010101010101u) & ~words[k] & 0x8080808080808080u;
        if (zeros != 0) {
            const size_t size = 8 * k + static_cast<size_t>(__builtin_ctzll(zeros)) / 8;
            return {text, size < most ? size : most};
        }
    }
    const size_t size = text[24] == '\0' ? 24 : text[25] == '\0' ? 25 : 26;
    return {text, size < most ? size : most};
}

// The hash of a record's text that the export's entries carry, its top kHashBits bits in
// bits 41..34 and the kMoreHashBits below them where the layout has room: equal texts have
// equal hashes, and two texts that differ mostly differ in it.
uint32_t text_hash(const AppointmentRecord& record) noexcept;

// What the index is for: the listing, or the export, whose entries carry text_hash.
enum class IndexFor : uint8_t { listing, export_ };

// Takes `count` records (at most kMostRecords); gives the index of those that hold a
// listable appointment, in the order of their months and within a month in the order
// of the file (for the export laid out by entry_layout(count)), `entries` its size and
// `starts` where each month's begin;
// `all_listable` says whether every record that holds an appointment is in it. Null
// when memory ran out.
Block<Entry> index_records(const AppointmentRecord* records, size_t count, IndexFor purpose,
                           size_t& entries, bool& all_listable, MonthStarts& starts) noexcept;

// Sorts an index that index_records gave by its entries, month by month: by date, then
// time, then (for the export) the text's hash, then place.
void sort_index(Entry* index, const MonthStarts& starts) noexcept;

} // namespace recurra
