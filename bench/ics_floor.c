/* The floor of the ics scenario: what recurra-list --ics --each needs and nothing else.
 * It reads the whole file into one block of ordinary memory in the same blocks and
 * writes the same calendar, one VEVENT for each record that holds an appointment, with
 * the same lines, folds and UIDs, but in the order of the file, unsorted; it checks
 * nothing but the length byte. Which of the equal appointments (the same date, time and
 * text) a record is, the number in its UID, is counted in a hash table as the file is
 * written (for files of fewer than 2^24 - 1 records):
 *     ics_floor CALENDAR */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lister_floor.h"

static char out[65536];
static size_t used;

static void flush_out(void) {
    size_t done = 0;
    while (done < used) {
        const ssize_t n = write(1, out + done, used - done);
        if (n <= 0) exit(1);
        done += (size_t)n;
    }
    used = 0;
}

static char* digits(char* at, unsigned value, int width) {
    for (int k = width - 1; k >= 0; --k) {
        at[k] = (char)('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

/* Writes the line at..end, which has room behind it, folded at 75 octets (a UTF-8
 * character never split) and ended with CR LF; gives its end. */
static char* fold(char* line, char* end) {
    char* at = line;
    size_t room = 75;
    while ((size_t)(end - at) > room) {
        size_t cut = room;
        while (cut > 0 && ((unsigned char)at[cut] & 0xC0) == 0x80) --cut;
        memmove(at + cut + 3, at + cut, (size_t)(end - at) - cut);
        memcpy(at + cut, "\r\n ", 3);
        at += cut + 3;
        end += 3;
        room = 74;
    }
    memcpy(end, "\r\n", 2);
    return end + 2;
}

/* The days of 1970-01-01 onwards as year, month and day (Hinnant's civil_from_days). */
static void civil(int64_t days, int* year, int* month, int* day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *day = (int)(doy - (153 * mp + 2) / 5 + 1);
    *month = (int)(mp < 10 ? mp + 3 : mp - 9);
    *year = (int)(yoe + era * 400 + (*month <= 2));
}

/* The text of a record: its first `length` bytes, at most 26, up to a zero byte. */
static size_t text_size(const unsigned char* r) {
    const size_t most = r[4] < 26 ? r[4] : 26;
    size_t n = 0;
    while (n < most && r[5 + n] != 0) ++n;
    return n;
}

/* The hash table of the equal appointments met so far: in each slot, 8 bits of the
 * hash above a record's place + 1 (0: free), and how many of its kind came. */
struct Slot {
    uint32_t tag;
    uint32_t count;
};
#define PLACE_BITS 24

/* The hash of a record's date, slot and text (its first `size` bytes), a word at a time. */
static uint64_t key_hash(const unsigned char* r, size_t size) {
    uint64_t mixed = (uint64_t)r[0] | (uint64_t)r[1] << 8 | (uint64_t)r[2] << 16 |
                     (uint64_t)r[3] << 24 | (uint64_t)size << 32;
    mixed *= 0x9E3779B97F4A7C15u;
    for (size_t from = 0; from < size; from += 8) {
        uint64_t word = 0;
        memcpy(&word, r + 5 + from, size - from < 8 ? size - from : 8);
        mixed = (mixed ^ word) * 0x9E3779B97F4A7C15u;
    }
    return mixed ^ mixed >> 29;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    make_glyphs();
    size_t count = 0;
    time_t modified = 0;
    unsigned char* records = read_records(argv[1], &count, &modified);
    if (records == NULL) return 1;
    if (count >= ((size_t)1 << PLACE_BITS) - 1) return 2; /* more than the table's places */
    size_t capacity = 16;
    while (capacity < 2 * count) capacity *= 2;
    struct Slot* table = calloc(capacity, sizeof *table);
    if (records == NULL || table == NULL) return 1;

    /* The calendar's part of every UID: FNV-1a of the first record that holds one. */
    uint64_t calendar = 14695981039346656037u;
    for (size_t k = 0; k < count; ++k) {
        if (records[31 * k + 4] == 0) continue;
        for (size_t j = 0; j < 31; ++j) calendar = (calendar ^ records[31 * k + j]) * 1099511628211u;
        break;
    }
    static const char hex[] = "0123456789ABCDEF";
    char tail[17 + 13];
    tail[0] = '-';
    for (int j = 0; j < 16; ++j) tail[1 + j] = hex[(calendar >> (60 - 4 * j)) & 0xF];
    memcpy(tail + 17, "@recurra-list", 13);

    int64_t seconds = (int64_t)modified;
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int year, month, day;
    civil(days, &year, &month, &day);
    char stamp[64];
    char* s = stamp;
    memcpy(s, "\r\nDTSTAMP:", 10);
    s = digits(s + 10, (unsigned)year, 4);
    s = digits(s, (unsigned)month, 2);
    s = digits(s, (unsigned)day, 2);
    *s++ = 'T';
    s = digits(s, (unsigned)(rest / 3600), 2);
    s = digits(s, (unsigned)(rest / 60 % 60), 2);
    s = digits(s, (unsigned)(rest % 60), 2);
    memcpy(s, "Z\r\nDTSTART:", 11);
    const size_t stamp_size = (size_t)(s + 11 - stamp);

    static const char head[] = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                               "PRODID:-//Recurra//recurra-list " RECURRA_VERSION "//EN\r\n"
                               "CALSCALE:GREGORIAN\r\n";
    memcpy(out, head, sizeof head - 1);
    used = sizeof head - 1;
    for (size_t k = 0; k < count; ++k) {
        const unsigned char* r = records + 31 * k;
        if (r[4] == 0) continue;
        const size_t n = text_size(r);
        const uint64_t hash = key_hash(r, n);
        const uint32_t tag = (uint32_t)(hash >> 56) << PLACE_BITS;
        size_t at = (size_t)hash & (capacity - 1);
        for (;; at = (at + 1) & (capacity - 1)) {
            if (table[at].tag == 0) {
                table[at].tag = tag | ((uint32_t)k + 1);
                break;
            }
            if ((table[at].tag & ~(((uint32_t)1 << PLACE_BITS) - 1)) != tag) continue;
            const unsigned char* o =
                records + 31 * (size_t)((table[at].tag & (((uint32_t)1 << PLACE_BITS) - 1)) - 1);
            if (memcmp(o, r, 4) == 0 && text_size(o) == n && memcmp(o + 5, r + 5, n) == 0) break;
        }
        const unsigned occurrence = ++table[at].count;

        if (used + 1024 > sizeof out) flush_out();
        char* line = out + used;
        memcpy(line, "BEGIN:VEVENT\r\nUID:", 18);
        char* uid = line + 14;
        char* start = line + 18;
        char* e = digits(start, r[0] + 1900u, 4);
        e = digits(e, r[1], 2);
        e = digits(e, r[2], 2);
        *e++ = 'T';
        e = digits(e, (r[3] + 15u) / 2, 2);
        *e++ = r[3] % 2 == 0 ? '3' : '0';
        *e++ = '0';
        *e++ = '0';
        *e++ = '0';
        *e++ = '-';
        char number[12];
        int width = 0;
        for (unsigned v = occurrence; v != 0; v /= 10) number[width++] = (char)('0' + v % 10);
        while (width > 0) *e++ = number[--width];
        *e++ = '-';
        for (size_t j = 0; j < n; ++j) {
            *e++ = hex[r[5 + j] >> 4];
            *e++ = hex[r[5 + j] & 0xF];
        }
        memcpy(e, tail, sizeof tail);
        e = fold(uid, e + sizeof tail) - 2;
        memcpy(e, stamp, stamp_size);
        e += stamp_size;
        memcpy(e, start, 15);
        e += 15;
        memcpy(e, "\r\nDURATION:PT30M\r\nSUMMARY:", 26);
        char* summary = e + 18;
        e += 26;
        for (size_t j = 0; j < n; ++j) {
            const unsigned char b = r[5 + j];
            if (b == '\\' || b == ';' || b == ',') *e++ = '\\';
            memcpy(e, glyph[b], 4);
            e += glyph_size[b];
        }
        e = fold(summary, e);
        memcpy(e, "END:VEVENT\r\n", 12);
        used = (size_t)(e + 12 - out);
    }
    if (used + 64 > sizeof out) flush_out();
    memcpy(out + used, "END:VCALENDAR\r\n", 15);
    used += 15;
    flush_out();
    return 0;
}
