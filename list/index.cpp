#include "list/index.hpp"

#include <algorithm>

namespace recurra {

namespace {

constexpr size_t month_of(const AppointmentRecord& record) noexcept {
    return size_t{record.year_offset} * 12 + record.month - 1u;
}

bool listable(const AppointmentRecord& record) noexcept {
    return holds_appointment(record) && fault_of(record) == RecordFault::none;
}

// Sorts a short run of entries in place by insertion.
void insertion_sort(Entry* first, Entry* last) noexcept {
    for (Entry* e = first + (first != last); e < last; ++e) {
        const Entry entry = *e;
        Entry* at = e;
        for (; at != first && *(at - 1) > entry; --at) *at = *(at - 1);
        *at = entry;
    }
}

// Sorts the entries of one month in place: by day into 32 buckets, each entry swapped
// into its bucket (no second index), then each day's few entries by time and place.
void sort_month(Entry* first, Entry* last) noexcept {
    if (last - first < 32) {
        insertion_sort(first, last);
        return;
    }
    const auto day_of = [](Entry entry) { return static_cast<size_t>(entry >> 40) & 0x1F; };
    std::array<uint32_t, 33> start{};
    for (const Entry* e = first; e != last; ++e) ++start[day_of(*e) + 1];
    std::array<uint32_t, 32> next{};
    for (size_t d = 0; d < 32; ++d) {
        start[d + 1] += start[d];
        next[d] = start[d];
    }
    for (size_t d = 0; d < 32; ++d) {
        while (next[d] < start[d + 1]) {
            Entry moving = first[next[d]];
            for (size_t home = day_of(moving); home != d; home = day_of(moving))
                std::swap(moving, first[next[home]++]);
            first[next[d]++] = moving;
        }
    }
    for (size_t d = 0; d < 32; ++d) {
        Entry* day_first = first + start[d];
        Entry* day_last = first + start[d + 1];
        if (day_last - day_first < 32) {
            insertion_sort(day_first, day_last);
        } else {
            std::sort(day_first, day_last); // many on one day: a cost in comparisons only
        }
    }
}

} // namespace

Block<Entry> index_records(const AppointmentRecord* records, size_t count, size_t& entries,
                           bool& all_listable, MonthStarts& starts) noexcept {
    entries = 0;
    all_listable = true;
    starts.fill(0);
    for (size_t k = 0; k < count; ++k) {
        const AppointmentRecord& record = records[k];
        if (!holds_appointment(record)) continue;
        if (fault_of(record) != RecordFault::none) {
            all_listable = false;
            continue;
        }
        ++entries;
        ++starts[month_of(record) + 1];
    }
    Block<Entry> index = allocate<Entry>(entries);
    if (index == nullptr) {
        entries = 0;
        starts.fill(0);
        return index;
    }
    for (size_t m = 0; m < kMonths; ++m) starts[m + 1] += starts[m];
    // Each month's next free place; it ends as the start of the month after.
    MonthStarts next = starts;
    for (size_t k = 0; k < count; ++k) {
        const AppointmentRecord& record = records[k];
        if (listable(record)) index[next[month_of(record)]++] = entry_of(record, k);
    }
    return index;
}

void sort_index(Entry* index, const MonthStarts& starts) noexcept {
    for (size_t m = 0; m < kMonths; ++m) sort_month(index + starts[m], index + starts[m + 1]);
}

} // namespace recurra
