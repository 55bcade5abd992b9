/*
 * Walks the calendar's bytes from front to back: the old bytes as a prefix, then whole records for
 * as long as is_copy accepts them, then the leftover, judged by what `rest` allows. Copies and
 * leftover are counted before the leftover is judged, so both are set even when it has a fault.
 */
#include "tests/harness/oracle.hpp"

#include "calfile/record.hpp"

namespace recurra::test {

namespace {

constexpr size_t kRecord = kRecordSize;
constexpr size_t kLengthByte = 4;
constexpr size_t kFirstNonDateByte = 3;

// Whether the record at `at` is the `k`th copy.
bool is_copy(std::string_view after, size_t at, size_t first, int k, std::string (*copy)(int)) {
    // The caller makes sure that a whole record is left at `at`, so the indexing below stays
    // inside it.
    const std::string_view bytes = after.substr(at, kRecord);
    if (copy != nullptr) return bytes == copy(k);
    if (bytes[kLengthByte] == '\0') return false;
    // The first copy has nothing to be compared with; later ones must match it from byte 3 on, so
    // only bytes 0 to 2 may differ.
    return k == 1 || bytes.substr(kFirstNonDateByte) ==
                         after.substr(first + kFirstNonDateByte, kRecord - kFirstNonDateByte);
}

} // namespace

Shape shape_of(std::string_view after, std::string_view old, Rest rest, std::string (*copy)(int)) {
    Shape shape;
    if (after.size() < old.size() || after.substr(0, old.size()) != old) {
        shape.fault = "the old bytes changed";
        return shape;
    }
    size_t at = old.size();
    while (after.size() - at >= kRecord && is_copy(after, at, old.size(), shape.copies + 1, copy)) {
        ++shape.copies;
        at += kRecord;
    }
    shape.rest = after.size() - at;
    const std::string tail = " after " + std::to_string(shape.copies) + " copies";
    if (shape.rest == 0) return shape;
    // A leftover of exactly one record passes here, since it may be a record whose length byte is
    // still 0.
    if (shape.rest > kRecord) {
        shape.fault = std::to_string(shape.rest) + " bytes that are no copy in order" + tail;
    } else if (rest == Rest::none) {
        shape.fault = "a part of " + std::to_string(shape.rest) + " bytes stays" + tail;
    } else if (rest == Rest::empty_record && shape.rest != kRecord) {
        shape.fault =
            "a part of " + std::to_string(shape.rest) + " bytes, not a whole record," + tail;
    } else if (shape.rest > kLengthByte && after[at + kLengthByte] != '\0') {
        // A leftover of 4 bytes ends just before the length byte; from 5 on that byte is there and
        // must be 0.
        shape.fault = "the part left" + tail + " holds an appointment";
    } else if (copy != nullptr) {
        const std::string expected = copy(shape.copies + 1);
        for (size_t i = 0; i < shape.rest; ++i) {
            // Zeros pass because a stopped write may leave bytes not yet filled in.
            if (after[at + i] != '\0' && after[at + i] != expected[i]) {
                shape.fault = "byte " + std::to_string(i) + " of the part left" + tail +
                              " is neither the copy's nor 0";
                break;
            }
        }
    }
    return shape;
}

} // namespace recurra::test
