#!/usr/bin/env python3
"""The sysop's rule through the real programs.

For each set of MORVELIX_* settings, on a fresh sample host with a few files added:
morvelix-check --json validates against docs/morvelix-check.schema.json and gives each
upload the documented decision, and morvelix, run on the same host with the same settings,
does what the check said: removes exactly the uploads it said it would remove, reports on
standard error exactly the ones it said it would report, journals the same decision, reason
and file found for each upload, and writes back the counters it named. The runs pause for real, so they run side by side.
Then the report's own records: the drives, the caller link, the journal, the quarantine and
the index, as structured fields that fit the schema and say what the host holds; and the
index's coverage, read without writing a byte beside it.

Usage: rule_settings_test.py BUILD_DIR SCHEMA
"""

import concurrent.futures
import datetime
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

import jsonschema

BUILD, SCHEMA = os.path.abspath(sys.argv[1]), sys.argv[2]
GAME = "C:\\UP\\GAME.ZIP"
BBSLIST = "C:\\UP\\BBSLIST.ZIP"
UPLOADS_OFFSET, UPLOAD_KB_OFFSET, TODAY_KB_OFFSET = 377, 381, 385
AREA_RECORD_SIZE, AREA_PATH_OFFSET, AREA_SECURITY_OFFSET = 126, 32, 114

# Each case: its settings and, for each upload, the decision and the reason. The host: the
# sample host's GAME.ZIP has GAME.ARJ (other bytes) in C:\FILES\GAMES; its BBSLIST.ZIP has
# BBSLIST.ARJ only in the sysop's area. Added: C:\CDROM\GAME.LZH holding GAME.ZIP's bytes
# and C:\CDROM\BBSLIST.ZIP holding other bytes.
CASES = [
    ("nothing set", {}, 0,
     {GAME: ("removed", "same-base-name"), BBSLIST: ("removed", "same-base-name")}),
    ("whole name", {"MORVELIX_MATCH": "name"}, 0,
     {GAME: ("unique", "no-match"), BBSLIST: ("removed", "same-name")}),
    ("same bytes", {"MORVELIX_MATCH": "bytes"}, 0,
     {GAME: ("removed", "same-content"), BBSLIST: ("unique", "different-content")}),
    ("an area left out, spelled otherwise", {"MORVELIX_SKIP_AREAS": "c:/files/../cdrom/"}, 0,
     {GAME: ("removed", "same-base-name"), BBSLIST: ("unique", "no-match")}),
    ("an exempt caller", {"MORVELIX_EXEMPT_SECURITY": "10", "MORVELIX_KEEP_NAMES": "GAME"}, 0,
     {GAME: ("skipped", "exempt-caller"), BBSLIST: ("skipped", "exempt-caller")}),
    ("a kept name", {"MORVELIX_KEEP_NAMES": "README; game"}, 0,
     {GAME: ("skipped", "kept-name"), BBSLIST: ("removed", "same-base-name")}),
    ("report only", {"MORVELIX_ACTION": "report"}, 0,
     {GAME: ("kept", "same-base-name"), BBSLIST: ("kept", "same-base-name")}),
    ("same bytes, report only", {"MORVELIX_MATCH": "bytes", "MORVELIX_ACTION": "report"}, 0,
     {GAME: ("kept", "same-content"), BBSLIST: ("unique", "different-content")}),
    ("the same bytes under any name", {"MORVELIX_MATCH": "content"}, 0,
     {GAME: ("removed", "same-bytes"), BBSLIST: ("unique", "no-match")}),
    ("the base name, then the bytes", {"MORVELIX_MATCH": "base, content"}, 0,
     {GAME: ("removed", "same-base-name"), BBSLIST: ("removed", "same-base-name")}),
    # What decides a removal, not understood: nothing is removed, and the check calls it an
    # error.
    ("a match not understood", {"MORVELIX_MATCH": "exact"}, 1,
     {GAME: ("kept", "same-base-name"), BBSLIST: ("kept", "same-base-name")}),
    ("an action not understood", {"MORVELIX_ACTION": "reprot"}, 1,
     {GAME: ("kept", "same-base-name"), BBSLIST: ("kept", "same-base-name")}),
    # Other settings not understood are warnings: the run goes through without them.
    ("a level not understood", {"MORVELIX_EXEMPT_SECURITY": "ten"}, 3,
     {GAME: ("removed", "same-base-name"), BBSLIST: ("removed", "same-base-name")}),
    ("a skipped area that is none", {"MORVELIX_SKIP_AREAS": "D:\\NOSUCH, 7,c:\\cdrom"}, 3,
     {GAME: ("removed", "same-base-name"), BBSLIST: ("unique", "no-match")}),
]

