#!/usr/bin/python3
"""recurra-list against tables and programs this project did not write.

    list_export_test.py RECURRA-LIST SAMPLE.CAL

- Every byte's decoding: 0x20 to 0xFF against Python's cp437 codec, 0x01 to 0x1F and
  0x7F against the Unicode names of the glyphs the PC drew for them.
- The export read back by python3-icalendar (every event with its start and summary
  as listed) and imported by calcurse into a temporary folder (every event accepted,
  with its start, end and text); its lines at most 75 octets, CRLF only, a UTF-8
  character never split, no UID twice, the same bytes on a second export, the same
  UIDs once the file is renamed, moved and appended to, DTSTAMP the file's time.
A Debian package that is missing is named in one line, with how to install it.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unicodedata

# The Debian package that gives each tool the test needs.
NEEDED = {"icalendar": "python3-icalendar", "/usr/bin/calcurse": "calcurse"}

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


def missing_packages():
    missing = []
    for tool, package in NEEDED.items():
        if tool.startswith("/"):
            if not os.access(tool, os.X_OK):
                missing.append(package)
        else:
            try:
                __import__(tool)
            except ImportError:
                missing.append(package)
    return missing


def record(year_offset, month, day, slot, text, length=None):
    length = len(text) if length is None else length
    return bytes([year_offset, month, day, slot, length]) + text + bytes(26 - len(text))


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

    def read_back(self, path, ics):
        """python3-icalendar and calcurse both take every event as listed."""
        import icalendar
        listed, _, _ = self.run(path)
        wanted = [(line[:16], line[17:]) for line in listed.decode().split("\n") if line]
        calendar = icalendar.Calendar.from_ical(ics)
        self.check(str(calendar["VERSION"]) == "2.0" and "recurra-list" in str(calendar["PRODID"])
                   and str(calendar["CALSCALE"]) == "GREGORIAN", "the calendar's properties")
        events = calendar.walk("VEVENT")
        got = [(e.decoded("DTSTART").strftime("%Y-%m-%d %H:%M"), str(e["SUMMARY"]))
               for e in events]
        self.check(sorted(got) == sorted(wanted), f"icalendar read {got}, listed {wanted}")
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

    def export(self, sample):
        path = os.path.join(self.workdir, "sample.cal")
        shutil.copyfile(sample, path)
        os.utime(path, (0, 1234567890))  # 2009-02-13 23:31:30 UTC
        ics, err, status = self.run("--ics", path)
        self.check(status == 0 and err == "", f"export: status {status}, {err!r}")
        self.check(ics.count(b"\r\nDTSTAMP:20090213T233130Z\r\n") == 12, "DTSTAMP is not the file's time")
        self.export_lines(ics)
        self.read_back(path, ics)
        again, _, _ = self.run("--ics", path)
        self.check(again == ics, "a second export differs")

        # Texts to escape and to fold, the same entry three times, once with another
        # entry of its time between, every byte: the UIDs stay when the file is renamed,
        # moved and appended to, at another time and at the time of the rest with a text
        # that sorts before theirs; no two are the same.
        hard = os.path.join(self.workdir, "hard.cal")
        entries = [record(86, 3, 15, 4, b"a,b;c\\d"),
                   record(86, 3, 15, 4, bytes(range(0x80, 0x80 + 26))),
                   record(86, 3, 15, 4, b"Same"), record(86, 3, 15, 4, b"Same"),
                   record(86, 3, 15, 5, b"Same"), record(86, 3, 15, 4, b"Other"),
                   record(86, 3, 15, 4, b"Same"), record(86, 3, 15, 4, bytes(range(1, 27)))]
        with open(hard, "wb") as f:
            f.write(b"".join(entries))
        ics, err, status = self.run("--ics", hard)
        self.check(status == 0, f"hard export: status {status}, {err!r}")
        self.export_lines(ics)
        self.read_back(hard, ics)
        self.check(b"SUMMARY:a\\,b\\;c\\\\d\r\n" in ics, "a comma, semicolon or backslash unescaped")
        import icalendar
        def uids(data):
            return sorted(str(e["UID"]) for e in icalendar.Calendar.from_ical(data).walk("VEVENT"))
        before = uids(ics)
        moved_dir = os.path.join(self.workdir, "elsewhere")
        os.makedirs(moved_dir)
        moved = os.path.join(moved_dir, "renamed.cal")
        os.rename(hard, moved)
        with open(moved, "ab") as f:
            f.write(record(87, 1, 1, 1, b"New") + record(86, 3, 15, 4, b"Another"))
        after = uids(self.run("--ics", moved)[0])
        self.check(set(before) <= set(after) and len(after) == len(before) + 2,
                   f"UIDs changed: {before} then {after}")


def main():
    lister, sample = sys.argv[1], sys.argv[2]
    missing = missing_packages()
    if missing:
        print(f"missing: install {' '.join(missing)} (sudo apt-get install {' '.join(missing)})")
        return 1
    with tempfile.TemporaryDirectory(prefix="recurra-list-") as workdir:
        checks = Checks(lister, workdir)
        checks.every_byte()
        checks.export(sample)
    if checks.failures:
        print(f"{checks.failures} checks failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
