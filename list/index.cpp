#include "list/index.hpp"

#include <algorithm>
#include <cstring>

namespace recurra {

namespace {

constexpr size_t month_of_record(const AppointmentRecord& record) noexcept {
    return size_t{record.year_offset} * 12 + record.month - 1u;
}

// Whether a record that holds an appointment can be listed. Every month has the days 1
// to 28, so only a later day, or a byte out of every range, needs the full check.
bool listable_appointment(const AppointmentRecord& record) noexcept {
    const bool plain = static_cast<unsigned>(record.month - 1) < 12 &&
                       static_cast<unsigned>(record.day - 1) < 28 &&
                       static_cast<unsigned>(record.slot - 1) < 26;
    return plain || fault_of(record) == RecordFault::none;
}

bool listable(const AppointmentRecord& record) noexcept {
    return holds_appointment(record) && listable_appointment(record);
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

// The digits an index is sorted by within a month, each of 5 bits: the day, then the
// slot; below them the entries of one date and slot are few, and are sorted whole.
constexpr int kDigitShifts[] = {47, kWhenShift};

// Sorts entries that agree above the digit `level` in place: into 32 buckets by that
// digit, each entry swapped into its bucket (no second index), then each bucket by the
// digits below; a few entries by insertion.
void sort_digits(Entry* first, Entry* last, size_t level) noexcept {
    if (last - first < 32) {
        insertion_sort(first, last);
        return;
    }
    if (level == std::size(kDigitShifts)) {
        std::sort(first, last); // many on one date and slot: a cost in comparisons only
        return;
    }
    const int shift = kDigitShifts[level];
    const auto digit = [shift](Entry entry) { return static_cast<size_t>(entry >> shift) & 0x1F; };
    std::array<uint32_t, 33> start{};
    for (const Entry* e = first; e != last; ++e) ++start[digit(*e) + 1];
    std::array<uint32_t, 32> next{};
    for (size_t d = 0; d < 32; ++d) {
        start[d + 1] += start[d];
        next[d] = start[d];
    }
    for (size_t d = 0; d < 32; ++d) {
        while (next[d] < start[d + 1]) {
            Entry moving = first[next[d]];
            for (size_t home = digit(moving); home != d; home = digit(moving))
                std::swap(moving, first[next[home]++]);
            first[next[d]++] = moving;
        }
    }
    for (size_t d = 0; d < 32; ++d) sort_digits(first + start[d], first + start[d + 1], level + 1);
}

// The most entries of one month that the sort takes through a second block, a few times
// those of a month of a large calendar; a larger month is sorted in place.
inline constexpr size_t kSortedAtOnce = 8192;

// Sorts the entries of one month: by date and slot, counted into 1024 buckets through
// `scratch` (room for kSortedAtOnce), which keeps the order of the file within each; then
// the entries of each date and slot by what they hold below (the export's hash).
void sort_month(Entry* first, Entry* last, Entry* scratch) noexcept {
    const auto size = static_cast<size_t>(last - first);
    if (size < 32) {
        insertion_sort(first, last);
        return;
    }
    if (size > kSortedAtOnce) {
        sort_digits(first, last, 0);
        return;
    }
    constexpr size_t kBuckets = 1024;
    const auto bucket = [](Entry entry) {
        return static_cast<size_t>(entry >> kWhenShift) & (kBuckets - 1);
    };
    std::array<uint32_t, kBuckets + 1> start{};
    for (const Entry* e = first; e != last; ++e) ++start[bucket(*e) + 1];
    for (size_t b = 0; b < kBuckets; ++b) start[b + 1] += start[b];
    std::array<uint32_t, kBuckets> next;
    std::copy(start.begin(), start.end() - 1, next.begin());
    for (const Entry* e = first; e != last; ++e) scratch[next[bucket(*e)]++] = *e;
    std::copy(scratch, scratch + size, first);
    for (size_t b = 0; b < kBuckets; ++b) {
        Entry* const bucket_first = first + start[b];
        Entry* const bucket_last = first + start[b + 1];
        if (bucket_last - bucket_first < 32) {
            insertion_sort(bucket_first, bucket_last);
        } else {
            std::sort(bucket_first, bucket_last);
        }
    }
}

} // namespace

uint32_t text_hash(const AppointmentRecord& record) noexcept {
    // The text's bytes in three words and two bytes, those past its end as 0, each word
    // mixed apart from the others, so that the products are made side by side.
    const size_t size = text_of(record).size();
    const auto* text = reinterpret_cast<const char*>(record.text.data());
    uint64_t words[3];
    std::memcpy(words, text, sizeof words);
    uint16_t tail = 0;
    std::memcpy(&tail, text + 24, sizeof tail);
    const auto kept = [size](size_t from, size_t width) {
        const size_t bytes = size <= from ? 0 : size - from < width ? size - from : width;
        return bytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
    };
    uint64_t mixed = (words[0] & kept(0, 8)) * 0x9E3779B97F4A7C15u;
    mixed ^= (words[1] & kept(8, 8)) * 0xC2B2AE3D27D4EB4Fu;
    mixed ^= (words[2] & kept(16, 8)) * 0x165667B19E3779F9u;
    mixed ^= ((tail & kept(24, 2)) | uint64_t{size} << 16) * 0x27D4EB2F165667C5u;
    mixed ^= mixed >> 29;
    return static_cast<uint32_t>((mixed * 0xBF58476D1CE4E5B9u) >> 32);
}

Block<Entry> index_records(const AppointmentRecord* records, size_t count, IndexFor purpose,
                           size_t& entries, bool& all_listable, MonthStarts& starts) noexcept {
    entries = 0;
    all_listable = true;
    starts.fill(0);
    size_t first_month = kMonths;
    size_t last_month = 0;
    for (size_t k = 0; k < count; ++k) {
        const AppointmentRecord& record = records[k];
        if (!holds_appointment(record)) continue;
        if (!listable_appointment(record)) {
            all_listable = false;
            continue;
        }
        ++entries;
        const size_t month = month_of_record(record);
        first_month = std::min(first_month, month);
        last_month = std::max(last_month, month);
        ++starts[month + 1];
    }
    Block<Entry> index = allocate<Entry>(entries);
    if (index == nullptr) {
        entries = 0;
        starts.fill(0);
        return index;
    }
    if (entries == 0) return index;
    for (size_t m = first_month; m <= last_month; ++m) starts[m + 1] += starts[m];
    std::fill(starts.begin() + static_cast<ptrdiff_t>(last_month) + 2, starts.end(),
              static_cast<uint32_t>(entries));
    // Each month's next free place; it ends as the start of the month after.
    std::array<uint32_t, kMonths> next;
    std::copy(starts.begin() + static_cast<ptrdiff_t>(first_month),
              starts.begin() + static_cast<ptrdiff_t>(last_month) + 1,
              next.begin() + static_cast<ptrdiff_t>(first_month));
    const bool hashed = purpose == IndexFor::export_;
    const EntryLayout layout = entry_layout(count);
    for (size_t k = 0; k < count; ++k) {
        const AppointmentRecord& record = records[k];
        if (!listable(record)) continue;
        Entry entry = entry_of(record, k);
        if (hashed) {
            const uint32_t hash = text_hash(record);
            const uint32_t more =
                (hash & ((uint32_t{1} << kMoreHashBits) - 1)) >> (kMoreHashBits - layout.more_bits);
            entry |= Entry{hash >> kMoreHashBits} << kGroupShift |
                     Entry{more << (layout.place_bits & 31) & layout.more_mask};
        }
        index[next[month_of_record(record)]++] = entry;
    }
    return index;
}

void sort_index(Entry* index, const MonthStarts& starts) noexcept {
    std::array<Entry, kSortedAtOnce> scratch;
    const MonthSpan held = months_held(starts);
    for (size_t m = held.first; m < held.end; ++m)
        sort_month(index + starts[m], index + starts[m + 1], scratch.data());
}

} // namespace recurra
