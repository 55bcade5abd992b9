#!/usr/bin/python3
"""A later export imported over an earlier one, by khal and by a CalDAV server.

    reimport_test.py RECURRA RECURRA-LIST SAMPLE.CAL

Each calendar is exported, extended by the built recurra (replies on a pipe), exported
again, and both exports are imported in turn into one place, as a user keeps a calendar
program up to date:

- khal, with a configuration and vdir calendars of its own in a temporary folder,
  `khal import --batch` of each export; then its vdir holds one file for each UID and
  `khal list` shows each appointment as often as the events hold it.
- Radicale, started on a free loopback port with its storage in the temporary folder,
  each event PUT as a resource of its own, named by its UID, as a CalDAV client syncs;
  then a calendar-query gives back every resource with its data, and one with a
  time-range the events that the server itself finds on a day.

The calendars: the sample, with a weekly run that grows from its last copy and a single
appointment that becomes a daily run (both keep their UIDs, so the events are updated in
place and the importer holds exactly the second export); a weekly run with a gap that new
copies fill, which joins two events into one; a daily run of two that a single appointment's
weekly copies turn into a weekly run, the run's second appointment an event of its own
(in both, the later event's UID leaves the export, so an importer keeps that event beside
the run and shows its appointments twice); the first two exported with --each too (nothing
leaves). Into khal also: the same appointment in two calendars that begin differently
(both kept), in two that begin alike (one UID: the later import replaces the earlier's)
and in those two with --calendar. Radicale refuses a second resource with a UID that the
calendar holds already.

A tool that is missing is named in one line with its Debian package, and the test fails,
as every test of the suite does.
"""
import base64
import collections
import datetime
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ElementTree

import calendar_tools
from calendar_tools import missing

# The Debian package that gives each tool: the importers, and the readers of what they hold.
# Radicale is its Python module, run by this interpreter: the package `radicale` would add a
# system service that starts on installing.
KHAL_PROGRAM = "/usr/bin/khal"
KHAL = {KHAL_PROGRAM: "khal"}
RADICALE = {"radicale": "python3-radicale"}
READERS = {"icalendar": "python3-icalendar", "dateutil": "python3-dateutil"}

GYM = "47796D"  # the text's bytes in hex, as a UID holds them


def record(year, month, day, time, text):
    """The 31 bytes of an appointment at `time` ("8:00"), one of the calendar's half hours."""
    hour, minute = map(int, time.split(":"))
    slot = (hour - 8) * 2 + minute // 30 + 1
    return calendar_tools.record(year - 1900, month, day, slot, text)


def unfolded_lines(ics):
    return ics.replace(b"\r\n ", b"").decode().split("\r\n")


def split_events(ics):
    """The export's events as (UID, a calendar that holds that event alone), in its order:
    the export's own lines before the first event, the event's lines, the calendar's end."""
    head, _, rest = ics.partition(b"BEGIN:VEVENT\r\n")
    events = []
    for body in rest.split(b"BEGIN:VEVENT\r\n"):
        event = b"BEGIN:VEVENT\r\n" + body[:body.index(b"END:VEVENT\r\n")] + b"END:VEVENT\r\n"
        uid = next(line[4:] for line in unfolded_lines(event) if line.startswith("UID:"))
        events.append((uid, head + event + b"END:VCALENDAR\r\n"))
    return events


def occurrences(event):
    """(start, summary) of each appointment of a parsed VEVENT, its RRULE expanded."""
    from dateutil.rrule import rrulestr
    start = event.decoded("DTSTART")
    starts = [start]
    if "RRULE" in event:
        starts = list(rrulestr(event["RRULE"].to_ical().decode(), dtstart=start))
    return [(s.strftime("%Y-%m-%d %H:%M"), str(event["SUMMARY"])) for s in starts]


def vevent(ics):
    import icalendar
    events = icalendar.Calendar.from_ical(ics).walk("VEVENT")
    return events[0] if len(events) == 1 else None