# The line each program gives for a setting it did not take, by case.
NOT_TAKEN = {
    "a match not understood": "MORVELIX_MATCH: unknown value \"exact\" (base, name, bytes, "
                              "content or archive): nothing is removed, each duplicate is only "
                              "reported",
    "an action not understood": "MORVELIX_ACTION: unknown value \"reprot\" (remove or report): "
                                "nothing is removed, each duplicate is only reported",
    "a skipped area that is none": "MORVELIX_SKIP_AREAS: \"7\" names no area of FILES.RA; it "
                                   "skips nothing",
}

failures = []


def fail(case, text):
    failures.append(f"{case}: {text}")


DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def make_recent(host):
    """The sample host's stamp and log days moved to yesterday and the day before, at the same
    times of day: the programs read the real clock, and a stamp of long ago is a warning."""
    today = datetime.date.today()
    header = lambda day: (f"{DAYS[day.weekday()]} {day.day:02d} {MONTHS[day.month - 1]} "
                          f"{day.year % 100:02d}")
    stamp_day = today - datetime.timedelta(days=1)
    with open(os.path.join(host, "KESTRAN.DAT"), "wb") as out:
        out.write(f"{DAYS[stamp_day.weekday()]} {MONTHS[stamp_day.month - 1]} "
                  f"{stamp_day.day:02d} 14:05:09 {stamp_day.year}\r\n\0".encode())
    log_path = os.path.join(host, "RA", "RA.LOG")
    with open(log_path, "rb") as f:
        log = f.read().decode("latin-1")
    log = log.replace("Wed 02 Jan 91", header(stamp_day - datetime.timedelta(days=1)))
    log = log.replace("Thu 03 Jan 91", header(stamp_day))
    with open(log_path, "wb") as out:
        out.write(log.encode("latin-1"))


def make_host(root):
    host = os.path.join(root, "host")
    subprocess.run([os.path.join(BUILD, "morvelix-sample-host"), host], check=True,
                   stdout=subprocess.DEVNULL)
    make_recent(host)
    os.makedirs(os.path.join(host, "CDROM"), exist_ok=True)
    shutil.copyfile(os.path.join(host, "UP", "GAME.ZIP"), os.path.join(host, "CDROM", "GAME.LZH"))
    with open(os.path.join(host, "CDROM", "BBSLIST.ZIP"), "wb") as out:
        out.write(b"another list of boards\r\n")
    return host


def environment(host, settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("MORVELIX_")}
    env["MORVELIX_DRIVE_C"] = host
    env.update(settings)
    return env


def counters(host):
    with open(os.path.join(host, "EXITINFO.BBS"), "rb") as f:
        data = f.read()
    word = lambda offset: struct.unpack_from("<h", data, offset)[0]
    return {"uploads": word(UPLOADS_OFFSET), "upload_kb": word(UPLOAD_KB_OFFSET),
            "today_kb": word(TODAY_KB_OFFSET)}


def check(host, settings, validator, args=()):
    done = subprocess.run([os.path.join(BUILD, "morvelix-check"), "--json", *args], cwd=host,
                          env=environment(host, settings), capture_output=True)
    document = json.loads(done.stdout)
    errors = sorted(validator.iter_errors(document), key=str)
    return done.returncode, document, [e.message for e in errors]


