// The 31-byte appointment record of a Sidekick calendar file and the half-hour
// time slots in which it keeps an appointment's time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace recurra {

// A year minus 1900; the record keeps it in one byte, so the file holds 1900 to 2155.
using YearOffset = uint8_t;
inline constexpr int16_t kFirstYear = 1900;
inline constexpr int16_t kLastYear = 2155;

// The half hours of the calendar's day: 1 is 8:00, 2 is 8:30, ... 26 is 20:30.
using TimeSlot = uint8_t;

inline constexpr int kTextSize = 26;

// One record, byte for byte as it lies in the file. A record whose length byte
// is 0 holds no appointment, whatever its other bytes hold.
struct AppointmentRecord {
    YearOffset year_offset;
    uint8_t month;
    uint8_t day;
    TimeSlot slot;
    uint8_t length;                      // text bytes in use; 0 marks an empty record
    std::array<uint8_t, kTextSize> text; // no terminator; bytes past `length` mean nothing
};

inline constexpr int kRecordSize = 31;
static_assert(sizeof(AppointmentRecord) == kRecordSize);
static_assert(std::is_trivially_copyable_v<AppointmentRecord>);

// Takes an hour of 8..20 on the 24-hour clock and minutes of 0 or 30; gives the slot.
constexpr TimeSlot slot_from_time(int16_t hour, int16_t minutes) noexcept {
    const int16_t slot = static_cast<int16_t>(2 * hour - 15 + (minutes == 30 ? 1 : 0));
    return static_cast<TimeSlot>(slot);
}

// The time at which a slot starts: the hour on the 24-hour clock and the minute text.
struct SlotTime {
    int16_t hour;
    std::string_view minutes; // "00" or "30"
};

// Takes a slot (1..26 give the hours 8..20); gives its starting time.
constexpr SlotTime time_from_slot(TimeSlot slot) noexcept {
    const bool even = (slot / 2) * 2 == slot;
    return {static_cast<int16_t>((slot + 15) / 2), even ? "30" : "00"};
}

// Whether a record holds an appointment: its length byte is not 0.
constexpr bool holds_appointment(const AppointmentRecord& record) noexcept {
    return record.length != 0;
}

// The text of a record, where it lies in the record: its first `length` bytes, never
// more than 26 whatever the length byte says, up to a zero byte among them.
std::string_view text_bytes(const AppointmentRecord& record) noexcept;

// What keeps an appointment out of a listing: nothing, a date that does not exist
// (month 0, 31 April, 29 February of a common year), or a slot outside 1 to 26.
enum class RecordFault : uint8_t { none, date, slot };
RecordFault fault_of(const AppointmentRecord& record) noexcept;

// A record's text taken as a string: at most 26 bytes and a zero byte.
using RecordText = std::array<char, kTextSize + 1>;

// Copies the text bytes into `out` with a zero byte behind them; gives the copy.
std::string_view record_text(const AppointmentRecord& record, RecordText& out) noexcept;

} // namespace recurra