def shape(event):
    """What an importer must keep of an event: its start, rule and summary."""
    return (event.decoded("DTSTART"), event["RRULE"].to_ical() if "RRULE" in event else b"",
            str(event["SUMMARY"]))


class Calendar:
    """A calendar file in the scratch folder, with the arguments of its exports; its
    exports before and after recurra extends it and the listing after. What the exports
    must say: `rules`, for the event whose UID begins so, its RRULE in the first export
    and in the second ("" for none, None for no such event); `left`, how the UIDs that
    leave the export begin; `twice`, the appointments that an importer which updates by
    UID then shows twice."""

    def __init__(self, name, path, export_args=(), rules=None, left=(), twice=()):
        self.name, self.path, self.export_args = name, path, export_args
        self.rules, self.expected_left = rules or {}, sorted(left)
        self.twice = collections.Counter(twice)
        self.before, self.after, self.listing = b"", b"", collections.Counter()

    def shown_after_both(self):
        return self.listing + self.twice

    def events(self, ics):
        return dict(split_events(ics))

    def left(self):
        """The events of the first export whose UIDs the second lacks."""
        after = self.events(self.after)
        return {uid: ics for uid, ics in self.events(self.before).items() if uid not in after}

    def held_after_both(self):
        """The events that an importer which updates by UID holds after both imports: the
        second export's and those that left it."""
        return {**self.left(), **self.events(self.after)}

    def new_days(self):
        """The days that the second export holds more appointments on than the first."""
        before, after = collections.Counter(), collections.Counter()
        for events, days in ((self.before, before), (self.after, after)):
            for _, ics in split_events(events):
                days.update(start[:10] for start, _ in occurrences(vevent(ics)))
        return sorted(after - before)


def differ(shown, want):
    """How the appointments shown differ from those wanted, each as often as it is shown."""
    return (f"shows {sorted((shown - want).elements())} more and "
            f"{sorted((want - shown).elements())} less than it should")


def shown_by(events):
    """Each appointment as often as `events` (UID to a calendar of one event) hold it."""
    shown = collections.Counter()
    for ics in events.values():
        shown.update(occurrences(vevent(ics)))
    return shown