def run_case(case, settings, expected_status, expected, validator):
    with tempfile.TemporaryDirectory() as root:
        host = make_host(root)
        status, document, invalid = check(host, settings, validator)
        if status != expected_status or bool(document["warnings"] + document["errors"]) != (
                expected_status != 0):
            fail(case, f"morvelix-check exits {status}, errors {document['errors']}, warnings "
                       f"{document['warnings']}")
        not_taken = NOT_TAKEN.get(case)
        if not_taken and not_taken not in document["errors"] + document["warnings"]:
            fail(case, f"the check does not say {not_taken!r}")
        for message in invalid:
            fail(case, f"the document does not fit the schema: {message}")
        said = {u["upload"]: (u["decision"], u["reason"]) for u in document["uploads"] or []}
        if said != expected:
            fail(case, f"the check decides {said}, expected {expected}")
        for setting in document["settings"]["settings"]:
            # What removes nothing puts report in effect.
            forced = expected_status == 1 and setting["variable"] == "MORVELIX_ACTION"
            if (setting["variable"] in settings or forced) == setting["default"] \
                    and not setting["problems"]:
                fail(case, f"{setting['variable']} is shown as default={setting['default']}")

        before = counters(host)
        run = subprocess.run([os.path.join(BUILD, "morvelix")], cwd=host,
                             env=environment(host, settings), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        reported = run.stderr.decode("latin-1")
        for upload, (decision, _) in said.items():
            path = os.path.join(host, *upload[3:].split("\\"))
            done = ("removed" if not os.path.exists(path)
                    else "kept" if f"morvelix: report: {upload} would be removed" in reported
                    else "left alone")
            if done != decision and not (done == "left alone" and decision in ["unique",
                                                                              "skipped"]):
                fail(case, f"the check says {decision} for {upload}, the run did {done}")
        # The check and the journal speak of each upload in the same words.
        journal = {}
        with open(os.path.join(host, "MORVELIX.LOG")) as f:
            for line in f:
                event = json.loads(line)
                if event["event"] == "upload":
                    journal[event["upload"]] = (event["decision"], event["reason"],
                                                (event["found"] or {}).get("path"))
        checked = {u["upload"]: (u["decision"], u["reason"], (u["found"] or {}).get("path"))
                   for u in document["uploads"] or []}
        if journal != checked:
            fail(case, f"the run journals {journal}, the check said {checked}")
        after = counters(host)
        written = document["counters_written_back"]
        expected_after = ({k: written[k] for k in after} if written else before)
        if after != expected_after:
            fail(case, f"the run leaves the counters {after}, the check said {expected_after}")
        if not_taken and f"morvelix: {not_taken}\n" not in reported:
            fail(case, f"the run does not say {not_taken!r}: {reported}")


def broken_hosts(validator):
    """The document still fits the schema where the host lacks a file; the status says so."""
    for missing in ["FILES.RA", "EXITINFO.BBS", "CONFIG.RA", os.path.join("RA", "RA.LOG")]:
        with tempfile.TemporaryDirectory() as root:
            host = make_host(root)
            os.remove(os.path.join(host, missing))
            status, document, invalid = check(host, {}, validator)
            for message in invalid:
                fail(f"without {missing}", f"the document does not fit the schema: {message}")
            if status != 1 or not document["errors"]:
                fail(f"without {missing}", f"status {status}, errors {document['errors']}")


def expect(case, what, got, wanted):
    if got != wanted:
        fail(case, f"{what} is {got!r}, expected {wanted!r}")


def records(validator):
    """The drives, the link, the journal and the quarantine as fields, in each state."""
    with tempfile.TemporaryDirectory() as root:
        host = make_host(root)
        os.makedirs(os.path.join(host, "HELD"))
        with open(os.path.join(host, "FILES.RA"), "ab") as f:
            slot = bytearray(AREA_RECORD_SIZE)  # a blank slot: its path one blank
            slot[AREA_PATH_OFFSET:AREA_PATH_OFFSET + 2] = b"\x01 "
            struct.pack_into("<h", slot, AREA_SECURITY_OFFSET, 10)
            f.write(slot)
        gone = os.path.join(host, "gone")
        journals = [os.path.join(root, "earlier.log"), os.path.join(root, "notes.txt")]
        with open(journals[0], "w") as f:
            f.write('{"event":"run","run":"1"}\n')
        with open(journals[1], "w") as f:
            f.write("the sysop's notes\n")
        # Each case: settings, arguments, and the fields expected, by dotted path.
        cases = [
            ("a port counted from 0, a drive with no directory",
             {"MORVELIX_DRIVE_D": gone, "MORVELIX_COM65536": "/dev/null"}, ["B2400", "P0"],
             {"drives": [{"drive": "C", "linux_path": host, "exists": True},
                         {"drive": "D", "linux_path": gone, "exists": False}],
              "ports": [{"port": "COM65536", "device": "/dev/null", "exists": True}],
              "link.port_argument": "P0", "link.as_written": False, "link.port": "COM65536",
              "link.device": "/dev/null", "link.state": "not-a-terminal", "link.local": False,
              "journal.state": "will-be-created", "journal.why": None,
              "journal.linux_path": os.path.join(host, "MORVELIX.LOG"),
              "quarantine": {"linux_path": None, "state": "not-set", "why": None,
                             "duplicates": "deleted"},
              "index": None}),
            ("a local run, a quarantine in use", {"MORVELIX_QUARANTINE": "HELD"}, ["B0", "P3"],
             {"link.local": True, "link.port": "COM3", "link.device": None, "link.state": None,
              "link.warnings": [],
              "quarantine": {"linux_path": os.path.join(host, "HELD"), "state": "ready",
                             "why": None, "duplicates": "moved"}}),
            ("a quarantine that is an area, a journal that cannot be made",
             {"MORVELIX_QUARANTINE": "FILES/GAMES", "MORVELIX_JOURNAL": "/no/such/dir/J.LOG"}, [],
             {"quarantine.linux_path": os.path.join(host, "FILES/GAMES"),
              "quarantine.state": "refused", "quarantine.duplicates": "kept",
              "journal.state": "refused",
              "journal.why": "cannot be written: No such file or directory"}),
            ("a quarantine not there, a journal of earlier runs",
             {"MORVELIX_QUARANTINE": "NOT-THERE", "MORVELIX_JOURNAL": journals[0]}, [],
             {"quarantine": {"linux_path": os.path.join(host, "NOT-THERE"), "state": "unusable",
                             "why": "does not exist", "duplicates": "kept"},
              "journal": {"linux_path": journals[0], "exists": True, "state": "appended-to",
                          "why": None}}),
            ("a journal that is none", {"MORVELIX_JOURNAL": journals[1]}, [],
             {"journal.state": "refused", "journal.exists": True}),
        ]
        for case, settings, args, wanted in cases:
            _, document, invalid = check(host, settings, validator, args)
            for message in invalid:
                fail(case, f"the document does not fit the schema: {message}")
            for path, value in wanted.items():
                got = document
                for key in path.split("."):
                    got = got[key]
                expect(case, path, got, value)
            for line in document["link"]["warnings"]:
                if line not in document["warnings"]:
                    fail(case, f"the link's warning {line!r} is not among the warnings")
            if document["quarantine"]["why"] and document["quarantine"]["state"] == "refused" \
                    and document["quarantine"]["why"] not in document["warnings"]:
                fail(case, "the quarantine's refusal is not among the warnings")
            journal = document["journal"]
            if journal["state"] == "refused" and not any(
                    journal["linux_path"] in line and journal["why"] in line
                    for line in document["warnings"]):
                fail(case, "the journal's refusal is not among the warnings")
            blank = document["areas"][-1]
            expect(case, "the blank slot", (blank["blank"], blank["on_disk"]),
                   (True, {"linux_path": None, "exists": False}))
        _, document, _ = check(host, {"MORVELIX_COM65536": "/dev/null"}, validator, ["B2400", "P0"])
        expect("a port counted from 0", "the link's warnings", len(document["link"]["warnings"]), 2)


def area_files(document):
    """The regular files of the areas' directories, counted here."""
    directories = {a["on_disk"]["linux_path"] for a in document["areas"] if a["on_disk"]["exists"]}
    return sum(1 for d in directories for e in os.scandir(d)
               if e.is_file() and not e.name.startswith("."))


def beside_index(host):
    """The host directory's names, with the index's bytes and times."""
    index = os.path.join(host, "MORVELIX.IDX")
    state = sorted(os.listdir(host))
    if os.path.exists(index):
        status = os.stat(index)
        with open(index, "rb") as f:
            state.append((f.read(), status.st_mtime_ns, status.st_ctime_ns))
    return state


def index_coverage(validator):
    """With content and archive on, the check says how much of the areas the index covers,
    and neither writes the index nor makes a file beside it."""
    settings = {"MORVELIX_MATCH": "base,content,archive"}
    with tempfile.TemporaryDirectory() as root:
        host = make_host(root)
        with zipfile.ZipFile(os.path.join(host, "CDROM", "PACKED.ZIP"), "w") as packed:
            packed.writestr("README.TXT", "the member\r\n")
        with open(os.path.join(host, "CDROM", "BROKEN.ZIP"), "wb") as f:
            f.write(b"PK\x03\x04 and then nothing whole")
        # Written long before they are indexed, so that no entry is racy.
        past = time.time() - 86400
        for directory, _, names in os.walk(host):
            for name in names:
                os.utime(os.path.join(directory, name), (past, past))

        def look(case):
            before = beside_index(host)
            _, document, invalid = check(host, settings, validator)
            for message in invalid:
                fail(case, f"the document does not fit the schema: {message}")
            if beside_index(host) != before:
                fail(case, f"the check changed the index or made a file beside it: "
                           f"{sorted(os.listdir(host))}")
            return document

        index = look("no index yet")["index"]
        expect("no index yet", "the index", (index["state"], index["coverage"]),
               ("missing", None))
        with open(os.path.join(host, "MORVELIX.IDX"), "wb") as f:
            f.write(b"no database at all")
        index = look("a damaged index")["index"]
        expect("a damaged index", "its state", index["state"], "unreadable")
        if not index["why"]:
            fail("a damaged index", "no reason is given")
        os.remove(os.path.join(host, "MORVELIX.IDX"))

        built = subprocess.run([os.path.join(BUILD, "morvelix-index")], cwd=host,
                               env=environment(host, settings), capture_output=True)
        if built.returncode != 0:
            fail("a built index", f"morvelix-index exits {built.returncode}: {built.stderr}")
        document = look("a built index")
        files = area_files(document)
        expect("a built index", "the coverage", document["index"]["coverage"],
               {"files": files, "indexed": files, "partial": 0, "stale": 0, "archives": 2,
                "archives_listed": 1})
        with open(os.path.join(host, "CDROM", "PACKED.ZIP"), "ab") as f:
            f.write(b"appended")
        with open(os.path.join(host, "CDROM", "NEW.TXT"), "wb") as f:
            f.write(b"not indexed yet")
        document = look("a changed file and a new one")
        expect("a changed file and a new one", "the coverage", document["index"]["coverage"],
               {"files": files + 1, "indexed": files - 1, "partial": 0, "stale": 1,
                "archives": 1, "archives_listed": 0})
        text = subprocess.run([os.path.join(BUILD, "morvelix-check")], cwd=host,
                              env=environment(host, settings), capture_output=True)
        line = (f"  index       {host}/MORVELIX.IDX, {files - 1} of {files + 1} files of the "
                f"areas indexed and fresh, 1 changed since (or indexed in the second they were "
                f"written); 1 archive known, 0 with their members listed; the next run reads "
                f"the rest as it needs them, morvelix-index reads them all\n")
        if line not in text.stdout.decode("latin-1"):
            fail("a changed file and a new one", f"the text report lacks {line!r}")


def journal_uploads(host):
    """The upload lines of the host's journal, in order."""
    with open(os.path.join(host, "MORVELIX.LOG")) as f:
        return [e for e in map(json.loads, f) if e["event"] == "upload"]


def kept_uploads_tried_again(validator):
    """Duplicates kept because the quarantine was unusable: the check lists them as the next
    run tries them again, and that run removes them and charges nobody."""
    case = "kept uploads tried again"
    with tempfile.TemporaryDirectory() as root:
        host = make_host(root)
        subprocess.run([os.path.join(BUILD, "morvelix")], cwd=host,
                       env=environment(host, {"MORVELIX_QUARANTINE": "NOT-THERE"}),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
        kept = {e["upload"]: e for e in journal_uploads(host) if e["try_again"]}
        if sorted(kept) != sorted([GAME, BBSLIST]):
            fail(case, f"the first run leaves {sorted(kept)} to try again")
        _, document, invalid = check(host, {}, validator)
        for message in invalid:
            fail(case, f"the document does not fit the schema: {message}")
        listed = {u["upload"]: (u["decision"], u["retry_of"]["run"]) for u in document["retries"]}
        expected = {upload: ("removed", kept[upload]["run"]) for upload in kept}
        if listed != expected or document["uploads"] != []:
            fail(case, f"the check lists {listed} and {document['uploads']}, expected {expected}")
        text = subprocess.run([os.path.join(BUILD, "morvelix-check")], cwd=host,
                              env=environment(host, {}), capture_output=True)
        if b"  kept uploads of the journal, tried again first:\n" not in text.stdout:
            fail(case, "the text report does not list them")
        before = counters(host)
        subprocess.run([os.path.join(BUILD, "morvelix")], cwd=host, env=environment(host, {}),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
        for upload in kept:
            if os.path.exists(os.path.join(host, *upload[3:].split("\\"))):
                fail(case, f"the next run leaves {upload}")
        retried = [e for e in journal_uploads(host) if e["retry_of"]]
        if sorted((e["upload"], e["decision"]) for e in retried) != \
                sorted((upload, "removed") for upload in kept):
            fail(case, f"the next run journals {retried}")
        if counters(host) != before:
            fail(case, f"the next run charges {before} -> {counters(host)}")


def main():
    with open(SCHEMA) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(CASES)) as pool:
        for future in [pool.submit(run_case, *case, validator) for case in CASES]:
            future.result()
    broken_hosts(validator)
    records(validator)
    index_coverage(validator)
    kept_uploads_tried_again(validator)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
