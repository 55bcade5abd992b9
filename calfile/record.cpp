/*
 * Bounds a raw record's text and judges its date and slot; the verdict ignores the length byte, so
 * emptiness needs its own test.
 */
#include "calfile/record.hpp"

#include "calendar/day_number.hpp"

#include <cstring>

namespace recurra {

std::string_view text_bytes(const AppointmentRecord& record) noexcept {
    const size_t most = record.length < kTextSize ? record.length : size_t{kTextSize};
    const auto* text = reinterpret_cast<const char*>(record.text.data());
    size_t size = 0;
    while (size < most && text[size] != '\0') ++size;
    // The view points into `record`, so it must not outlive it.
    return {text, size};
}

RecordFault fault_of(const AppointmentRecord& record) noexcept {
    const auto year = static_cast<int16_t>(record.year_offset + kFirstYear);
    // Every month has the days 1 to 28; only a later day needs the full check.
    const bool plain =
        record.month >= 1 && record.month <= 12 && record.day >= 1 && record.day <= 28;
    // The date is judged first: month 13 with slot 0 gives `date`, not `slot`.
    if (!plain && is_valid_date(record.month, record.day, year) == 0) return RecordFault::date;
    if (record.slot < 1 || record.slot > 26) return RecordFault::slot;
    return RecordFault::none;
}

std::string_view record_text(const AppointmentRecord& record, RecordText& out) noexcept {
    const std::string_view text = text_bytes(record);
    std::memcpy(out.data(), text.data(), text.size());
    // text_bytes gives at most 26 bytes, so the index stays within the 27 of `out`.
    out[text.size()] = '\0';
    return {out.data(), text.size()};
}

} // namespace recurra