class Checks:
    def __init__(self, recurra, lister, workdir):
        self.recurra, self.lister, self.workdir, self.failures = recurra, lister, workdir, 0
        # Every program started here has the scratch folder for its home and its settings.
        self.env = dict(os.environ, HOME=workdir, TZ="UTC",
                        XDG_CONFIG_HOME=os.path.join(workdir, "config"),
                        XDG_DATA_HOME=os.path.join(workdir, "data"),
                        XDG_CACHE_HOME=os.path.join(workdir, "cache"))
        self.env.pop("XDG_CONFIG_DIRS", None)

    def check(self, ok, what):
        if not ok:
            print(f"FAIL: {what}")
            self.failures += 1
        return ok

    def run(self, *args, stdin=None):
        result = subprocess.run(args, input=stdin, capture_output=True, env=self.env,
                                cwd=self.workdir, timeout=60)
        return result.stdout, result.stderr.decode(), result.returncode

    def extend(self, path, replies):
        out, err, status = self.run(self.recurra, path, stdin=replies.encode())
        self.check(status == 0 and b"Appointments created" in out,
                   f"recurra {replies!r}: status {status}, {out!r} {err!r}")

    def export(self, calendar):
        ics, err, status = self.run(self.lister, "--ics", *calendar.export_args, calendar.path)
        self.check(status == 0 and err == "" and b"BEGIN:VEVENT" in ics,
                   f"{calendar.name}: export status {status}, {err!r}")
        return ics

    def listed(self, path):
        out, err, status = self.run(self.lister, path)
        self.check(status == 0 and err == "", f"{path}: listing status {status}, {err!r}")
        return collections.Counter((line[:16], line[17:]) for line in out.decode().splitlines())

    # The calendars.

    def file(self, name, records):
        path = os.path.join(self.workdir, name + ".cal")
        with open(path, "wb") as f:
            f.write(b"".join(records))
        return path

    def calendars(self, sample):
        """The calendars whose second export goes over their first, exported before and
        after recurra extends them."""
        grown = os.path.join(self.workdir, "grown.cal")
        shutil.copyfile(sample, grown)
        self.extend(grown, "2/16/2028\n8:00a\nW\n3\nY\n")  # the gym weekly: a run of 4
        # Each file has a first appointment of its own, so that no two share a UID.
        gap = self.file("gap", [record(2028, 2, 14, "9:30", b"Standup")] + [
            record(2028, month, day, "8:00", b"Gym") for month, day in ((2, 16), (2, 23), (3, 8),
                                                                        (3, 15))])
        step = self.file("step", [record(2028, month, day, "8:00", b"Gym")
                                  for month, day in ((2, 16), (2, 17), (2, 23))])
        gym, team = f"20280216T080000-1-{GYM}-", "20280214T090000-1-5465616D206D656574696E67-"
        sample_rules = {gym: ("FREQ=WEEKLY;COUNT=4", "FREQ=WEEKLY;COUNT=6"),
                        team: ("", "FREQ=DAILY;COUNT=4")}
        calendars = [
            Calendar("grown", grown, rules=sample_rules),
            Calendar("grown-each", grown, ("--each",)),
            Calendar("joined", gap, rules={gym: ("FREQ=WEEKLY;COUNT=2", "FREQ=WEEKLY;COUNT=5")},
                     left=[f"20280308T080000-1-{GYM}-"],
                     twice=[("2028-03-08 08:00", "Gym"), ("2028-03-15 08:00", "Gym")]),
            Calendar("joined-each", gap, ("--each",)),
            Calendar("restepped", step,
                     rules={gym: ("FREQ=DAILY;COUNT=2", "FREQ=WEEKLY;COUNT=4"),
                            f"20280217T080000-1-{GYM}-": (None, "")},
                     left=[f"20280223T080000-1-{GYM}-"], twice=[("2028-02-23 08:00", "Gym")]),
        ]
        for calendar in calendars:
            calendar.before = self.export(calendar)
        self.extend(grown, "3/8/2028\n8:00a\nW\n2\nY\n")  # the gym on from its last copy
        self.extend(grown, "2/14/2028\n9:00a\nD\n3\nY\n")  # the team meeting's first copies
        self.extend(gap, "2/23/2028\n8:00a\nW\n1\nY\n")  # 3/1 fills the gap
        self.extend(step, "2/23/2028\n8:00a\nW\n2\nY\n")  # 3/1 and 3/8
        for calendar in calendars:
            calendar.after = self.export(calendar)
            calendar.listing = self.listed(calendar.path)
            self.what_the_exports_say(calendar)
        return calendars

    def what_the_exports_say(self, calendar):
        """The exports that the imports are judged against: the runs' rules before and
        after, and which UIDs left; with --each, an event for each appointment."""
        def rule(ics, prefix):
            rules = [next((line[6:] for line in unfolded_lines(one) if line.startswith("RRULE:")),
                          "") for uid, one in split_events(ics) if uid.startswith(prefix)]
            return rules[0] if len(rules) == 1 else None
        for prefix, want in calendar.rules.items():
            got = (rule(calendar.before, prefix), rule(calendar.after, prefix))
            self.check(got == want, f"{calendar.name}: the rules of {prefix}... are {got}")
        left = sorted(calendar.left())
        self.check(len(left) == len(calendar.expected_left)
                   and all(u.startswith(p) for u, p in zip(left, calendar.expected_left)),
                   f"{calendar.name}: {left} left the export, not {calendar.expected_left}")
        if calendar.export_args:
            events = len(split_events(calendar.after))
            self.check(events == calendar.listing.total(),
                       f"{calendar.name}: {events} events for {calendar.listing.total()}")

    def twins(self):
        """Calendar files that share an appointment (the same date, time and text), for one
        khal calendar each: its name, the files, and how many events it must then hold."""
        shared = record(2028, 3, 15, "10:00", b"Board meeting")
        dentist, car = record(2028, 3, 1, "9:30", b"Dentist"), record(2028, 3, 2, "14:00", b"Car")
        home = self.file("home", [dentist, shared])
        office = self.file("office", [car, shared])
        copy = self.file("copy", [dentist, record(2028, 3, 3, "11:00", b"Book club"), shared])
        return [("apart", [Calendar("home", home), Calendar("office", office)], 4),
                # one UID for the dentist and one for the board meeting, in both files
                ("alike", [Calendar("home", home), Calendar("copy", copy)], 3),
                ("named", [Calendar("home", home, ("--calendar", "home")),
                           Calendar("copy", copy, ("--calendar", "copy"))], 5)]

    # khal.

    def khal(self, calendars):
        """The calendars' exports imported in turn into khal, those with runs into one khal
        calendar and those with --each into another (their UIDs differ, since their files
        begin differently), and each pair of twins into one of its own. khal runs as seldom
        as it can, since each run costs the start of a Python program."""
        folder = os.path.join(self.workdir, "khal")
        groups = {"runs": [c for c in calendars if not c.export_args],
                  "each": [c for c in calendars if c.export_args]}
        twins = self.twins()
        config = os.path.join(folder, "config")
        os.makedirs(folder)
        with open(config, "w") as f:
            f.write("[calendars]\n")
            for name in [*groups, *(name for name, _, _ in twins)]:
                os.makedirs(os.path.join(folder, name))
                f.write(f"[[{name}]]\npath = {os.path.join(folder, name)}\ntype = calendar\n")
            f.write("[locale]\ntimeformat = %H:%M\ndateformat = %Y-%m-%d\n"
                    "longdateformat = %Y-%m-%d\ndatetimeformat = %Y-%m-%d %H:%M\n"
                    "longdatetimeformat = %Y-%m-%d %H:%M\n"
                    "local_timezone = UTC\ndefault_timezone = UTC\n"
                    f"[sqlite]\npath = {os.path.join(folder, 'khal.db')}\n")

        def khal(*args):
            out, err, status = self.run(KHAL_PROGRAM, "-c", config, *args)
            self.check(status == 0 and "rror" not in err,
                       f"khal {' '.join(args)}: status {status}, {err}")
            return out.decode()

        def import_into(name, exports):
            paths = []
            for ics in exports:
                paths.append(os.path.join(folder, f"{name}-{len(paths)}.ics"))
                with open(paths[-1], "wb") as f:
                    f.write(ics)
            khal("import", "--batch", "-a", name, *paths)

        def holds(name, events):
            """The files of a khal calendar's vdir are `events`, each named by its UID."""
            path, got = os.path.join(folder, name), {}
            for file in os.listdir(path):
                with open(os.path.join(path, file), "rb") as f:
                    event = vevent(f.read())
                uid = file[:-len(".ics")]
                got[uid] = shape(event) if event and str(event["UID"]) == uid else None
            want = {uid: shape(vevent(ics)) for uid, ics in events.items()}
            self.check(got == want, f"khal's {name} holds {sorted(got.items())}, "
                       f"not {sorted(want.items())}")

        def union(events):
            uids = collections.Counter(uid for each in events for uid in each)
            self.check(len(uids) == uids.total(),
                       f"UIDs in two calendars: {[u for u, n in uids.items() if n > 1]}")
            return {uid: ics for each in events for uid, ics in each.items()}

        # The first exports: each event in a file of its own. Where two files of twins gave
        # one UID, the later import's event stands in place of the earlier's.
        for name, group in groups.items():
            import_into(name, [calendar.before for calendar in group])
            holds(name, union([calendar.events(calendar.before) for calendar in group]))
        twin_events = {}
        for name, files, count in twins:
            exports = [self.export(calendar) for calendar in files]
            import_into(name, exports)
            twin_events[name] = {uid: ics for e in exports for uid, ics in split_events(e)}
            holds(name, twin_events[name])
            self.check(len(twin_events[name]) == count,
                       f"{name}: {count} events, not {sorted(twin_events[name])}")
        # The second: each event whose UID khal holds is updated in its file, a new one
        # added; one whose UID left the export stays, and its appointments show twice.
        for name, group in groups.items():
            import_into(name, [calendar.after for calendar in group])
            holds(name, union([calendar.held_after_both() for calendar in group]))
        days = [start[:10] for c in calendars for start, _ in c.listing]
        last = datetime.date.fromisoformat(max(days)) + datetime.timedelta(days=1)
        out = khal("list", "--day-format", "", "--format", "{calendar}|{start}|{title}",
                   min(days), last.isoformat())
        shown = collections.defaultdict(collections.Counter)
        for line in out.splitlines():
            name, start, title = line.split("|", 2)
            shown[name][(start, title)] += 1
        want = {name: sum((c.shown_after_both() for c in group), collections.Counter())
                for name, group in groups.items()}
        want.update((name, shown_by(events)) for name, events in twin_events.items())
        for name, appointments in want.items():
            self.check(shown[name] == appointments,
                       f"khal's {name}: {differ(shown[name], appointments)}")

    # Radicale.

    def caldav(self, url, calendar):
        """Both exports synced into a new calendar collection of the server at `url`, each
        event PUT as the resource its UID names: the server holds the second export's events
        and those that left it, and refuses a second resource with a UID it holds."""
        collection = f"{url}/recurra/{calendar.name}/"
        status, _ = dav("MKCALENDAR", collection)
        self.check(status == 201, f"MKCALENDAR {calendar.name}: {status}")
        for ics in (calendar.before, calendar.after):
            for uid, one in split_events(ics):
                status, _ = dav("PUT", collection + urllib.parse.quote(uid) + ".ics", one,
                                {"Content-Type": "text/calendar; charset=utf-8"})
                self.check(status in (201, 204), f"PUT {uid} into {calendar.name}: {status}")
        uid, one = split_events(calendar.after)[0]
        status, _ = dav("PUT", collection + "another-name.ics", one,
                        {"Content-Type": "text/calendar; charset=utf-8"})
        self.check(status == 409, f"{uid} under another name in {calendar.name}: {status}")

        events = calendar.held_after_both()
        held = query(collection)
        got = {uid: shape(e) if e is not None else None for uid, e in held.items()}
        want = {uid: shape(vevent(ics)) for uid, ics in events.items()}
        self.check(got == want, f"Radicale's {calendar.name} holds {sorted(got.items())}, "
                   f"not {sorted(want.items())}")
        shown = collections.Counter()
        for event in held.values():
            shown.update(occurrences(event) if event is not None else [])
        self.check(shown == calendar.shown_after_both(),
                   f"Radicale's {calendar.name}: {differ(shown, calendar.shown_after_both())}")
        # The server's own reading of the rules, on each day that new copies reached and
        # each day of an event that left the export: the resources it finds there.
        days = set(calendar.new_days())
        for ics in calendar.left().values():
            days.update(start[:10] for start, _ in occurrences(vevent(ics)))
        self.check(days, f"{calendar.name}: no new copies")
        for day in sorted(days):
            found = sorted(query(collection, day))
            want_found = sorted(uid for uid, ics in events.items()
                                if any(s.startswith(day) for s, _ in occurrences(vevent(ics))))
            self.check(found == want_found,
                       f"Radicale finds {found} in {calendar.name} on {day}, not {want_found}")


