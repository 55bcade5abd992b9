#!/usr/bin/python3
"""recurra-list against tables and programs this project did not write.

    list_export_test.py RECURRA-LIST SAMPLE.CAL

- Every byte's decoding: 0x20 to 0xFF against Python's cp437 codec, 0x01 to 0x1F and
  0x7F against the Unicode names of the glyphs the PC drew for them.
- The export with --each read back by python3-icalendar (every event with its start and
  summary as listed) and imported by calcurse into a temporary folder (every event
  accepted, with its start, end and text); its lines at most 75 octets, CRLF only, a
  UTF-8 character never split, no UID twice, the same bytes on a second export, the same
  UIDs once the file is renamed, moved and appended to (a run's UID kept as the run
  grows), DTSTAMP the file's time.
- The export of runs as repeating events, each expanded by python3-dateutil's rrule:
  their occurrences are exactly the listing's appointments, none lost, none added, none
  twice; on the sample extended by the built recurra with daily, weekly and yearly
  copies (one yearly run from 29 February), and on random calendars of interleaved
  runs, twins and gaps, each also exported over a random range of dates: the events of
  the whole export that have an appointment in it, whole.
A Debian package that is missing is named in one line, with how to install it.
"""
import collections
import datetime
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unicodedata

from calendar_tools import missing, record

# The Debian package that gives each tool the test needs.
NEEDED = {"icalendar": "python3-icalendar", "dateutil": "python3-dateutil",
          "/usr/bin/calcurse": "calcurse"}

GLYPHS = [
    "WHITE SMILING FACE", "BLACK SMILING FACE", "BLACK HEART SUIT", "BLACK DIAMOND SUIT",
    "BLACK CLUB SUIT", "BLACK SPADE SUIT", "BULLET", "INVERSE BULLET", "WHITE CIRCLE",
    "INVERSE WHITE CIRCLE", "MALE SIGN", "FEMALE SIGN", "EIGHTH NOTE", "BEAMED EIGHTH NOTES",
    "WHITE SUN WITH RAYS", "BLACK RIGHT-POINTING POINTER", "BLACK LEFT-POINTING POINTER",
    "UP DOWN ARROW", "DOUBLE EXCLAMATION MARK", "PILCROW SIGN", "SECTION SIGN",
    "BLACK RECTANGLE", "UP DOWN ARROW WITH BASE", "UPWARDS ARROW", "DOWNWARDS ARROW",
    "RIGHTWARDS ARROW", "LEFTWARDS ARROW", "RIGHT ANGLE", "LEFT RIGHT ARROW",
    "BLACK UP-POINTING TRIANGLE", "BLACK DOWN-POINTING TRIANGLE",
]  # 0x01 to 0x1F; 0x7F is HOUSE


def occurrences(event):
    """The starts of an event as an iCalendar library expands its DTSTART and RRULE."""
    from dateutil.rrule import rrulestr
    start = event.decoded("DTSTART")
    if "RRULE" not in event:
        return [start]
    return list(rrulestr(event["RRULE"].to_ical().decode(), dtstart=start))


def events_of(ics):
    """The events of an export, each with its RRULE as written ("" for none): a library
    writes a rule's parts in an order of its own."""
    import icalendar
    unfolded = ics.replace(b"\r\n ", b"").decode().split("\r\n")
    rules = []
    for line in unfolded:
        if line == "BEGIN:VEVENT":
            rules.append("")
        elif line.startswith("RRULE:"):
            rules[-1] = line[len("RRULE:"):]
    events = icalendar.Calendar.from_ical(ics).walk("VEVENT")
    return list(zip(events, rules)) if len(rules) == len(events) else []


def expected_text(raw):
    """What the listing must show of `raw`, from tables outside the project."""
    chars = []
    for byte in raw:
        if 0x01 <= byte <= 0x1F:
            chars.append(unicodedata.lookup(GLYPHS[byte - 1]))
        elif byte == 0x7F:
            chars.append(unicodedata.lookup("HOUSE"))
        else:
            chars.append(bytes([byte]).decode("cp437"))
    return "".join(chars)


