// recurra-list's pieces on their own, and the whole lister in process on the in-memory
// twin of the host: how outside bytes are shown, the iCalendar fields and the folding
// of its lines, decimal numbers, the sort against a plain stable sort, and the runs whose
// writes fail, whose file cannot be read or is cut while it is read, and whose command
// line is wrong; the export's repeating events, the ranges of dates, and the UIDs as a
// run grows and as the calendar is named.
#include "list/ics.hpp"
#include "list/index.hpp"
#include "out/output.hpp"
#include "tests/harness/calendars.hpp"
#include "tests/harness/in_process.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace recurra::test {
namespace {

// `bytes` as `rule` shows them, in a block that is never written out.
std::string shown_by(std::string_view bytes, ShowRule rule) {
    std::array<char, 256> buffer;
    // The 256 bytes are far more than the longest row shows, so the block never fills and its
    // drain is not set off. All that put_shown wrote therefore still lies in the buffer when it
    // returns.
    OutBlock block{Stream::output, Drain::when_full, buffer.data(), buffer.size()};
    put_shown(block, bytes, rule);
    // The array is not initialised and holds no closing zero, so the string is taken by its count,
    // block.used. Whatever lies behind that count is leftover memory and must not get into the
    // comparison.
    return {buffer.data(), block.used};
}

TEST(ListerShowing, EachRuleShowsWhatItKeepsAndAQuestionMarkForTheRest) {
    // The columns are views made from literals, which end at the first zero byte. A row for a zero
    // byte would need its length given explicitly, or the view would silently stop short of it.
    const struct {
        std::string_view name, bytes, utf8, plain;
    } rows[] = {
        {"plain ASCII", " Dentist 9:30 ~", " Dentist 9:30 ~", " Dentist 9:30 ~"},
        {"ESC of a terminal's sequence", "\x1b[2J", "?[2J", "?[2J"},
        {"the first and last C0 control", "\x01x\x1f", "?x?", "?x?"},
        {"tab and line feed", "a\tb\n", "a?b?", "a?b?"},
        {"DEL", "a\x7f", "a?", "a?"},
        {"U+009B, CSI, in UTF-8", "\xc2\x9b", "??", "\xc2\x9b"},
        {"U+0080, the first C1 control", "\xc2\x80", "??", "\xc2\x80"},
        {"a raw CSI byte", "\x9b", "?", "\x9b"},
        {"U+00A0, right after the C1 controls", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
        {"two-byte characters", "M\xc3\xbcller", "M\xc3\xbcller", "M\xc3\xbcller"},
        {"a three-byte character", "\xe2\x82\xac 5", "\xe2\x82\xac 5", "\xe2\x82\xac 5"},
        {"a four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"U+0800, the least of three bytes", "\xe0\xa0\x80", "\xe0\xa0\x80", "\xe0\xa0\x80"},
        {"U+D7FF, below the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf", "\xed\x9f\xbf"},
        {"U+10000, the least of four bytes", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80",
         "\xf0\x90\x80\x80"},
        {"U+10FFFF, the last", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"an overlong '/'", "\xc0\xaf", "??", "\xc0\xaf"},
        {"an overlong U+007F", "\xc1\xbf", "??", "\xc1\xbf"},
        {"an overlong three-byte form", "\xe0\x9f\xbf", "???", "\xe0\x9f\xbf"},
        {"an overlong four-byte form", "\xf0\x8f\xbf\xbf", "????", "\xf0\x8f\xbf\xbf"},
        {"a surrogate", "\xed\xa0\x80", "???", "\xed\xa0\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "????", "\xf4\x90\x80\x80"},
        {"a lead byte of no length", "\xf5\x80\x80\x80", "????", "\xf5\x80\x80\x80"},
        {"a sequence cut short by the end", "ab\xf0\x9f\x98", "ab???", "ab\xf0\x9f\x98"},
        {"a sequence cut short by ASCII", "\xe2\x82x", "??x", "\xe2\x82x"},
        {"a lone continuation byte", "\x80z", "?z", "\x80z"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shown_by(row.bytes, printable_utf8), row.utf8);
        EXPECT_EQ(shown_by(row.bytes, plain_bytes), row.plain);
    }
}

// The two ends of int64_t are the rows that matter. INT64_MIN has no positive counterpart, so an
// implementation that negates the number in its own type and then writes the digits would overflow
// there; its text is also the longest, a sign and 19 digits.
TEST(ListerDecimal, WritesEveryNumberInFull) {
    const struct {
        int64_t number;
        std::string_view text;
    } rows[] = {
        {0, "0"},
        {-1, "-1"},
        {10, "10"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto& row : rows) {
        char out[kDecimalSize];
        // format_decimal returns how many characters it wrote and adds no closing zero that this
        // test relies on. The view takes that count, and the buffer is already filled when the
        // view is compared.
        EXPECT_EQ(std::string_view(out, format_decimal(row.number, out)), row.text);
    }
}

// Moments before 1970 need a division that rounds down: -1 second is 23:59:59 on the day before,
// where rounding towards zero would give day 0. The rows around February check 2000 with its 29th
// and 1900. Moments outside the years 1 to 9999 are held at the nearest end, so 253402300800, one
// second past the last of 9999, still reads 99991231T235959Z.
TEST(ListerIcs, WritesAMomentInUtcWithinTheYearsItCanWrite) {
    const struct {
        int64_t seconds;
        std::string_view text;
    } rows[] = {
        {0, "19700101T000000Z"},
        {-1, "19691231T235959Z"},
        {-7200, "19691231T220000Z"},
        {511263000, "19860315T093000Z"},
        {951868799, "20000229T235959Z"},
        {951868800, "20000301T000000Z"},
        {-2203934400, "19000228T120000Z"},
        {253402300799, "99991231T235959Z"},
        {253402300800, "99991231T235959Z"},
        {INT64_MAX, "99991231T235959Z"},
        {-62135596800, "00010101T000000Z"},
        {-62135596801, "00010101T000000Z"},
        {INT64_MIN, "00010101T000000Z"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        char out[17];
        // The moment takes 16 characters, and the 17th byte is a guard. Filling all of them with a
        // character that no moment contains makes both a short write and a write beyond the end
        // visible.
        std::memset(out, '#', sizeof out);
        format_ics_utc(row.seconds, out);
        EXPECT_EQ(std::string_view(out, 16), row.text);
        EXPECT_EQ(out[16], '#') << "written past its 16 bytes";
    }
}

// Each of the three characters gains a backslash in front, so "\;," with 3 characters comes out
// with 6. Bytes of UTF-8 characters are not touched, and neither is the colon, which has no need
// of escaping in iCalendar text.
TEST(ListerIcs, EscapesBackslashSemicolonAndCommaInText) {
    const struct {
        std::string_view text, escaped;
    } rows[] = {
        {"Dentist", "Dentist"},
        {"", ""},
        {"a\\b", "a\\\\b"},
        {"x;y,z", "x\\;y\\,z"},
        {"\\;,", "\\\\\\;\\,"},
        {"10:30 M\xc3\xbcller, K\xc3\xb6ln", "10:30 M\xc3\xbcller\\, K\xc3\xb6ln"},
    };
    for (const auto& row : rows) {
        // Escaping can double a text at most. The longest row has 20 bytes, so 40 would do, and 64
        // leaves room to spare; a much longer row needs a larger array.
        char out[64];
        EXPECT_EQ(std::string_view(out, escape_ics_text(row.text, out)), row.escaped);
    }
}

// A UID joins the start, the occurrence number, the text in upper-case hex and the calendar's
// number in 16 hex digits. Zeros are written out at the front of the calendar's number, so 0xF
// gives 000000000000000F. A text that starts with a zero byte is empty and leaves two dashes side
// by side, as in "-1--000".
TEST(ListerIcs, NamesAnEventByItsStartItsOccurrenceItsTextInHexAndItsCalendar) {
    const struct {
        std::string record;
        int64_t occurrence;
        uint64_t calendar;
        std::string_view uid;
    } rows[] = {
        {record(86, 3, 15, 4, "Dentist"), 1, 0x0123456789ABCDEF,
         "19860315T093000-1-44656E74697374-0123456789ABCDEF@recurra-list"},
        {record(0, 1, 1, 1, "a"), 2, 0, "19000101T080000-2-61-0000000000000000@recurra-list"},
        {record(255, 12, 31, 26, "\x81\xff;"), 1234567890123, UINT64_MAX,
         "21551231T203000-1234567890123-81FF3B-FFFFFFFFFFFFFFFF@recurra-list"},
        {record(86, 6, 1, 5, std::string("\0x", 2)), 1, 0xF,
         "19860601T100000-1--000000000000000F@recurra-list"},
        {record(86, 6, 1, 5, "abcdefghijklmnopqrstuvwxyz", 99), INT64_MAX, UINT64_MAX,
         "19860601T100000-9223372036854775807-"
         "6162636465666768696A6B6C6D6E6F707172737475767778797A-FFFFFFFFFFFFFFFF@recurra-list"},
    };
    for (const auto& row : rows) {
        AppointmentRecord r;
        // The rows hold records as bytes, the way they lie in a file. Copying them into the struct
        // avoids reading a string's memory through another type, and needs a row of at least
        // sizeof r bytes.
        std::memcpy(&r, row.record.data(), sizeof r);
        // One byte beyond kUidSize is kept as a guard. The last row is the longest possible: 15
        // characters of start, 19 digits of occurrence, 52 hex digits for 26 bytes of text, 16 for
        // the calendar, 13 for "@recurra-list" and 3 dashes, 118 in all, which kUidSize has to
        // cover.
        std::array<char, kUidSize + 1> out;
        out.fill('#');
        const size_t size = format_uid(r, row.occurrence, row.calendar, out.data());
        EXPECT_EQ(std::string_view(out.data(), size), row.uid);
        EXPECT_EQ(out[kUidSize], '#') << "written past its room";
    }
    // Two calendars whose first appointments differ have different parts; the part of
    // a name is the name's.
    EXPECT_NE(calendar_part(record(86, 3, 15, 4, "Dentist")),
              calendar_part(record(86, 3, 15, 4, "Dinner")));
    // The same name held in two different places must give the same number, so the part has to
    // come from the bytes of the name and not from where they are stored. Otherwise UIDs would
    // change from run to run.
    EXPECT_EQ(calendar_part("work"), calendar_part(std::string("work")));
    EXPECT_NE(calendar_part("work"), calendar_part("home"));
}

// The text as the record holds it, found a word at a time, and the hash of the export's
// entries, which the bytes past the text never change.
TEST(ListerText, TakesTheTextAsTheRecordHoldsItAndHashesOnlyThat) {
    // The seed is constant, and the standard prescribes the numbers this engine gives, so a
    // failure comes back with the same records on the next run.
    std::mt19937 rng(26);
    // The lengths 0 to 31 cover every length that fits in the record's text and a few beyond it;
    // 32 stands for the largest length byte, 255. Each is combined with no zero at all (-1) and
    // with a zero at every place, before, at and behind the end that the length gives.
    for (int length = 0; length <= 32; ++length) {
        for (int zero = -1; zero < kTextSize; ++zero) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", zero at " << zero);
            AppointmentRecord r{};
            r.length = static_cast<uint8_t>(length == 32 ? 255 : length);
            // The random bytes run from 1 to 255, since a chance zero would end the text early.
            // The one zero in the record is then the one placed on the next line.
            for (uint8_t& byte : r.text) byte = static_cast<uint8_t>(1 + rng() % 255);
            if (zero >= 0) r.text[static_cast<size_t>(zero)] = 0;
            const std::string_view text = text_of(r);
            // The pointers are compared as well as the bytes: the text must be a view into the
            // record itself, not of a copy.
            EXPECT_EQ(text.data(), text_bytes(r).data());
            EXPECT_EQ(text, text_bytes(r));
            // The same text with other bytes behind it: past the length byte, or past a zero.
            AppointmentRecord other = r;
            // The bytes behind the text are replaced with random ones, which may be zero. That
            // does no harm, as the text has already ended by then, and a hash that took in any of
            // them would differ from the first record's.
            for (size_t k = text.size(); k < other.text.size(); ++k) {
                if (static_cast<int>(k) != zero) other.text[k] = static_cast<uint8_t>(rng());
            }
            // A text shorter than both its length byte and its room was ended by a zero. With
            // length 10 and a zero at 4 the text has 4 bytes, and the zero at 4 must stay or the
            // text would run on into the new bytes; with length 3 and a zero at 8 the length ended
            // it and no zero is needed.
            if (text.size() < static_cast<size_t>(std::min<int>(r.length, kTextSize)))
                other.text[text.size()] = 0; // the zero that ends it stays
            // Equal hashes are asked for on condition that the texts are equal, so this one stops
            // the test: if the change had altered the text, the next comparison would mean
            // nothing.
            ASSERT_EQ(text_of(other), text);
            EXPECT_EQ(text_hash(other), text_hash(r));
        }
    }
    // Texts that differ mostly differ in their hashes: in a few of 256 pairs at most.
    int alike = 0;
    // The two texts of a pair always differ, since their numbers lie 1000 apart. At one chance in
    // 256 about 4 of the 1000 pairs would coincide, so a limit of 20 allows for bad luck but
    // catches a hash that ignores much of the text.
    for (int k = 0; k < 1000; ++k) {
        const std::string a = record(0, 1, 1, 1, "Note " + std::to_string(k));
        const std::string b = record(0, 1, 1, 1, "Note " + std::to_string(k + 1000));
        AppointmentRecord ra;
        AppointmentRecord rb;
        std::memcpy(&ra, a.data(), sizeof ra);
        std::memcpy(&rb, b.data(), sizeof rb);
        alike += text_hash(ra) == text_hash(rb);
    }
    EXPECT_LT(alike, 20);
}

// What is wrong with the folding of `line`, whose characters are at most `widest`
// bytes long; empty when nothing is.
std::string fold_fault(const std::string& line, size_t widest) {
    std::string folded;
    // The folding hands its result out in pieces, whose limits need not be those of the lines.
    // They are joined first and the lines are then found by their CR LF.
    fold_ics_line(line, [&folded](std::string_view piece) { folded += piece; });
    if (!folded.ends_with("\r\n")) return "no CRLF at the end";
    // A line of up to 75 octets has to come back unchanged but for its CR LF. The count leaves the
    // CR LF out, so 75 is not folded and 76 is.
    if (line.size() <= 75 && folded != line + "\r\n") return "a short line folded";
    std::string unfolded;
    for (size_t start = 0; start < folded.size();) {
        // The search always finds an end: the check at the top made sure that the text closes with
        // CR LF, and the loop stops once start has reached the size.
        const size_t end = folded.find("\r\n", start);
        std::string_view piece(folded.data() + start, end - start);
        const bool first = start == 0;
        const bool last = end + 2 == folded.size();
        // The start moves on only after `first` and `last` have been worked out from the old
        // values. Moved earlier, it would make the first line look like a continuation.
        start = end + 2;
        if (piece.size() > 75) return "a line of " + std::to_string(piece.size()) + " octets";
        // A line other than the last must be so full that the widest character would no longer
        // fit. With characters of 3 bytes a line of 72 is a fault, because 72 + 3 is 75, while 73
        // is accepted. Mixed lines are judged by their widest character, so this never complains
        // about a cut that was needed.
        if (!last && piece.size() + widest <= 75) return "a line cut short of its room";
        if (!first) {
            // The leading space counts towards the 75 octets but is no part of the text, so it is
            // removed here, after the length was checked, and before the pieces are put together
            // again.
            if (!piece.starts_with(' ')) return "a continuation line without its space";
            piece.remove_prefix(1);
            if (piece.empty()) return "an empty continuation line";
            // In UTF-8 a byte of the form 10xxxxxx continues a character, so a line that begins
            // with one was cut inside it. The check for an empty line has to come first, as there
            // would be no byte to look at.
            if ((static_cast<unsigned char>(piece[0]) & 0xC0) == 0x80) return "a character split";
        }
        unfolded += piece;
    }
    if (unfolded != line) return "unfolded, it is another line";
    return "";
}

TEST(ListerIcs, FoldsALineIntoLinesOf75OctetsWithoutSplittingACharacter) {
    const std::string_view glyphs[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    for (const std::string_view glyph : glyphs) {
        // Up to three leading bytes shift the characters against the 75-octet limit, so that the
        // cut meets a character of four bytes at each of its offsets.
        for (size_t lead = 0; lead < 4; ++lead) {
            std::string line(lead, 'x');
            while (line.size() < 240) {
                // The line is checked before it grows, so the bare lead is tested too, and with no
                // lead that is the empty line. Three folded lines hold 75 + 74 + 74 = 223 octets
                // of text; lines of up to 239 thus reach a fourth one, with several continuation
                // lines in a row.
                EXPECT_EQ(fold_fault(line, glyph.size()), "")
                    << line.size() << " octets of " << glyph.size() << "-byte characters after "
                    << lead << " bytes";
                line += glyph;
            }
        }
    }
}

int in(std::mt19937& rng, int low, int high) {
    // Both ends are included. The standard does not prescribe which numbers a distribution makes
    // from the engine, so the records may differ between standard libraries even with one seed;
    // the expected order is therefore worked out from the records and not written down.
    return std::uniform_int_distribution<int>(low, high)(rng);
}

AppointmentRecord made(int year_offset, int month, int day, int slot, int length) {
    AppointmentRecord r{};
    r.year_offset = static_cast<YearOffset>(year_offset);
    r.month = static_cast<uint8_t>(month);
    r.day = static_cast<uint8_t>(day);
    r.slot = static_cast<TimeSlot>(slot);
    r.length = static_cast<uint8_t>(length);
    r.text.fill('t');
    static int made_so_far = 0; // a few texts in turn, so that a date and time has several
    // The first letter goes through a to e and starts again with the sixth record, while the rest
    // of the text stays the same. The count runs on over all calls in the process, so which record
    // has which letter depends on what was made before.
    r.text[0] = static_cast<uint8_t>('a' + made_so_far++ % 5);
    return r;
}

// Whether a record holds an appointment that a listing shows, by the calendar of the
// standard library: a date that exists and a slot of 1 to 26.
bool listable(const AppointmentRecord& r) {
    using namespace std::chrono;
    // The chrono types take numbers that are no month or day, such as 0 or 13, without complaint,
    // and ok() then says whether the date exists. The offset counts from 1900, so 86 is 1986.
    const year_month_day date{year{r.year_offset + 1900}, month{r.month}, day{r.day}};
    return r.length != 0 && date.ok() && r.slot >= 1 && r.slot <= 26;
}

// The index sorted for the listing keeps the order of the file among the appointments of
// one date and time; sorted for the export, those of one text lie together (by its hash),
// each text's in the order of the file. Months larger than the sort takes at once (8192
// entries) are sorted in place.
TEST(ListerSort, SortsAsAStableSortByDateAndSlotOfTheListableRecords) {
    using Make = AppointmentRecord (*)(std::mt19937&);
    // The makers are lambdas that capture nothing and so convert to plain function pointers; one
    // that captured something would not fit into this table.
    const struct {
        std::string_view name;
        Make make;
    } shapes[] = {
        {"any bytes",
         [](std::mt19937& rng) {
             // Each range goes one step past the valid values on both sides where it can: months 0
             // and 13, days 0 and 32, slots 0 and 27. A length of 0 turns up in about a quarter of
             // the records and makes them empty.
             return made(in(rng, 0, 255), in(rng, 0, 13), in(rng, 0, 32), in(rng, 0, 27),
                         in(rng, 0, 3));
         }},
        {"one month, every day of it",
         [](std::mt19937& rng) { return made(86, 3, in(rng, 1, 31), in(rng, 1, 26), 1); }},
        {"one day", [](std::mt19937& rng) { return made(86, 3, 15, in(rng, 1, 26), 1); }},
        {"three years, a few not listable",
         [](std::mt19937& rng) {
             return made(in(rng, 85, 87), in(rng, 1, 12), in(rng, 1, 31), in(rng, 1, 27),
                         in(rng, 0, 9));
         }},
        {"the first and the last month",
         [](std::mt19937& rng) {
             // Year and month are drawn apart from each other, which gives four months: January
             // and December of 1900 and of 2155. These are the outermost months a record can name,
             // where a month's place in a table would first run over its ends.
             return made(in(rng, 0, 1) * 255, 1 + in(rng, 0, 1) * 11, in(rng, 1, 31),
                         in(rng, 1, 26), 1);
         }},
    };
    std::mt19937 rng(1986);
    for (const auto& shape : shapes) {
        // Sizes of 31, 32 and 33 lie around a limit for small months. The 9000 pass the 8192
        // entries of one month just for the shapes that put everything into a single month or day;
        // spread over four months they come to about 2250 each.
        for (const auto& [size, purpose] :
             std::initializer_list<std::pair<size_t, IndexFor>>{{0, IndexFor::listing},
                                                                {1, IndexFor::listing},
                                                                {2, IndexFor::export_},
                                                                {31, IndexFor::listing},
                                                                {32, IndexFor::export_},
                                                                {33, IndexFor::listing},
                                                                {64, IndexFor::export_},
                                                                {500, IndexFor::listing},
                                                                {3000, IndexFor::export_},
                                                                {3000, IndexFor::listing},
                                                                {9000, IndexFor::export_},
                                                                {9000, IndexFor::listing}}) {
            const bool exported = purpose == IndexFor::export_;
            SCOPED_TRACE(testing::Message() << size << " records, " << shape.name
                                            << (exported ? ", for the export" : ""));
            std::vector<AppointmentRecord> records;
            for (size_t k = 0; k < size; ++k) records.push_back(shape.make(rng));

            // The expected result is a list of places in the file, filled in file order, so that
            // the stable sort below has the right order to preserve among equals.
            std::vector<size_t> want;
            bool want_all = true;
            for (size_t k = 0; k < size; ++k) {
                if (listable(records[k])) {
                    want.push_back(k);
                } else if (records[k].length != 0) {
                    // An empty record is left out of the index without counting as a failure. Only
                    // a record that has a length and still cannot be listed turns all_listable to
                    // false.
                    want_all = false;
                }
            }
            // The export's entries carry as much of the hash as their places leave room for.
            const EntryLayout layout = entry_layout(records.size());
            // The export compares just the highest more_bits bits of the hash, because that is
            // what an entry keeps: shifting by the difference to kMoreHashBits drops the rest. Two
            // texts may agree in those bits and then lie mixed in file order. For the listing the
            // last part is 0, so ties are decided by the file alone.
            const auto key = [&records, exported, &layout](size_t k) {
                const AppointmentRecord& r = records[k];
                return std::tuple(r.year_offset, r.month, r.day, r.slot,
                                  exported ? text_hash(r) >> (kMoreHashBits - layout.more_bits)
                                           : 0);
            };
            std::stable_sort(want.begin(), want.end(),
                             [&key](size_t a, size_t b) { return key(a) < key(b); });

            size_t entries = 0;
            // Set to false beforehand, so that a call that forgets to set it fails in the cases
            // where every record can be listed.
            bool all_listable = false;
            MonthStarts starts;
            const Block<Entry> index = index_records(records.data(), records.size(), purpose,
                                                     entries, all_listable, starts);
            ASSERT_NE(index, nullptr);
            // The sort works month by month and needs the starts that index_records filled in, so
            // the two calls belong together, in this order and with the same `starts`.
            sort_index(index.get(), starts);
            std::vector<size_t> got;
            // `entries` can be smaller than the number of records, as those that cannot be listed
            // have no entry. The place in the file is in the low 32 bits, and the mask takes off
            // whatever else shares them, such as bits of the hash.
            for (size_t k = 0; k < entries; ++k)
                got.push_back(static_cast<uint32_t>(index[k]) & layout.place_mask);
            EXPECT_EQ(got, want);
            EXPECT_EQ(all_listable, want_all);
        }
    }
}

constexpr DosErrorCode kFull = kDiskFull; // worded by the twin as "twin error 39"
const std::string kWriteError = "recurra-list: write error: twin error 39\n";
// Lunch stands before Dentist in the file and after it in the day (slot 11 is 13:00, slot 4 is
// 9:30), so the expected listing cannot come out right without the sort.
const std::string kTwo = record(86, 3, 15, 11, "Lunch") + record(86, 3, 15, 4, "Dentist");
const std::string kTwoListed = "1986-03-15 09:30 Dentist\n1986-03-15 13:00 Lunch\n";

MemoryHost twin_with(const std::string& calendar, std::vector<Fault> faults = {}) {
    MemoryHost host;
    host.calendar = calendar;
    host.faults = std::move(faults);
    return host;
}

// The export of `calendar`, a file named "calendar", with `options` beside --ics.
ListerRun export_of(const std::string& calendar, const std::vector<std::string>& options) {
    // The options go before the file name, so an option that takes an argument must bring it along
    // in `options`; otherwise it would swallow the name "calendar".
    std::vector<std::string> args = {"--ics"};
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back("calendar");
    return run_lister(twin_with(calendar), args);
}

TEST(ListerInProcess, AnOutputThatCannotBeWrittenIsSaidOnStandardErrorWithStatus1) {
    // The listing, the export, the help and the name with its number all reach standard output by
    // some path, and each of them has to report a write that failed in the same words and with the
    // same status.
    const std::vector<std::string> commands[] = {
        {"calendar"}, {"--ics", "calendar"}, {"--help"}, {"--version"}};
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        const ListerRun run =
            run_lister(twin_with(kTwo, {{HostCall::console_write, 1, kFull, true}}), args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kWriteError);
        EXPECT_EQ(run.status, 1);
    }
}

TEST(ListerInProcess, ALongListingWhoseSecondWriteFailsShowsTheRestAndSaysItOnce) {
    std::string calendar;
    // The longest text here, with the number 3999, has 24 characters before it is filled up, so
    // the resize to 26 never cuts a number off. The days stay within 1 to 28 and exist in every
    // month, which keeps the whole run free of complaints.
    for (int k = 0; k < 4000; ++k) {
        std::string text = "Appointment number " + std::to_string(k) + " ";
        text.resize(kTextSize, '.');
        calendar += record(86 + k / 336, 1 + k / 28 % 12, 1 + k % 28, 1 + k % 26, text);
    }
    const ListerRun full = run_lister(twin_with(calendar), {"calendar"});
    ASSERT_EQ(full.status, 0);
    // A listed line has 44 bytes here (date and time 16, a space, 26 of text, the line feed), so
    // 4000 of them make 176000, more than the 131072 asked for. The second write must lie in the
    // middle of the output, or the checks for the start and the end below would not hold.
    ASSERT_GT(full.out.size(), 2 * 65536u);

    const ListerRun run =
        run_lister(twin_with(calendar, {{HostCall::console_write, 2, kFull}}), {"calendar"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, kWriteError);
    // The first write and the last are there: the start of the listing and its end.
    const std::string first = full.out.substr(0, full.out.find('\n') + 1);
    // The search for the line feed starts two characters from the end, which skips the one that
    // closes the listing and finds the one before its last line.
    const std::string last = full.out.substr(full.out.rfind('\n', full.out.size() - 2) + 1);
    EXPECT_TRUE(run.out.starts_with(first));
    EXPECT_TRUE(run.out.ends_with(last));
    // Without this a run in which no write had failed would pass the two checks above: the bytes
    // of the failed write have to be absent.
    EXPECT_LT(run.out.size(), full.out.size());
}

// Losing the complaint must not change the outcome: a wrong command line still ends with 2, a bad
// record, a missing file or a failed output with 1, and the appointments that can be listed are
// still written.
TEST(ListerInProcess, AStandardErrorThatCannotBeWrittenLeavesTheStatus) {
    const Fault lost{HostCall::error_write, 1, kFull, true};
    const struct {
        std::string_view name;
        std::vector<std::string> args;
        std::string calendar;
        std::vector<Fault> faults;
        std::string out;
        int status;
    } rows[] = {
        {"a wrong command line", {"--x"}, kTwo, {lost}, "", 2},
        {"an appointment on no such date",
         {"calendar"},
         kTwo + record(86, 2, 30, 4, "Bad"),
         {lost},
         kTwoListed,
         1},
        {"a missing file", {"other.cal"}, kTwo, {lost}, "", 1},
        {"standard output failing as well",
         {"calendar"},
         kTwo,
         {lost, {HostCall::console_write, 1, kFull, true}},
         "",
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ListerRun run = run_lister(twin_with(row.calendar, row.faults), row.args);
        // An empty standard error alone would also be seen if the lister had said nothing. The
        // count of calls shows that it did try to write. It is read from memory_host(), the twin
        // the run worked on.
        EXPECT_GT(memory_host().calls[static_cast<size_t>(HostCall::error_write)], 0);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, row.status);
    }
}

TEST(ListerInProcess, MemoryThatCannotBeHadIsSaidWithStatus1) {
    const std::string records = "recurra-list: calendar: not enough memory for its 2 records\n";
    const std::string index = "recurra-list: not enough memory for the index of the appointments\n";
    // With no block to be had the records are refused; with one block they are held and the index
    // is refused. The second case is the one where something must be given back on the way out of
    // a failure.
    const struct {
        int blocks; // that can be had
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {0, {"calendar"}, records},
        {0, {"--ics", "calendar"}, records},
        {1, {"calendar"}, index},
        {1, {"--ics", "--each", "calendar"}, index},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.blocks << " blocks, " << row.args[0]);
        MemoryHost host = twin_with(kTwo);
        host.blocks_given_most = row.blocks;
        const ListerRun run = run_lister(host, row.args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.status, 1);
        // What is still held is asked of memory_host(), because `host` is just the description the
        // run started from and knows nothing of what happened in it.
        EXPECT_EQ(memory_host().block_bytes, 0) << "a block not given back";
    }
}

// Runs of copies, twins on each date and lone appointments, as `count` records.
std::string mixed_calendar(size_t count) {
    std::string calendar;
    // Each round writes one appointment, a twin of it when k is a multiple of 3, and copies in the
    // following years when k % 5 is 2 or more. Round 9 writes five records: the appointment, its
    // twin, and copies for 2029, 2030 and 2031.
    for (size_t k = 0; calendar.size() < count * kRecordSize; ++k) {
        const auto slot = static_cast<int>(1 + k % 26);
        const std::string text = "Item " + std::to_string(k % 7);
        const int day = 1 + static_cast<int>(k % 28);
        calendar += record(128, 1 + static_cast<int>(k / 28 % 12), day, slot, text);
        if (k % 3 == 0) calendar += record(128, 1 + static_cast<int>(k / 28 % 12), day, slot, text);
        for (int copy = 1; copy < static_cast<int>(k % 5); ++copy)
            calendar += record(128 + copy, 1 + static_cast<int>(k / 28 % 12), day, slot, text);
    }
    // The last round may write more than was asked for. The cut falls between two records, since
    // both the text and the new size are multiples of kRecordSize, so no partial record is left at
    // the end.
    calendar.resize(count * kRecordSize);
    return calendar;
}

// Whatever it lists or exports, the lister holds the records, read whole, and one index
// entry for each, and gives both back; nothing more grows with the file.
TEST(ListerInProcess, HoldsTheRecordsAndAnIndexEntryEachAndNoMore) {
    constexpr size_t kCount = 3000;
    const std::string calendar = mixed_calendar(kCount);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"calendar"},
                                                 {"--ics", "calendar"},
                                                 {"--ics", "--each", "calendar"}}) {
        SCOPED_TRACE(args[0] + (args.size() > 2 ? " " + args[1] : ""));
        const ListerRun run = run_lister(twin_with(calendar), args);
        EXPECT_EQ(run.status, 0);
        // A line of the plain listing has 24 bytes here, as in "2028-01-01 08:00 Item 0" with its
        // line feed, so 3000 of them pass the limit of 60000. This makes sure that the memory was
        // measured on a run that really wrote its output.
        EXPECT_GT(run.out.size(), kCount * 20);
        // The peak counts what is held at one time, so memory taken for the export and given back
        // before the end would be noticed too. The limit allows one record's room more than the
        // file has records.
        EXPECT_LE(memory_host().block_peak,
                  static_cast<int64_t>((kCount + 1) * kRecordSize + kCount * sizeof(Entry)));
        EXPECT_EQ(memory_host().block_bytes, 0) << "a block not given back";
    }
}

TEST(ListerInProcess, AFileThatCannotBeReadWholeIsSaidAndWhatWasReadWholeIsListed) {
    // Five records out of order, the fourth not listable, and 7 bytes of a sixth.
    const std::string five = record(86, 3, 17, 4, "C") + record(86, 3, 15, 4, "A") +
                             record(86, 3, 16, 4, "B") + record(86, 2, 30, 4, "Bad date") +
                             record(86, 3, 14, 4, "D") + record(86, 3, 13, 4, "E").substr(0, 7);
    // `read_most` limits one read and `shrinks_to` is where the file then ends. Cut to three
    // records and 5 bytes, it reports 3 of 5: the odd bytes count on neither side, nor do the 7 at
    // the end of the full file.
    const auto cut = [&five](uint16_t read_most, int64_t shrinks_to) {
        MemoryHost host = twin_with(five);
        host.read_most = read_most;
        host.shrinks_to = shrinks_to;
        return host;
    };
    // With one record to a read, the third read fails when two records are already in memory.
    // Unlike a file cut short, a failed read lists nothing, not even those two.
    const auto split = [&five](std::vector<Fault> faults) {
        MemoryHost host = twin_with(five, std::move(faults));
        host.read_most = kRecordSize;
        return host;
    };
    MemoryHost folder = twin_with(five);
    folder.is_folder = true;
    const std::string cut_short = "recurra-list: calendar: cut short while it was read: ";
    // In the rows that are cut, the unlistable fourth record is never reached, so its bad date is
    // not mentioned, and neither is the partial sixth. What was read is still sorted: C, A, B in
    // the file are listed as A, B, C.
    const struct {
        std::string_view name;
        MemoryHost host;
        std::string file, out, err;
    } rows[] = {
        {"cut within a record", cut(40, 3 * kRecordSize + 5), "calendar",
         "1986-03-15 09:30 A\n1986-03-16 09:30 B\n1986-03-17 09:30 C\n",
         cut_short + "3 of 5 records read\n"},
        {"cut between records", cut(kRecordSize, 2 * kRecordSize), "calendar",
         "1986-03-15 09:30 A\n1986-03-17 09:30 C\n", cut_short + "2 of 5 records read\n"},
        {"cut to nothing", cut(10, 0), "calendar", "", cut_short + "0 of 5 records read\n"},
        {"a folder", folder, "calendar", "", "recurra-list: calendar: Is a directory\n"},
        {"the first read failed", split({{HostCall::read, 1, kReadFault}}), "calendar", "",
         "recurra-list: calendar: twin error 30\n"},
        {"a later read failed", split({{HostCall::read, 3, kReadFault}}), "calendar", "",
         "recurra-list: calendar: twin error 30\n"},
        {"its length not known", split({{HostCall::file_length, 1, kGeneralFailure}}), "calendar",
         "", "recurra-list: calendar: twin error 31\n"},
        {"a missing file", twin_with(five), "other.cal", "",
         "recurra-list: other.cal: twin error 2\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ListerRun run = run_lister(row.host, {row.file});
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.status, 1);
    }
}

// An unknown option wins over --help and --version on either side of it, so the line has to be
// read to its end before any of them is acted on. After "--" everything is an operand, even "--x",
// and a single "-" is taken as the name of a file, not as standard input.
TEST(ListerInProcess, ReadsTheCommandLineAsGnuToolsDo) {
    const std::string try_help = "Try 'recurra-list --help' for more information.\n";
    const std::string unknown_bogus = "recurra-list: unrecognized option '--bogus'\n" + try_help;
    const std::string missing = "recurra-list: missing file operand\n" + try_help;
    const struct {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } rows[] = {
        {{"calendar"}, kTwoListed, "", 0},
        {{"--x", "calendar"}, "", "recurra-list: unrecognized option '--x'\n" + try_help, 2},
        {{"calendar", "-x"}, "", "recurra-list: invalid option -- 'x'\n" + try_help, 2},
        {{"-ics", "calendar"}, "", "recurra-list: invalid option -- 'i'\n" + try_help, 2},
        {{}, "", missing, 2},
        {{"--ics"}, "", missing, 2},
        {{"calendar", "other"}, "", "recurra-list: extra operand 'other'\n" + try_help, 2},
        {{"--help", "--bogus"}, "", unknown_bogus, 2},
        {{"--bogus", "--help"}, "", unknown_bogus, 2},
        {{"--version", "--bogus", "calendar"}, "", unknown_bogus, 2},
        {{"calendar", "--version"}, "recurra-list " RECURRA_VERSION "\n", "", 0},
        {{"--", "--help"}, "", "recurra-list: --help: twin error 2\n", 1},
        {{"--", "calendar", "--x"}, "", "recurra-list: extra operand '--x'\n" + try_help, 2},
        {{"-"}, "", "recurra-list: -: twin error 2\n", 1},
        {{"\x1b]52;c;eA==\x07.cal"}, "", "recurra-list: ?]52;c;eA==?.cal: twin error 2\n", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        const ListerRun run = run_lister(twin_with(kTwo), row.args);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.status, row.status);
    }
}

// The lines of an export, unfolded.
std::vector<std::string> unfolded(const std::string& ics) {
    std::string joined;
    for (size_t at = 0; at < ics.size(); ++at) {
        // A CR LF followed by a space is a fold and is dropped with its space: two bytes are
        // skipped here and the third by the loop's own step. A CR LF before anything else ends a
        // line and is kept for the split below.
        if (ics.compare(at, 3, "\r\n ") == 0) {
            at += 2;
            continue;
        }
        joined += ics[at];
    }
    std::vector<std::string> lines;
    for (size_t start = 0; start < joined.size();) {
        const size_t end = joined.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without its CRLF: " << joined.substr(start);
            // Leaving the loop is needed, not just tidy: adding 2 to npos wraps round to 1, and
            // the search would start over from there without end.
            break;
        }
        lines.push_back(joined.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Each VEVENT of an export as its DTSTART line and, where it has one, a space and its
// RRULE line.
std::vector<std::string> starts_and_rules(const std::string& ics) {
    std::vector<std::string> events;
    for (const std::string& line : unfolded(ics)) {
        if (line == "BEGIN:VEVENT") events.emplace_back();
        // The lines of the calendar before its first event are passed over. Without this test
        // back() would be called on an empty vector as soon as one of them matched.
        if (events.empty()) continue;
        if (line.starts_with("DTSTART:")) events.back() += line;
        // The rule is appended to what is there already, so the expected strings rely on DTSTART
        // standing before RRULE within an event. An event without a rule keeps its start alone.
        if (line.starts_with("RRULE:")) events.back() += " " + line;
    }
    return events;
}

// The value of the UID of each VEVENT of an export.
std::vector<std::string> uids_of(const std::string& ics) {
    std::vector<std::string> uids;
    for (const std::string& line : unfolded(ics))
        if (line.starts_with("UID:")) uids.push_back(line.substr(4));
    return uids;
}

// Checks an export that must succeed silently with exactly `events` (as starts_and_rules
// gives them), each with a UID of its own.
void expect_events(const ListerRun& run, const std::vector<std::string>& events) {
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(starts_and_rules(run.out), events);
    const std::vector<std::string> uids = uids_of(run.out);
    // The set drops UIDs that occur twice, and an event without a UID adds nothing, so either
    // makes the number smaller than that of the events.
    EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), events.size())
        << "a UID twice, or an event without one";
}

// `text` at `slot` on each of `dates`, as recurra's copies lie in a file.
std::string on(int slot, std::string_view text, const std::vector<Ymd>& dates) {
    // The date of the template record does not matter, as copies_of puts each of `dates` in its
    // place. A date is written as month, day and years since 1900: {12, 30, 127} is 30 December
    // 2027.
    return copies_of(record(0, 1, 1, slot, text), dates);
}

// A calendar of runs: a daily run of five in March 2028 at 9:00 and a lone appointment on
// 1 April.
const std::string kStandUps =
    on(3, "Stand-up", {{3, 1, 128}, {3, 2, 128}, {3, 3, 128}, {3, 4, 128}, {3, 5, 128}}) +
    on(3, "Review", {{4, 1, 128}});
const std::string kStandUpRun = "DTSTART:20280301T090000 RRULE:FREQ=DAILY;COUNT=5";
const std::string kReview = "DTSTART:20280401T090000";

// Where several runs are possible the longest is taken first, then the rest is searched again. The
// Gym dates of 1, 2, 3, 8, 15 and 22 March hold a daily run of three and a weekly run of four; the
// weekly one takes the 1st, and the 2nd and 3rd are left as a daily run of two. Among equally long
// runs daily goes before weekly and weekly before yearly. A range chooses events and does not
// shorten them, except with --each, where every appointment is an event.
TEST(ListerExport, WritesEachRunOfCopiesAsOneRepeatingEvent) {
    const struct {
        std::string_view name;
        std::string calendar;
        std::vector<std::string> args;
        // The order is compared too. Several rows hold their dates out of order in the file, such
        // as 2029 before 2028, and still expect the earlier start first.
        std::vector<std::string> events;
    } rows[] = {
        {"a daily run across the end of a year",
         on(5, "Daily", {{12, 30, 127}, {12, 31, 127}, {1, 1, 128}}),
         {},
         {"DTSTART:20271230T100000 RRULE:FREQ=DAILY;COUNT=3"}},
        {"a weekly run across 29 February",
         on(4, "Weekly", {{2, 22, 128}, {2, 29, 128}, {3, 7, 128}, {3, 14, 128}}),
         {},
         {"DTSTART:20280222T093000 RRULE:FREQ=WEEKLY;COUNT=4"}},
        {"a yearly run",
         on(22, "Birthday", {{6, 9, 128}, {6, 9, 129}, {6, 9, 130}}),
         {},
         {"DTSTART:20280609T183000 RRULE:FREQ=YEARLY;COUNT=3"}},
        {"a yearly run from 29 February, on the 28th in the years without one",
         on(23, "Leap day dinner",
            {{2, 29, 128}, {2, 28, 129}, {2, 28, 130}, {2, 28, 131}, {2, 29, 132}}),
         {},
         {"DTSTART:20280229T190000 RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;COUNT=5"}},
        {"a yearly run from 28 February, on the 28th in a leap year too",
         on(23, "Rent", {{2, 28, 131}, {2, 28, 132}, {2, 28, 133}}),
         {},
         {"DTSTART:20310228T190000 RRULE:FREQ=YEARLY;COUNT=3"}},
        {"29 February and the 28th before it: a daily run",
         on(23, "Leap", {{2, 28, 128}, {2, 29, 128}}),
         {},
         {"DTSTART:20280228T190000 RRULE:FREQ=DAILY;COUNT=2"}},
        {"29 February, then the 29th of March: no run",
         on(23, "Leap", {{2, 29, 128}, {3, 29, 128}}),
         {},
         {"DTSTART:20280229T190000", "DTSTART:20280329T190000"}},
        {"two equal appointments on each date of a run: two runs",
         on(1, "Twice",
            {{5, 1, 128}, {5, 1, 128}, {5, 2, 128}, {5, 3, 128}, {5, 2, 128}, {5, 3, 128}}),
         {},
         {"DTSTART:20280501T080000 RRULE:FREQ=DAILY;COUNT=3",
          "DTSTART:20280501T080000 RRULE:FREQ=DAILY;COUNT=3"}},
        {"a single appointment", on(26, "Once", {{7, 4, 128}}), {}, {"DTSTART:20280704T203000"}},
        {"the runs of one time and text, the longest first",
         on(2, "Gym",
            {{3, 1, 128}, {3, 2, 128}, {3, 3, 128}, {3, 8, 128}, {3, 15, 128}, {3, 22, 128}}),
         {},
         {"DTSTART:20280301T083000 RRULE:FREQ=WEEKLY;COUNT=4",
          "DTSTART:20280302T083000 RRULE:FREQ=DAILY;COUNT=2"}},
        {"a daily and a weekly run as long: daily first",
         on(2, "Gym", {{3, 8, 128}, {3, 1, 128}, {3, 2, 128}}),
         {},
         {"DTSTART:20280301T083000 RRULE:FREQ=DAILY;COUNT=2", "DTSTART:20280308T083000"}},
        {"a weekly and a yearly run as long: weekly first",
         on(2, "Gym", {{1, 1, 129}, {1, 8, 128}, {1, 1, 128}}),
         {},
         {"DTSTART:20280101T083000 RRULE:FREQ=WEEKLY;COUNT=2", "DTSTART:20290101T083000"}},
        {"another time or another text: no run",
         on(2, "Gym", {{3, 1, 128}}) + on(3, "Gym", {{3, 2, 128}}) + on(2, "Swim", {{3, 3, 128}}),
         {},
         {"DTSTART:20280301T083000", "DTSTART:20280302T090000", "DTSTART:20280303T083000"}},
        {"with --each, an event for each appointment",
         on(5, "Daily", {{12, 31, 127}, {1, 1, 128}, {1, 2, 128}}),
         {"--each"},
         {"DTSTART:20271231T100000", "DTSTART:20280101T100000", "DTSTART:20280102T100000"}},
        {"a range: an event with one appointment in it, whole",
         kStandUps,
         {"--from", "2028-03-05"},
         {kStandUpRun, kReview}},
        {"a range that ends on a run's first appointment",
         kStandUps,
         {"--to", "2028-03-01"},
         {kStandUpRun}},
        {"a range of both ends, written with =",
         kStandUps,
         {"--from=2028-03-02", "--to=2028-03-31"},
         {kStandUpRun}},
        {"a range of one day, the lone appointment's",
         kStandUps,
         {"--from=2028-04-01", "--to=2028-04-01"},
         {kReview}},
        {"a range with --each",
         kStandUps,
         {"--each", "--from", "2028-03-04", "--to", "2028-03-05"},
         {"DTSTART:20280304T090000", "DTSTART:20280305T090000"}},
        {"a range that holds nothing",
         kStandUps,
         {"--from", "2028-03-06", "--to", "2028-03-31"},
         {}},
        {"a range that ends before it begins",
         kStandUps,
         {"--from", "2028-04-01", "--to", "2028-03-01"},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        expect_events(export_of(row.calendar, row.args), row.events);
    }
}

// The date `plus` days after year-month-day.
Ymd date_of_day(int year, unsigned month, unsigned day, int plus) {
    using namespace std::chrono;
    // The sum is done on a count of days, which carries over ends of months and leap days by
    // itself: 3 January 2028 and 7 days give {1, 10, 128}. The type `year` is written with its
    // namespace because the parameter of that name hides it.
    const year_month_day date{sys_days{std::chrono::year{year} / month / day} + days{plus}};
    return {static_cast<int>(unsigned{date.month()}), static_cast<int>(unsigned{date.day()}),
            int{date.year()} - 1900};
}

// `count` times `event`.
std::vector<std::string> times(size_t count, const std::string& event) {
    return std::vector<std::string>(count, event);
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sizes that a few records do not reach: thousands of equal appointments on one date and
// time, hundreds of texts there (whose hashes are bound to coincide), and runs longer than
// a year of days or than the places a search keeps, in small calendars and in large ones
// (the export keeps the next year's entries at hand from 4096 on).
TEST(ListerExport, FindsTheRunsAmongManyEqualAppointmentsAndManyTexts) {
    const auto many = [](size_t count, const std::string& one) {
        std::string calendar;
        for (size_t k = 0; k < count; ++k) calendar += one;
        return calendar;
    };
    const std::string twin = record(128, 5, 1, 1, "Twin");
    std::string texts_on_two_days;
    for (int day = 1; day <= 2; ++day) {
        for (int k = 0; k < 600; ++k) {
            // On the second day Text 599 comes first and Text 0 last, so a partner cannot be found
            // by its position among the appointments of the day, only by its text.
            const int n = day == 1 ? k : 599 - k; // the second day's in the other order
            texts_on_two_days += record(128, 6, day, 7, "Text " + std::to_string(n));
        }
    }
    std::vector<Ymd> weeks;
    std::vector<Ymd> days;
    std::vector<Ymd> years;
    for (int k = 0; k < 400; ++k) {
        // From 1 January 2030 on, 400 days, and from 3 January 2028, 60 weeks.
        days.push_back(date_of_day(2030, 1, 1, k));
        if (k < 60) weeks.push_back(date_of_day(2028, 1, 3, 7 * k));
        if (k < 100) years.push_back({6, 9, 50 + k});
    }
    // In the first row 3000 twins find partners on all three days, and the 1000 extra ones on 2
    // May have none left on either side, so they stay alone. In the third row the steps cross into
    // June from another month or year: 29 May to 5 June, 31 May to 1 June, and 15 June 2027 to 15
    // June 2028.
    const struct {
        std::string_view name;
        std::string calendar;
        std::vector<std::string> events;
    } rows[] = {
        {"3000 twins on each of three days, and 1000 more on the second",
         many(3000, copies_of(twin, {{5, 1, 128}, {5, 2, 128}, {5, 3, 128}})) +
             many(1000, copies_of(twin, {{5, 2, 128}})),
         joined(times(3000, "DTSTART:20280501T080000 RRULE:FREQ=DAILY;COUNT=3"),
                times(1000, "DTSTART:20280502T080000"))},
        {"600 texts at one time on two days", texts_on_two_days,
         times(600, "DTSTART:20280601T110000 RRULE:FREQ=DAILY;COUNT=2")},
        {"runs from the month before and the year before into the month of the 600 texts",
         texts_on_two_days + on(9, "Weekly", {{5, 29, 128}, {6, 5, 128}}) +
             on(10, "Daily", {{5, 31, 128}, {6, 1, 128}}) +
             on(9, "Yearly", {{6, 15, 127}, {6, 15, 128}}),
         joined({"DTSTART:20270615T120000 RRULE:FREQ=YEARLY;COUNT=2",
                 "DTSTART:20280529T120000 RRULE:FREQ=WEEKLY;COUNT=2",
                 "DTSTART:20280531T123000 RRULE:FREQ=DAILY;COUNT=2"},
                times(600, "DTSTART:20280601T110000 RRULE:FREQ=DAILY;COUNT=2"))},
        {"400 days, 60 weeks and 100 years",
         on(9, "Daily", days) + on(9, "Weekly", weeks) + on(9, "Yearly", years),
         {"DTSTART:19500609T120000 RRULE:FREQ=YEARLY;COUNT=100",
          "DTSTART:20280103T120000 RRULE:FREQ=WEEKLY;COUNT=60",
          "DTSTART:20300101T120000 RRULE:FREQ=DAILY;COUNT=400"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        expect_events(export_of(row.calendar, {}), row.events);
    }
    // The long runs among 5000 lone appointments.
    std::string lone;
    // Each text has a number of its own, so none of the 5000 can be the copy of another and every
    // rule in this export belongs to one of the three long runs.
    for (int k = 0; k < 5000; ++k)
        lone +=
            record(100 + k % 50, 1 + k % 12, 1 + k % 28, 1 + k % 26, "Lone " + std::to_string(k));
    const ListerRun among = run_lister(
        twin_with(lone + on(9, "Daily", days) + on(9, "Weekly", weeks) + on(9, "Yearly", years)),
        {"--ics", "calendar"});
    std::vector<std::string> runs;
    for (const std::string& event : starts_and_rules(among.out))
        if (event.find(" RRULE:") != std::string::npos) runs.push_back(event);
    // The expected events are those of the fourth row, taken by its index; a row put in before it
    // would shift the index and compare the wrong events.
    EXPECT_EQ(runs, rows[3].events);
    // The 5000 lone appointments give an event each and the three runs one each, which makes 5003.
    // A run broken into pieces or a lone appointment lost would show in this number.
    EXPECT_EQ(starts_and_rules(among.out).size(), 5003u);
    // The runs of the 600 texts in the order of their first appointments in the file, each
    // the first of its text.
    const ListerRun run = run_lister(twin_with(texts_on_two_days), {"--ics", "calendar"});
    const std::vector<std::string> uids = uids_of(run.out);
    // The loop below reads a record of the file for each UID, so a different number must stop the
    // test here and not lead it to other records.
    ASSERT_EQ(uids.size(), 600u);
    const uint64_t calendar = calendar_part(texts_on_two_days.substr(0, kRecordSize));
    for (size_t k = 0; k < uids.size(); ++k) {
        AppointmentRecord first;
        // The first 600 records are those of the first day in the order of their texts, so record
        // k is the first of the k-th event. Its occurrence is 1, as no text appears twice at that
        // date and time.
        std::memcpy(&first, texts_on_two_days.data() + k * kRecordSize, sizeof first);
        std::array<char, kUidSize> uid;
        EXPECT_EQ(uids[k], std::string(uid.data(), format_uid(first, 1, calendar, uid.data())));
    }
}

// `count` dates `step` days apart from year-month-day.
std::vector<Ymd> stepped(int year, unsigned month, unsigned day, int step, int count) {
    std::vector<Ymd> dates;
    // The dates are all counted from the first one and not from the one before, so a step over the
    // end of a month or year cannot add up an error.
    for (int k = 0; k < count; ++k) dates.push_back(date_of_day(year, month, day, step * k));
    return dates;
}

// Runs at the ends of the years the file holds and across the leap days and the years
// without one, each alone and among 5000 lone appointments (which fill the months' tables
// of the days that hold each slot and text, through which the export marks the
// appointments that a step leads from): each step from the first and last months of the
// file, and from those around 29 February, leads to its day.
TEST(ListerExport, FindsRunsFromTheFirstDaysOf1900ToTheLastOf2155) {
    std::vector<Ymd> from_1900;
    std::vector<Ymd> to_2155;
    std::vector<Ymd> leap_days;
    for (int k = 0; k < 9; ++k) from_1900.push_back({1, 31, k});
    for (int k = 0; k < 56; ++k) to_2155.push_back({12, 31, 200 + k});
    // The year 2100 can be divided by 100 but not by 400 and has no 29 February. From 2096 the
    // next leap year is thus 2104, and the run passes seven years on the 28th instead of the usual
    // three.
    for (const int year : {2096, 2097, 2098, 2099, 2100, 2101, 2102, 2103, 2104})
        leap_days.push_back({2, year == 2096 || year == 2104 ? 29 : 28, year - 1900});
    const struct {
        std::string_view name;
        std::string calendar;
        std::string event;
    } rows[] = {
        {"daily from 1 January 1900", on(1, "New", stepped(1900, 1, 1, 1, 40)),
         "DTSTART:19000101T080000 RRULE:FREQ=DAILY;COUNT=40"},
        {"weekly from 31 January 1900", on(5, "Week", stepped(1900, 1, 31, 7, 10)),
         "DTSTART:19000131T100000 RRULE:FREQ=WEEKLY;COUNT=10"},
        {"yearly from 31 January 1900", on(9, "Year", from_1900),
         "DTSTART:19000131T120000 RRULE:FREQ=YEARLY;COUNT=9"},
        {"daily across 28 February 1900, which has no 29th",
         on(2, "Gym", stepped(1900, 2, 20, 1, 20)),
         "DTSTART:19000220T083000 RRULE:FREQ=DAILY;COUNT=20"},
        {"yearly from 29 February 2096, across 2100", on(23, "Leap", leap_days),
         "DTSTART:20960229T190000 RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;COUNT=9"},
        {"daily to 31 December 2155", on(26, "Last", stepped(2155, 12, 1, 1, 31)),
         "DTSTART:21551201T203000 RRULE:FREQ=DAILY;COUNT=31"},
        {"weekly to 31 December 2155", on(4, "Week", stepped(2155, 10, 1, 7, 14)),
         "DTSTART:21551001T093000 RRULE:FREQ=WEEKLY;COUNT=14"},
        {"yearly to 2155", on(22, "Year", to_2155),
         "DTSTART:21001231T183000 RRULE:FREQ=YEARLY;COUNT=56"},
    };
    std::string lone;
    // The lone years go through all 256 offsets, so there are appointments in the first and the
    // last year of the file as well, around the very runs that lie at its ends.
    for (int k = 0; k < 5000; ++k)
        lone += record(k % 256, 1 + k % 12, 1 + k % 28, 1 + k % 26, "Lone " + std::to_string(k));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool among : {false, true}) {
            const ListerRun run =
                run_lister(twin_with((among ? lone : "") + row.calendar), {"--ics", "calendar"});
            EXPECT_EQ(run.err, "");
            std::vector<std::string> runs;
            const std::vector<std::string> events = starts_and_rules(run.out);
            for (const std::string& event : events)
                if (event.find(" RRULE:") != std::string::npos) runs.push_back(event);
            EXPECT_EQ(runs, std::vector<std::string>{row.event}) << (among ? "among" : "alone");
            // The number of all events is checked beside the rules, so that an appointment left
            // over from a run, which has no rule and would not be among `runs`, is noticed.
            EXPECT_EQ(events.size(), among ? 5001u : 1u);
        }
    }
}

// The export of the calendar `bytes` by write_ics itself, its index laid out for the file;
// `roomless`, as for a file of more than 2^31 records, whose entries leave no room for the
// mark of those that may begin a run, nor for more of the hash.
std::string exported(const std::string& bytes, bool roomless) {
    // No run_lister sets up the twin here, and its output adds up over the writes. Starting from a
    // fresh one keeps the second export from being appended to the first.
    memory_host() = MemoryHost{};
    std::vector<AppointmentRecord> records(bytes.size() / kRecordSize);
    std::memcpy(records.data(), bytes.data(), records.size() * kRecordSize);
    size_t entries = 0;
    bool all_listable = false;
    MonthStarts starts;
    const Block<Entry> index = index_records(records.data(), records.size(), IndexFor::export_,
                                             entries, all_listable, starts);
    EntryLayout layout = entry_layout(records.size());
    if (roomless) {
        // In the roomless case the low 32 bits of each entry are reduced to the place in the file,
        // and the high 32 bits stay. This has to come before the sort, so that the order too is
        // the one that entries without these bits would get.
        for (size_t k = 0; k < entries; ++k)
            index[k] = (index[k] & ~Entry{UINT32_MAX}) | (index[k] & layout.place_mask);
        layout = entry_layout(kMostRecords);
        // The layout for the greatest number of records has to be one without the marks. If it
        // ever had room for them, the two exports would go the same way and comparing them would
        // prove nothing.
        EXPECT_FALSE(layout.marked);
    }
    sort_index(index.get(), starts);
    std::array<char, 4096> block;
    OutBlock out{Stream::output, Drain::when_full, block.data(), block.size()};
    write_ics(out, records.data(), layout, index.get(), entries, starts, IcsRequest{});
    // The block is written out by itself just when it is full, so the last part of the export
    // still lies in it. Without this call the output read on the next line would lack its end.
    drain(out);
    return memory_host().output;
}

// Without the marks, every appointment is one a run may begin from: the same events.
TEST(ListerExport, AnIndexWithoutRoomForItsMarksWritesTheSameEvents) {
    std::string calendar;
    for (int k = 0; k < 3000; ++k)
        calendar +=
            record(k % 256, 1 + k % 12, 1 + k % 28, 1 + k % 26, "Lone " + std::to_string(k));
    const std::string twin = record(128, 5, 1, 1, "Twin");
    // The 50 equal pairs lie on two neighbouring days, so there are 50 daily runs with the same
    // date, time and text, which differ in nothing but their occurrence.
    for (int k = 0; k < 50; ++k) calendar += copies_of(twin, {{5, 1, 128}, {5, 2, 128}});
    std::vector<Ymd> leap_days;
    for (const int year : {2096, 2097, 2098, 2099, 2100, 2101, 2102, 2103, 2104})
        leap_days.push_back({2, year == 2096 || year == 2104 ? 29 : 28, year - 1900});
    calendar += on(9, "Daily", stepped(2030, 1, 1, 1, 400)) +
                on(9, "Weekly", stepped(2028, 1, 3, 7, 60)) + on(23, "Leap", leap_days) +
                on(26, "Last", stepped(2155, 12, 1, 1, 31));
    const std::string marked = exported(calendar, false);
    EXPECT_EQ(exported(calendar, true), marked);
    // The 3000 lone appointments, the 50 pairs and the four runs called Daily, Weekly, Leap and
    // Last give 3054 events. Two exports that were equal but both wrong or empty would be caught
    // here.
    EXPECT_EQ(starts_and_rules(marked).size(), 3000u + 50 + 4);
}

// Both ends of a range belong to it: from 4 to 5 March gives both days, and the same date for both
// ends gives that one day. Unlike an export, which keeps a run whole, the listing leaves out its
// appointments beyond the range. A range that holds nothing is no error.
TEST(ListerExport, ListsTheAppointmentsOfARange) {
    const std::string march_4 = "2028-03-04 09:00 Stand-up\n";
    const std::string march_5 = "2028-03-05 09:00 Stand-up\n";
    const std::string april_1 = "2028-04-01 09:00 Review\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"--from", "2028-03-04"}, march_4 + march_5 + april_1},
        {{"--from=2028-03-04", "--to=2028-03-05"}, march_4 + march_5},
        {{"--to", "2028-03-01"}, "2028-03-01 09:00 Stand-up\n"},
        {{"--from", "2028-04-01", "--to", "2028-04-01"}, april_1},
        {{"--from", "2028-03-06", "--to", "2028-03-31"}, ""},
        {{"--from", "2028-04-02"}, ""},
        {{"--to", "2028-02-29"}, ""},
        {{"--from", "2028-03-05", "--from", "2028-04-01"}, april_1}, // the last counts
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        std::vector<std::string> args = row.args;
        args.emplace_back("calendar");
        const ListerRun run = run_lister(twin_with(kStandUps), args);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

// A date has to be written with exactly four, two and two digits, so "2028-2-3" is refused though
// its numbers make a date, and so is "+028-01-01", which has the right length but a sign for a
// digit. An empty argument after "=" is an invalid date, while an option at the very end of the
// line lacks its argument; both end with status 2.
TEST(ListerExport, RefusesARangeThatIsNotOfDates) {
    const std::string try_help = "Try 'recurra-list --help' for more information.\n";
    const auto invalid = [&try_help](std::string_view date) {
        return "recurra-list: invalid date '" + std::string(date) + "'\n" + try_help;
    };
    const auto needs = [&try_help](std::string_view option) {
        return "recurra-list: option '" + std::string(option) + "' requires an argument\n" +
               try_help;
    };
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"--from", "2028-02-30", "calendar"}, invalid("2028-02-30")},
        {{"--from", "2027-02-29", "calendar"}, invalid("2027-02-29")},
        {{"--to", "2028-2-3", "calendar"}, invalid("2028-2-3")},
        {{"--from", "0000-01-01", "calendar"}, invalid("0000-01-01")},
        {{"--ics", "--to=abc", "calendar"}, invalid("abc")},
        {{"--from", "2028-13-01", "calendar"}, invalid("2028-13-01")},
        {{"--from", "2028-01-01x", "calendar"}, invalid("2028-01-01x")},
        {{"--from", "+028-01-01", "calendar"}, invalid("+028-01-01")},
        {{"--from=", "calendar"}, invalid("")},
        {{"calendar", "--from"}, needs("--from")},
        {{"--ics", "calendar", "--to"}, needs("--to")},
        {{"--ics", "calendar", "--calendar"}, needs("--calendar")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        const ListerRun run = run_lister(twin_with(kStandUps), row.args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.status, 2);
    }
    // The years 1 to 9999 are dates a range can name.
    for (const std::string_view date : {"0001-01-01", "9999-12-31"}) {
        const ListerRun run =
            run_lister(twin_with(kStandUps), {"--from", std::string(date), "calendar"});
        EXPECT_EQ(run.err, "") << date;
        EXPECT_EQ(run.status, 0) << date;
    }
}

TEST(ListerExport, AnExtendedRunKeepsItsUidAndGrowsItsCount) {
    const struct {
        std::string_view name;
        std::string calendar, next;
        std::string before, after;
    } rows[] = {
        {"daily", on(3, "Stand-up", {{3, 1, 128}, {3, 2, 128}}), on(3, "Stand-up", {{3, 3, 128}}),
         "RRULE:FREQ=DAILY;COUNT=2", "RRULE:FREQ=DAILY;COUNT=3"},
        {"weekly", on(3, "Piano", {{3, 1, 128}, {3, 8, 128}, {3, 15, 128}}),
         on(3, "Piano", {{3, 22, 128}}), "RRULE:FREQ=WEEKLY;COUNT=3", "RRULE:FREQ=WEEKLY;COUNT=4"},
        {"yearly from 29 February to a leap year",
         on(23, "Leap day dinner", {{2, 29, 128}, {2, 28, 129}, {2, 28, 130}, {2, 28, 131}}),
         on(23, "Leap day dinner", {{2, 29, 132}}),
         "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;COUNT=4",
         "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;COUNT=5"},
        {"a lone appointment that becomes a run", on(3, "Once", {{3, 1, 128}}),
         on(3, "Once", {{3, 2, 128}}), "", "RRULE:FREQ=DAILY;COUNT=2"},
    };
    // This appointment stands first in both files, so the part of the UID that names the calendar
    // is the same before and after. It is also the earliest, which makes the run under test the
    // second event.
    const std::string other = on(10, "Other", {{1, 1, 100}});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto rule_and_uid = [](const std::string& calendar) {
            const ListerRun run = run_lister(twin_with(calendar), {"--ics", "calendar"});
            EXPECT_EQ(run.status, 0);
            const std::vector<std::string> uids = uids_of(run.out);
            const std::vector<std::string> events = starts_and_rules(run.out);
            EXPECT_EQ(events.size(), 2u);
            EXPECT_EQ(uids.size(), 2u);
            // The run is the second event, after the other appointment of 2000.
            if (events.size() != 2 || uids.size() != 2)
                return std::pair<std::string, std::string>{};
            const size_t rule = events[1].find(" RRULE:");
            // The rule is cut out without the space in front of it, and an event without a rule
            // gives an empty string, which is what the row of the lone appointment expects before
            // it grows.
            return std::pair(rule == std::string::npos ? "" : events[1].substr(rule + 1), uids[1]);
        };
        const auto [rule_before, uid_before] = rule_and_uid(other + row.calendar);
        // The new appointment is appended at the end of the file, as recurra adds its copies. The
        // run's first appointment stays where it was, and with it the start, the occurrence, the
        // text and so the UID.
        const auto [rule_after, uid_after] = rule_and_uid(other + row.calendar + row.next);
        EXPECT_EQ(rule_before, row.before);
        EXPECT_EQ(rule_after, row.after);
        EXPECT_EQ(uid_after, uid_before);
        // If the export had not two events, both calls would return empty strings, and these are
        // equal. This line keeps such a pair from counting as a UID that was kept.
        EXPECT_FALSE(uid_before.empty());
    }
}

TEST(ListerExport, NamesTheCalendarInEachUidByItsFirstAppointmentOrByTheNameGiven) {
    const std::string shared = record(128, 3, 1, 3, "Shared");
    const std::string work = record(127, 1, 1, 1, "Work");
    const std::string home = record(127, 1, 1, 1, "Home");
    const std::string empty = record(127, 1, 1, 1, "Unused", 0);
    // 2027 is no leap year, so the lister names this record and ends with status 1. It still gives
    // the calendar its number, so the UIDs do not change with whether the first appointment can be
    // listed.
    const std::string no_date = record(127, 2, 29, 1, "No such date");
    const auto part = [](const std::string& bytes) { return calendar_part(bytes); };
    const struct {
        std::string_view name;
        std::string calendar;
        std::vector<std::string> args;
        uint64_t calendar_part; // of the UIDs
        int status;
    } rows[] = {
        {"the first appointment", work + shared, {}, part(work), 0},
        {"another first appointment", home + shared, {}, part(home), 0},
        {"the first appointment after an empty record", empty + home + shared, {}, part(home), 0},
        {"a first appointment that cannot be listed",
         no_date + work + shared,
         {},
         part(no_date),
         1},
        {"the shared appointment alone", shared, {}, part(shared), 0},
        {"a name", work + shared, {"--calendar", "Diary"}, calendar_part("Diary"), 0},
        {"the name for another calendar",
         home + shared,
         {"--calendar=Diary"},
         calendar_part("Diary"),
         0},
    };
    AppointmentRecord appointment;
    std::memcpy(&appointment, shared.data(), sizeof appointment);
    std::vector<std::string> shared_uids;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ListerRun run = export_of(row.calendar, row.args);
        EXPECT_EQ(run.status, row.status);
        std::array<char, kUidSize> uid;
        // The UID expected for the shared appointment is built from its own record and the part
        // the row gives. The buffer has no closing zero, so the string takes the length that
        // format_uid returns, which is known before the bytes are copied.
        const std::string want(uid.data(),
                               format_uid(appointment, 1, row.calendar_part, uid.data()));
        const std::vector<std::string> uids = uids_of(run.out);
        EXPECT_NE(std::find(uids.begin(), uids.end(), want), uids.end())
            << want << " not among " << testing::PrintToString(uids);
        shared_uids.push_back(want);
    }
    // Two calendars whose first appointments differ give the shared appointment UIDs of
    // their own; the name gives both the same.
    EXPECT_NE(shared_uids[0], shared_uids[1]);
    // The two are the rows with the name Diary, and the line before compares the first two rows.
    // Both go by the position of the rows in the table, so a row added in front needs these
    // numbers changed.
    EXPECT_EQ(shared_uids[5], shared_uids[6]);
}

} // namespace
} // namespace recurra::test
