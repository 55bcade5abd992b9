#include "calfile/calendar_file.hpp"

#include <cstddef>

namespace recurra {

namespace {

constexpr int64_t kLengthByte = offsetof(AppointmentRecord, length);

// Bytes begin..end of a record.
struct Piece {
    int64_t begin;
    int64_t end;
};

// Whether a record at `at` lies in one aligned span of `span` bytes, within which the host
// never tears a write (0: it never does), and so goes in one write.
constexpr bool lies_in_one_span(int64_t at, int64_t span) noexcept {
    return span <= 0 || span - at % span >= kRecordSize;
}

// The pieces in which a record at `at` is written, in order, on a host whose writes
// are untorn within aligned spans of `span` bytes (0: never torn). A record that
// crosses a span's end goes in pieces that each lie in one span: first the piece that
// reaches the record's end, which grows the file by the whole record at once (zeros
// below it), last the piece that holds the length byte. Until then the length byte is
// 0, and a record whose length byte is 0 holds no appointment.
void pieces_of(int64_t at, int64_t span, Piece (&pieces)[3]) noexcept {
    pieces[0] = {0, kRecordSize};
    pieces[1] = pieces[2] = {0, 0};
    if (span <= 0) return;
    const int64_t in_first_span = span - at % span;
    if (in_first_span >= kRecordSize) return;
    const int64_t tail = in_first_span > kLengthByte + 1 ? in_first_span : kLengthByte + 1;
    pieces[0] = {tail, kRecordSize};
    pieces[1] = {0, in_first_span};
    pieces[2] = {in_first_span, tail};
}

// After a failed write of the record at `at`: cuts the file back to `at`, then checks
// the cut by the file's length. Where it did not take, the part left behind gets a
// length byte of 0 (if it reaches that far), so that it holds no appointment. A file
// that already ends at `at` or before is not cut: storage that kept less than it took
// (DOSBox's folders on a full disk) would be lengthened by a cut past its end. Rare, and
// kept out of the writer's own code, into which the host's calls are taken whole.
[[gnu::cold, gnu::noinline]] void take_back(FileHandle file, int64_t at) noexcept {
    int64_t length = 0;
    if (host_file_length(file, length) == 0 && length <= at) return;
    host_cut(file, at);
    if (host_file_length(file, length) != 0 || length <= at + kLengthByte) return;
    const unsigned char empty = 0;
    host_write(file, &empty, 1, at + kLengthByte);
}

} // namespace

DosErrorCode open_calendar(const char* name, FileHandle& handle) noexcept {
    return host_open(name, handle);
}

// The host's calls are taken into it whole: it runs once per record searched.
[[gnu::flatten]] DosErrorCode read_record(FileHandle file, AppointmentRecord& record,
                                          uint16_t& bytes_read) noexcept {
    auto* bytes = reinterpret_cast<unsigned char*>(&record);
    uint16_t got = 0;
    // A disk file hands over the whole record in one call; only a short answer (the
    // end of the file, or a host that splits reads) asks again.
    while (got < kRecordSize) {
        uint16_t n = 0;
        const DosErrorCode error =
            host_read(file, bytes + got, static_cast<uint16_t>(kRecordSize - got), n);
        if (error != 0) {
            bytes_read = 0;
            return error;
        }
        if (n == 0) break;
        got = static_cast<uint16_t>(got + n);
    }
    bytes_read = got;
    return 0;
}

DosErrorCode seek_to_end(FileHandle file, int64_t& end) noexcept {
    return host_file_length(file, end);
}

// The host's calls are taken into it whole: it runs once per copy.
[[gnu::flatten]] DosErrorCode append_record(FileHandle file, const AppointmentRecord& record,
                                            int64_t end, StopsAfter after) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    const int64_t span = host_untorn_span();
    // A Ctrl-C takes effect once the record is whole, or taken back.
    host_hold_stops();
    DosErrorCode error = 0;
    if (lies_in_one_span(end, span)) {
        // Every record on a host that never tears a write (DOS), and most on the others.
        error = host_write(file, bytes, kRecordSize, end);
        if (error != 0) take_back(file, end);
    } else {
        Piece pieces[3];
        pieces_of(end, span, pieces);
        for (const Piece& piece : pieces) {
            if (piece.begin == piece.end) continue;
            error = host_write(file, bytes + piece.begin,
                               static_cast<uint16_t>(piece.end - piece.begin), end + piece.begin);
            if (error != 0) {
                take_back(file, end);
                break;
            }
        }
    }
    if (after == StopsAfter::kept || error != 0) {
        host_keep_stops();
    } else {
        host_release_stops();
    }
    return error;
}

DosErrorCode finish_copies(FileHandle file, int64_t run_end, int32_t written,
                           int32_t& kept) noexcept {
    // A stop from here on waits for the end of the run, whose report is then whole; after
    // the last copy the stops are held already.
    host_hold_stops();
    kept = written;
    if (written <= 0) return 0;
    const DosErrorCode flush_error = host_flush(file);
    int64_t length = 0;
    if (const DosErrorCode error = host_file_length(file, length); error != 0)
        return flush_error != 0 ? flush_error : error;
    // Storage may have taken writes that it could not keep: only what it holds counts.
    if (length >= run_end) return flush_error;
    const int64_t run_start = run_end - int64_t{written} * kRecordSize;
    kept = length <= run_start ? 0 : static_cast<int32_t>((length - run_start) / kRecordSize);
    const int64_t whole_end = run_start + int64_t{kept} * kRecordSize;
    if (length > whole_end) take_back(file, whole_end);
    return flush_error;
}

DosErrorCode open_calendar_to_read(const char* name, FileHandle& file, int64_t& length,
                                   int64_t& modified, ReadStep& failed) noexcept {
    failed = ReadStep::open;
    if (const DosErrorCode error = host_open_to_read(name, file); error != 0) return error;
    failed = ReadStep::facts;
    return host_file_facts(file, length, modified);
}

DosErrorCode read_calendar_bytes(FileHandle file, char* bytes, int64_t size,
                                 int64_t& got) noexcept {
    // The largest read that is a whole number of records and fits one host_read.
    constexpr int64_t kMostAtOnce = (UINT16_MAX / kRecordSize) * kRecordSize;
    got = 0;
    while (got < size) {
        const int64_t left = size - got;
        const auto ask = static_cast<uint16_t>(left < kMostAtOnce ? left : kMostAtOnce);
        uint16_t n = 0;
        if (const DosErrorCode error = host_read(file, bytes + got, ask, n); error != 0)
            return error;
        if (n == 0) break;
        got += n;
    }
    return 0;
}

} // namespace recurra