class Checks:
    def __init__(self, lister, workdir):
        self.lister, self.workdir, self.failures = lister, workdir, 0

    def check(self, ok, what):
        if not ok:
            print(f"FAIL: {what}")
            self.failures += 1

    def run(self, *args):
        result = subprocess.run([self.lister, *args], capture_output=True)
        return result.stdout, result.stderr.decode(), result.returncode

    def every_byte(self):
        """Ten records hold every byte from 0x01 to 0xFF; each line must be their text."""
        values = list(range(1, 256))
        chunks = [bytes(values[k:k + 26]) for k in range(0, len(values), 26)]
        path = os.path.join(self.workdir, "bytes.cal")
        with open(path, "wb") as f:
            for k, chunk in enumerate(chunks):
                f.write(record(86, 3, 1 + k, 4, chunk))
        out, err, status = self.run(path)
        lines = out.decode("utf-8").split("\n")
        self.check(status == 0 and err == "", f"every byte: status {status}, {err!r}")
        for k, chunk in enumerate(chunks):
            want = f"1986-03-{1 + k:02d} 09:30 " + expected_text(chunk)
            self.check(lines[k] == want, f"bytes {chunk[0]:#04x}..: {lines[k]!r} != {want!r}")
        self.check(all(not unicodedata.category(c).startswith("C") for c in "".join(lines)),
                   "a control character reached the listing")

    def export_lines(self, ics):
        """CRLF only; lines of 75 octets at most, folded where no UTF-8 character is split."""
        self.check(ics.endswith(b"\r\n") and b"\n" not in ics.replace(b"\r\n", b""),
                   "a line break that is not CRLF")
        for line in ics.split(b"\r\n")[:-1]:
            self.check(len(line) <= 75, f"a line of {len(line)} octets: {line!r}")
            try:
                line.decode("utf-8")
            except UnicodeDecodeError:
                self.check(False, f"a folded line splits a character: {line!r}")

    def listed(self, path, *args):
        """The listing's appointments as (start, text)."""
        out, _, _ = self.run(*args, path)
        return [(line[:16], line[17:]) for line in out.decode().split("\n") if line]

    def read_back(self, path, ics):
        """python3-icalendar and calcurse both take every event of an export with --each
        as listed, an event for each appointment."""
        import icalendar
        wanted = self.listed(path)
        calendar = icalendar.Calendar.from_ical(ics)
        self.check(str(calendar["VERSION"]) == "2.0" and "recurra-list" in str(calendar["PRODID"])
                   and str(calendar["CALSCALE"]) == "GREGORIAN", "the calendar's properties")
        events = calendar.walk("VEVENT")
        got = [(e.decoded("DTSTART").strftime("%Y-%m-%d %H:%M"), str(e["SUMMARY"]))
               for e in events]
        self.check(sorted(got) == sorted(wanted), f"icalendar read {got}, listed {wanted}")
        self.check(not any("RRULE" in e for e in events), "an event of --each that repeats")
        self.check(all(e.decoded("DTSTART").tzinfo is None for e in events),
                   "a start that is not a floating time")
        self.check(all(e.decoded("DURATION").total_seconds() == 1800 for e in events),
                   "a duration other than 30 minutes")
        uids = [str(e["UID"]) for e in events]
        self.check(len(set(uids)) == len(uids), f"a UID twice: {uids}")

        data = os.path.join(self.workdir, "calcurse-" + os.path.basename(path))
        ics_path = data + ".ics"
        with open(ics_path, "wb") as f:
            f.write(ics)
        os.makedirs(data)
        result = subprocess.run(["calcurse", "-D", data, "-i", ics_path], capture_output=True,
                                stdin=subprocess.DEVNULL, env=dict(os.environ, HOME=self.workdir))
        report = result.stdout.decode()
        self.check(result.returncode == 0 and f"{len(wanted)} apps" in report
                   and " 0 skipped" in report, f"calcurse's import: {report}{result.stderr!r}")
        with open(os.path.join(data, "apts"), encoding="utf-8") as f:
            apts = sorted(f.read().splitlines())
        def calcurse_line(start, text):
            y, mo, d, h, mi = int(start[:4]), start[5:7], start[8:10], int(start[11:13]), start[14:16]
            end_h, end_m = (h, "30") if mi == "00" else (h + 1, "00")
            return f"{mo}/{d}/{y} @ {h:02d}:{mi} -> {mo}/{d}/{y} @ {end_h:02d}:{end_m}|{text}"
        want_apts = sorted(calcurse_line(s, t) for s, t in wanted)
        self.check(apts == want_apts, f"calcurse holds {apts}, listed {want_apts}")

    def exact(self, path, what, *args):
        """The events of the export (of a range, with `args`), each expanded, give exactly
        the appointments of the listing: as a multiset of (start, summary), none lost,
        none added, none twice. Each event has an appointment in the range; no UID twice.
        Gives the events."""
        ics, err, status = self.run("--ics", *args, path)
        self.check(status == 0 and err == "", f"{what}: export status {status}, {err!r}")
        self.export_lines(ics)
        events = events_of(ics)
        self.check(events or b"BEGIN:VEVENT" not in ics, f"{what}: events not read")
        first, last = datetime.date.min, datetime.date.max
        for option, value in zip(args, args[1:]):
            if option in ("--from", "--to"):
                day = datetime.date.fromisoformat(value)
                first, last = (day, last) if option == "--from" else (first, day)
        got = collections.Counter()
        for event, _ in events:
            starts = [s for s in occurrences(event) if first <= s.date() <= last]
            self.check(starts, f"{what}: an event with no appointment in the range: "
                       f"{event.to_ical()!r}")
            got.update((s.strftime("%Y-%m-%d %H:%M"), str(event["SUMMARY"])) for s in starts)
        want = collections.Counter(self.listed(path, *args))
        self.check(got == want, f"{what}: the events hold {sorted((got - want).elements())} "
                   f"that are not listed and lack {sorted((want - got).elements())}")
        uids = [str(e["UID"]) for e, _ in events]
        self.check(len(set(uids)) == len(uids), f"{what}: a UID twice: {uids}")
        return events

    def export(self, sample):
        path = os.path.join(self.workdir, "sample.cal")
        shutil.copyfile(sample, path)
        os.utime(path, (0, 1234567890))  # 2009-02-13 23:31:30 UTC
        ics, err, status = self.run("--ics", "--each", path)
        self.check(status == 0 and err == "", f"export: status {status}, {err!r}")
        self.check(ics.count(b"\r\nDTSTAMP:20090213T233130Z\r\n") == 12, "DTSTAMP is not the file's time")
        self.export_lines(ics)
        self.read_back(path, ics)
        again, _, _ = self.run("--ics", "--each", path)
        self.check(again == ics, "a second export differs")
        self.exact(path, "the sample")

        # Texts to escape and to fold, the same entry three times, once with another
        # entry of its time between, and the first of them copied to the next two days,
        # every byte: the UIDs stay when the file is renamed, moved and appended to, at
        # another time, at the time of the rest with a text that sorts before theirs and
        # with the run's next copy, which grows its COUNT; no two are the same.
        hard = os.path.join(self.workdir, "hard.cal")
        entries = [record(86, 3, 15, 4, b"a,b;c\\d"),
                   record(86, 3, 15, 4, bytes(range(0x80, 0x80 + 26))),
                   record(86, 3, 15, 4, b"Same"), record(86, 3, 15, 4, b"Same"),
                   record(86, 3, 15, 5, b"Same"), record(86, 3, 15, 4, b"Other"),
                   record(86, 3, 15, 4, b"Same"), record(86, 3, 15, 4, bytes(range(1, 27))),
                   record(86, 3, 16, 4, b"Same"), record(86, 3, 17, 4, b"Same")]
        with open(hard, "wb") as f:
            f.write(b"".join(entries))
        ics, err, status = self.run("--ics", "--each", hard)
        self.check(status == 0, f"hard export: status {status}, {err!r}")
        self.export_lines(ics)
        self.read_back(hard, ics)
        self.check(b"SUMMARY:a\\,b\\;c\\\\d\r\n" in ics, "a comma, semicolon or backslash unescaped")
        def rules(events):
            return {str(e["UID"]): rule for e, rule in events}
        before = rules(self.exact(hard, "the UIDs' calendar"))
        runs = [uid for uid, rule in before.items() if rule]
        self.check(len(runs) == 1 and before[runs[0]] == "FREQ=DAILY;COUNT=3",
                   f"not one run of three: {before}")
        moved_dir = os.path.join(self.workdir, "elsewhere")
        os.makedirs(moved_dir)
        moved = os.path.join(moved_dir, "renamed.cal")
        os.rename(hard, moved)
        with open(moved, "ab") as f:
            f.write(record(87, 1, 1, 1, b"New") + record(86, 3, 15, 4, b"Another")
                    + record(86, 3, 18, 4, b"Same"))
        after = rules(self.exact(moved, "the UIDs' calendar appended to"))
        self.check(set(before) <= set(after) and len(after) == len(before) + 2,
                   f"UIDs changed: {sorted(before)} then {sorted(after)}")
        self.check(runs and after.get(runs[0]) == "FREQ=DAILY;COUNT=4",
                   f"the run's next copy: {before} then {after}")
        self.check(all(after.get(uid) == rule for uid, rule in before.items() if uid not in runs),
                   f"an event that is no run changed: {before} then {after}")

    def extended_sample(self, sample):
        """The sample extended by the built recurra: its runs are repeating events, and
        they expand to exactly the appointments listed."""
        recurra = os.path.join(os.path.dirname(self.lister), "recurra")
        path = os.path.join(self.workdir, "extended.cal")
        shutil.copyfile(sample, path)
        dialogues = [
            "2/14/2028 9:00a\nW\n5\nY\n",   # Team meeting, weekly
            "2/16/2028 8:00a\nD\n4\nY\n",   # Gym, daily to 2/20
            "2/20/2028 8:00a\nD\n2\nY\n",   # and on from its last copy
            "2/29/2028 7:00p\nY\n9\nY\n",   # Leap day dinner, yearly from 29 February
            "2/28/2030 7:00p\nY\n2\nY\n",   # a copy's copies: a twin in 2031, and 2/28/2032
            "3/3/2028 8:30p\nY\n3\nY\n",    # Concert, yearly
        ]
        for replies in dialogues:
            result = subprocess.run([recurra, path], input=replies.encode(), capture_output=True)
            self.check(result.returncode == 0 and b"Appointments created" in result.stdout,
                       f"recurra on {replies!r}: status {result.returncode}, {result.stdout!r}")
        events = self.exact(path, "the extended sample")
        got = sorted((e.decoded("DTSTART").strftime("%Y-%m-%d %H:%M"), str(e["SUMMARY"]), rule)
                     for e, rule in events if rule)
        want = [("2028-02-14 09:00", "Team meeting", "FREQ=WEEKLY;COUNT=6"),
                ("2028-02-16 08:00", "Gym", "FREQ=DAILY;COUNT=7"),
                ("2028-02-29 19:00", "Leap day dinner",
                 "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;COUNT=10"),
                ("2028-03-03 20:30", "Concert", "FREQ=YEARLY;COUNT=4"),
                ("2031-02-28 19:00", "Leap day dinner", "FREQ=YEARLY;COUNT=2")]
        self.check(got == want, f"the runs of the extended sample: {got}")
        self.check(len(events) == 12 + 1, f"{len(events)} events")  # the sample's and the twin's
        # A range within the leap-day run still exports it whole.
        ranged = self.exact(path, "the extended sample from 2033", "--from", "2033-01-01",
                            "--to", "2033-12-31")
        self.check([rule for _, rule in ranged] == ["FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;COUNT=10"],
                   f"the export of 2033: {[e.to_ical() for e, _ in ranged]}")

    def random_calendars(self):
        """Calendars of interleaved runs of a few times and texts, by any step, with gaps,
        twins and the records in any order: the exact check, with --each an event for each
        appointment, and over a random range the events of the whole export that have an
        appointment in it."""
        rng = random.Random(1986)
        def copy(start, step, k):
            if step == "D":
                return start + datetime.timedelta(days=k)
            if step == "W":
                return start + datetime.timedelta(days=7 * k)
            year = start.year + k
            try:
                return start.replace(year=year)
            except ValueError:  # 29 February in a year without one
                return datetime.date(year, 2, 28)
        for n in range(40):
            records = []
            for _ in range(rng.randint(1, 7)):
                slot, text = rng.choice([1, 2, 26]), rng.choice([b"Gym", b"Piano, 4B", b"Tea"])
                if rng.random() < 0.25:
                    start, step = datetime.date(rng.choice([1904, 2000, 2028, 2096]), 2, 29), "Y"
                else:
                    start = datetime.date(2028, 1, 1) + datetime.timedelta(rng.randint(-800, 800))
                    step = rng.choice("DWY")
                for k in range(rng.randint(1, 9)):
                    if rng.random() < 0.15:
                        continue  # a gap
                    day = copy(start, step, k)
                    records += [record(day.year - 1900, day.month, day.day, slot, text)] * (
                        2 if rng.random() < 0.15 else 1)
            if n % 2:
                rng.shuffle(records)
            path = os.path.join(self.workdir, f"random{n}.cal")
            with open(path, "wb") as f:
                f.write(b"".join(records))
            what = f"random calendar {n}"
            whole = self.exact(path, what)
            each = self.exact(path, what + " with --each", "--each")
            self.check(len(each) == len(records) and not any(rule for _, rule in each),
                       f"{what}: {len(each)} events with --each for {len(records)} appointments")
            days = sorted(datetime.date(r[0] + 1900, r[1], r[2]) for r in records)
            first, last = sorted(rng.choice(days) + datetime.timedelta(rng.randint(-3, 3))
                                 for _ in range(2))
            ranged = self.exact(path, f"{what} from {first} to {last}", "--from", str(first),
                                "--to", str(last))
            want = [e.to_ical() for e, _ in whole
                    if any(first <= s.date() <= last for s in occurrences(e))]
            self.check([e.to_ical() for e, _ in ranged] == want,
                       f"{what} from {first} to {last}: not the whole export's events there")


def main():
    lister, sample = sys.argv[1], sys.argv[2]
    lacking = missing(NEEDED)
    if lacking:
        print(f"missing: install {' '.join(lacking)} (sudo apt-get install {' '.join(lacking)})")
        return 1
    with tempfile.TemporaryDirectory(prefix="recurra-list-") as workdir:
        checks = Checks(lister, workdir)
        checks.every_byte()
        checks.export(sample)
        checks.extended_sample(sample)
        checks.random_calendars()
    if checks.failures:
        print(f"{checks.failures} checks failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
