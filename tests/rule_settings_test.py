#!/usr/bin/env python3
"""The sysop's rule through the real programs.

For each set of MORVELIX_* settings, on a fresh sample host with a few files added:
morvelix-check --json validates against docs/morvelix-check.schema.json and gives each
upload the documented decision, and morvelix, run on the same host with the same settings,
does what the check said: removes exactly the uploads it said it would remove, reports on
standard error exactly the ones it said it would report, journals the same reason and file
found for each upload, and writes back the counters it named. The runs pause for real, so they run side by side.

Usage: rule_settings_test.py BUILD_DIR SCHEMA
"""

import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import jsonschema

BUILD, SCHEMA = os.path.abspath(sys.argv[1]), sys.argv[2]
GAME = "C:\\UP\\GAME.ZIP"
BBSLIST = "C:\\UP\\BBSLIST.ZIP"
UPLOADS_OFFSET, UPLOAD_KB_OFFSET, TODAY_KB_OFFSET = 377, 381, 385

# Each case: its settings and, for each upload, the decision and the reason. The host: the
# sample host's GAME.ZIP has GAME.ARJ (other bytes) in C:\FILES\GAMES; its BBSLIST.ZIP has
# BBSLIST.ARJ only in the sysop's area. Added: C:\CDROM\GAME.LZH holding GAME.ZIP's bytes
# and C:\CDROM\BBSLIST.ZIP holding other bytes.
CASES = [
    ("nothing set", {}, 0,
     {GAME: ("remove", "same-base-name"), BBSLIST: ("remove", "same-base-name")}),
    ("whole name", {"MORVELIX_MATCH": "name"}, 0,
     {GAME: ("keep", "no-match"), BBSLIST: ("remove", "same-name")}),
    ("same bytes", {"MORVELIX_MATCH": "bytes"}, 0,
     {GAME: ("remove", "same-content"), BBSLIST: ("keep", "different-content")}),
    ("an area left out, spelled otherwise", {"MORVELIX_SKIP_AREAS": "c:/files/../cdrom/"}, 0,
     {GAME: ("remove", "same-base-name"), BBSLIST: ("keep", "no-match")}),
    ("an exempt caller", {"MORVELIX_EXEMPT_SECURITY": "10", "MORVELIX_KEEP_NAMES": "GAME"}, 0,
     {GAME: ("keep", "exempt-caller"), BBSLIST: ("keep", "exempt-caller")}),
    ("a kept name", {"MORVELIX_KEEP_NAMES": "README; game"}, 0,
     {GAME: ("keep", "kept-name"), BBSLIST: ("remove", "same-base-name")}),
    ("report only", {"MORVELIX_ACTION": "report"}, 0,
     {GAME: ("report", "same-base-name"), BBSLIST: ("report", "same-base-name")}),
    ("same bytes, report only", {"MORVELIX_MATCH": "bytes", "MORVELIX_ACTION": "report"}, 0,
     {GAME: ("report", "same-content"), BBSLIST: ("keep", "different-content")}),
    ("the same bytes under any name", {"MORVELIX_MATCH": "content"}, 0,
     {GAME: ("remove", "same-bytes"), BBSLIST: ("keep", "no-match")}),
    ("the base name, then the bytes", {"MORVELIX_MATCH": "base, content"}, 0,
     {GAME: ("remove", "same-base-name"), BBSLIST: ("remove", "same-base-name")}),
    # What decides a removal, not understood: nothing is removed, and the check calls it an
    # error.
    ("a match not understood", {"MORVELIX_MATCH": "exact"}, 1,
     {GAME: ("report", "same-base-name"), BBSLIST: ("report", "same-base-name")}),
    ("an action not understood", {"MORVELIX_ACTION": "reprot"}, 1,
     {GAME: ("report", "same-base-name"), BBSLIST: ("report", "same-base-name")}),
    # Other settings not understood are warnings: the run goes through without them.
    ("a level not understood", {"MORVELIX_EXEMPT_SECURITY": "ten"}, 3,
     {GAME: ("remove", "same-base-name"), BBSLIST: ("remove", "same-base-name")}),
    ("a skipped area that is none", {"MORVELIX_SKIP_AREAS": "D:\\NOSUCH, 7,c:\\cdrom"}, 3,
     {GAME: ("remove", "same-base-name"), BBSLIST: ("keep", "no-match")}),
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


def make_host(root):
    host = os.path.join(root, "host")
    subprocess.run([os.path.join(BUILD, "morvelix-sample-host"), host], check=True,
                   stdout=subprocess.DEVNULL)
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


def check(host, settings, validator):
    done = subprocess.run([os.path.join(BUILD, "morvelix-check"), "--json"], cwd=host,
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
            done = ("remove" if not os.path.exists(path)
                    else "report" if f"morvelix: report: {upload} would be removed" in reported
                    else "keep")
            if done != decision:
                fail(case, f"the check says {decision} for {upload}, the run did {done}")
        journal = {}
        with open(os.path.join(host, "MORVELIX.LOG")) as f:
            for line in f:
                event = json.loads(line)
                if event["event"] == "upload":
                    journal[event["upload"]] = (event["reason"],
                                                (event["found"] or {}).get("path"))
        checked = {u["upload"]: (u["reason"], (u["found"] or {}).get("path"))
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


def main():
    with open(SCHEMA) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(CASES)) as pool:
        for future in [pool.submit(run_case, *case, validator) for case in CASES]:
            future.result()
    broken_hosts(validator)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