def dav(method, url, body=None, headers=None):
    """Status and body of one request, as the user "recurra", whom a server with no logins
    takes at their word."""
    login = {"Authorization": "Basic " + base64.b64encode(b"recurra:").decode()}
    request = urllib.request.Request(url, data=body, method=method,
                                     headers={**login, **(headers or {})})
    try:
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def query(collection, day=None):
    """The events of a collection, by the UID that names their resource; of those that
    have an appointment on `day` (YYYY-MM-DD), where given, as the server finds them."""
    when = ""
    if day:
        start = day.replace("-", "") + "T000000Z"
        end = (datetime.date.fromisoformat(day) + datetime.timedelta(days=1)).strftime("%Y%m%d")
        when = f'<C:time-range start="{start}" end="{end}T000000Z"/>'
    body = ('<?xml version="1.0" encoding="utf-8"?>'
            '<C:calendar-query xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">'
            "<D:prop><D:getetag/><C:calendar-data/></D:prop>"
            '<C:filter><C:comp-filter name="VCALENDAR"><C:comp-filter name="VEVENT">'
            f"{when}</C:comp-filter></C:comp-filter></C:filter></C:calendar-query>")
    status, reply = dav("REPORT", collection, body.encode(),
                        {"Depth": "1", "Content-Type": "application/xml; charset=utf-8"})
    if status != 207:
        raise AssertionError(f"REPORT {collection}: {status} {reply!r}")
    events = {}
    for response in ElementTree.fromstring(reply).iter("{DAV:}response"):
        href = urllib.parse.unquote(response.find("{DAV:}href").text)
        data = response.find(".//{urn:ietf:params:xml:ns:caldav}calendar-data")
        name = href.rsplit("/", 1)[-1][:-len(".ics")]
        event = vevent(data.text.encode()) if data is not None and data.text else None
        # A resource is named by the UID of the event it holds.
        events[name] = event if event is not None and str(event["UID"]) == name else None
    return events


