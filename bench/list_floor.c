/* The floor of the list scenario: what recurra-list's listing needs and nothing
 * else. It reads the same file in the same blocks and writes the same lines, each
 * record's text decoded from code page 437 to UTF-8 by the same kind of table, but
 * in the order of the file, unsorted, and checks nothing but the length byte:
 *     list_floor CALENDAR */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lister_floor.h"

static char* digits(char* out, unsigned value, int width) {
    for (int k = width - 1; k >= 0; --k) {
        out[k] = (char)('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    make_glyphs();
    size_t count = 0;
    unsigned char* records = read_records(argv[1], &count, NULL);
    if (records == NULL) return 1;
    static char out[65536];
    size_t used = 0;
    for (size_t k = 0; k < count; ++k) {
        const unsigned char* r = records + 31 * k;
        if (r[4] == 0) continue;
        if (used + 100 > sizeof out) {
            write(1, out, used);
            used = 0;
        }
        char* at = digits(out + used, r[0] + 1900u, 4);
        *at++ = '-';
        at = digits(at, r[1], 2);
        *at++ = '-';
        at = digits(at, r[2], 2);
        *at++ = ' ';
        at = digits(at, (r[3] + 15u) / 2, 2);
        *at++ = ':';
        *at++ = r[3] % 2 == 0 ? '3' : '0';
        *at++ = '0';
        *at++ = ' ';
        const size_t length = r[4] < 26 ? r[4] : 26;
        for (size_t j = 0; j < length && r[5 + j] != 0; ++j) {
            memcpy(at, glyph[r[5 + j]], 4);
            at += glyph_size[r[5 + j]];
        }
        *at++ = '\n';
        used = (size_t)(at - out);
    }
    write(1, out, used);
    return 0;
}
