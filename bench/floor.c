/* The floor of the benchmark: the system calls that recurra's job needs and
 * nothing else. It makes the same daily copies of one entry and prints the same
 * bytes, but takes the entry and the count from its command line instead of
 * understanding replies:
 *     floor CALENDAR MONTH DAY YEAR-OFFSET SLOT COUNT
 * Its calls: open; one write of the banner and the first prompt; one read of the
 * replies; one write of the other prompts; one 31-byte read per record up to the
 * match; one write of the entry and the confirmation prompt; the seek to the end;
 * one 31-byte write per copy; the flush of the copies to storage; one write of the
 * summary. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char banner[] = "          Recurra " RECURRA_VERSION "\n"
                             "          Copies an existing entry in a Sidekick calendar file\n"
                             "          forward on a Yearly, Weekly, or Daily basis\n\n"
                             "Appointment date <MM/DD/YY> ";
static const char prompts[] = "\nAppointment time <HH:MMa or HH:MMp> "
                              "\nRepetition period <D, W, or Y> "
                              "\nHow many repetitions? ";

/* Julian day numbers, for the daily steps. */
static long day_number(long d, long m, long y) {
    if (m > 2) {
        m -= 3;
    } else {
        m += 9;
        y -= 1;
    }
    const long c = y / 100;
    return 146097 * c / 4 + 1461 * (y - 100 * c) / 4 + (153 * m + 2) / 5 + d + 1721119;
}

static void to_date(long n, long* d, long* m, long* y) {
    long j = n - 1721119;
    long yy = (4 * j - 1) / 146097;
    j = 4 * j - 1 - 146097 * yy;
    long dd = j / 4;
    j = (4 * dd + 3) / 1461;
    dd = (4 * dd + 3 - 1461 * j + 4) / 4;
    long mm = (5 * dd - 3) / 153;
    dd = (5 * dd - 3 - 153 * mm + 5) / 5;
    yy = 100 * yy + j;
    if (mm < 10) {
        mm += 3;
    } else {
        mm -= 9;
        yy += 1;
    }
    *d = dd;
    *m = mm;
    *y = yy;
}

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    const long month = atol(argv[2]), day = atol(argv[3]), offset = atol(argv[4]);
    const long slot = atol(argv[5]), count = atol(argv[6]);
    const int fd = open(argv[1], O_RDWR);
    if (fd < 0) return 1;
    write(1, banner, sizeof banner - 1);
    char replies[4096];
    read(0, replies, sizeof replies);
    write(1, prompts, sizeof prompts - 1);

    unsigned char record[31];
    for (;;) {
        if (read(fd, record, 31) != 31) return 1;
        if (record[0] == offset && record[1] == month && record[2] == day && record[3] == slot &&
            record[4] != 0)
            break;
    }
    char text[27];
    const size_t length = record[4] < 26 ? record[4] : 26;
    memcpy(text, record + 5, length);
    text[length] = '\0';
    char line[128];
    int n = snprintf(line, sizeof line, "\n%ld/%ld/%ld %ld:%s %s\nIs this correct? <Y/N> ", month,
                     day, offset, (slot + 15) / 2, slot % 2 == 0 ? "30" : "00", text);
    write(1, line, (size_t)n);

    lseek(fd, 0, SEEK_END);
    long number = day_number(day, month, offset + 1900), d = day, m = month, y = offset + 1900;
    for (long k = 0; k < count; ++k) {
        to_date(++number, &d, &m, &y);
        record[0] = (unsigned char)(y - 1900);
        record[1] = (unsigned char)m;
        record[2] = (unsigned char)d;
        write(fd, record, 31);
    }
    if (count > 0) fdatasync(fd);
    n = snprintf(line, sizeof line, "%ld Appointments created, ending with %ld/%ld/%ld\n", count, m,
                 d, y);
    write(1, line, (size_t)n);
    return 0;
}