def start_radicale(folder, env):
    """Radicale serving `folder`'s storage on a free loopback port, taking any login and
    giving each user their own collections; gives the process and its URL. The server
    starts while the caller goes on: `ready` waits until it takes connections."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    config = os.path.join(folder, "config")
    with open(config, "w") as f:
        f.write(f"[server]\nhosts = 127.0.0.1:{port}\n"
                "[auth]\ntype = none\n[rights]\ntype = owner_only\n"
                f"[storage]\nfilesystem_folder = {os.path.join(folder, 'collections')}\n"
                "[web]\ntype = none\n[logging]\nlevel = warning\n")
    with open(os.path.join(folder, "log"), "w") as log:
        server = subprocess.Popen([sys.executable, "-m", "radicale", "--config", config],
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                                  cwd=folder)
    return server, port


def ready(server, port, log):
    """The URL of the server once it takes connections on `port`; an error with its log if
    it ends or takes none within 20 seconds (another program may have taken the port)."""
    deadline = time.monotonic() + 20
    while server.poll() is None and time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return f"http://127.0.0.1:{port}"
        except OSError:
            time.sleep(0.02)
    with open(log, errors="replace") as f:
        raise AssertionError(f"Radicale did not start on port {port}: {f.read()}")


def stop(server):
    server.terminate()
    try:
        server.wait(timeout=5)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def main():
    recurra, lister, sample = sys.argv[1:4]
    lacking = missing(READERS) + missing(KHAL) + missing(RADICALE)
    if lacking:
        print(f"missing: install {' '.join(lacking)} (sudo apt-get install {' '.join(lacking)})")
        return 1
    with tempfile.TemporaryDirectory(prefix="recurra-reimport-") as workdir:
        checks = Checks(recurra, lister, workdir)
        folder = os.path.join(workdir, "radicale")
        os.makedirs(folder)
        server, port = start_radicale(folder, checks.env)  # it starts while khal runs
        try:
            calendars = checks.calendars(sample)
            checks.khal(calendars)
            url = ready(server, port, os.path.join(folder, "log"))
            for calendar in calendars:
                if not calendar.export_args:
                    checks.caldav(url, calendar)
        finally:
            stop(server)
        with open(os.path.join(folder, "log"), errors="replace") as f:
            log = f.read()
        checks.check("ERROR" not in log and "CRITICAL" not in log, f"Radicale's log: {log}")
    if checks.failures:
        print(f"{checks.failures} checks failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
