// The lister's index of a calendar's appointments and its sort: by date, then time,
// then place in the file.
#pragma once

#include "calfile/record.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace recurra {

// A block of `count` plain values from the C heap: operator new would bring the run
// time's exception handling into a program that never throws. Null when memory ran out.
struct FreeBlock {
    void operator()(void* block) const noexcept { std::free(block); }
};
template <typename T> using Block = std::unique_ptr<T[], FreeBlock>;
template <typename T> Block<T> allocate(size_t count) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    if (count > PTRDIFF_MAX / sizeof(T)) return nullptr; // no block that large can be had
    return Block<T>(static_cast<T*>(std::malloc(count == 0 ? 1 : count * sizeof(T))));
}

// An index entry: the record's date and slot above its place in the file, so that
// entries sort by date, then time, then place.
using Entry = uint64_t;

constexpr Entry entry_of(const AppointmentRecord& record, size_t place) noexcept {
    return (Entry{record.year_offset} << 56) | (Entry{record.month} << 48) |
           (Entry{record.day} << 40) | (Entry{record.slot} << 32) | static_cast<uint32_t>(place);
}

constexpr size_t place_of(Entry entry) noexcept { return static_cast<uint32_t>(entry); }
constexpr uint32_t when_of(Entry entry) noexcept { return static_cast<uint32_t>(entry >> 32); }

// The months that a listable record can name, each year's twelve in order: the first
// step of the sort puts each entry among those of its month.
inline constexpr size_t kMonths = 256 * 12;

// Where each month's entries begin in the index, and behind the last its end.
using MonthStarts = std::array<uint32_t, kMonths + 1>;

// The most records an index can name: a place takes 32 bits.
inline constexpr uint64_t kMostRecords = UINT32_MAX;

// A date as the listing compares dates: (year - 1900) * 65536 + month * 256 + day, the
// bits of an entry's date, so that dates compare as their keys do, also before 1900
// (negative) and after 2155 (the years 1 to 9999 fit).
using DateKey = int32_t;
constexpr DateKey date_key(int32_t year, int32_t month, int32_t day) noexcept {
    return (year - 1900) * 65536 + month * 256 + day;
}
constexpr DateKey date_key_of(Entry entry) noexcept { return static_cast<DateKey>(entry >> 40); }

// The dates that a listing or an export is asked for, both ends included.
struct DateRange {
    DateKey first = INT32_MIN;
    DateKey last = INT32_MAX;
};
constexpr bool in_range(const DateRange& range, DateKey key) noexcept {
    return key >= range.first && key <= range.last;
}

// Takes `count` records (at most kMostRecords); gives the index of those that hold a
// listable appointment, in the order of their months and within a month in the order
// of the file, `entries` its size and `starts` where each month's begin;
// `all_listable` says whether every record that holds an appointment is in it. Null
// when memory ran out.
Block<Entry> index_records(const AppointmentRecord* records, size_t count, size_t& entries,
                           bool& all_listable, MonthStarts& starts) noexcept;

// Sorts an index that index_records gave by date, then time, then place, month by month.
void sort_index(Entry* index, const MonthStarts& starts) noexcept;

} // namespace recurra
