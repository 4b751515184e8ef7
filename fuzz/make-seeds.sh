#!/bin/sh
# Writes the fuzzers' seed inputs into DIR/<fuzzer>/: small host files and log lines of the
# shapes the program reads, built byte by byte.
set -eu
dir=$1
mkdir -p "$dir/log_line_fuzzer" "$dir/record_fuzzer" "$dir/listing_fuzzer" "$dir/path_fuzzer" \
  "$dir/policy_fuzzer" "$dir/journal_fuzzer"

stamp='Thu Jan 03 14:05:09 1991\n\000'
# Log seeds: the stamp, the layout byte (1: day headers), the log.
seed() { printf "$2" > "$1"; }
seed "$dir/log_line_fuzzer/day-header" "$stamp\001----------  Thu 03 Jan 91\r\n> 14:20:31 Ann Upload [0] C:\\\\UP\\\\GAME.ZIP\r\n----------  Fri 04 Jan 91\n> 09:00:00 Bo Upload [x] C:/UP/.X.ZIP\n"
seed "$dir/log_line_fuzzer/dated-line" "$stamp\000> 03 Jan 09:00:00 Login\n> 03 Jan 14:05:09 Upload [2400 cps] C:\\\\UP\\\\A.B.C\n> 04 Jan 08:00:00 Cy Upload ] C:\\\\UP\\\\..A.B\n> 01 Feb 10:00:00 Upload []"
seed "$dir/log_line_fuzzer/empty-stamp" "\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\001----------  \n> Upload [0] C:\\\\GAME\n"

# Record seeds: one FILES.RA record (path C:\FILES, security 10), a counted text of
# length 255, and a piece of EXITINFO.BBS with the counter words set.
record() {
  printf '%032d' 0
  printf '\010C:\\FILES'
  head -c 73 /dev/zero
  printf '\012\000'
  head -c 10 /dev/zero
}
record > "$dir/record_fuzzer/area-record"
{ record; record; printf '\377abc'; } > "$dir/record_fuzzer/two-records-and-a-piece"
{ printf '\377'; head -c 400 /dev/zero | tr '\000' 'x'; } > "$dir/record_fuzzer/long-count"
{ head -c 373 /dev/zero; printf '\054\001\000\000\005\000\000\000\054\001\000\000\050\000'; } \
  > "$dir/record_fuzzer/exitinfo-counters"

# Listing seeds: the upload's file name, a newline, files.bbs.
seed "$dir/listing_fuzzer/entries" "FOO.ZIP\nFOO.ZIP  one\r\nfoo.zip\ttwo\r\nFOO.ZIPX three\r\n FOO.ZIP four\r\nFOO.ZI\r\n"
seed "$dir/listing_fuzzer/ctrl-z" "A.B\nA.B\nB.C\r\n\032A.B junk\r\n"
seed "$dir/listing_fuzzer/no-line-end" "X\nX"

# Path seeds: what follows the drive letter and colon.
seed "$dir/path_fuzzer/nested" "\\\\FILES\\\\SUB\\\\NOTE.TXT"
seed "$dir/path_fuzzer/climbing" "\\\\..\\\\..\\\\outside\\\\SECRET.TXT"
seed "$dir/path_fuzzer/mixed" "/files/./sub/../GAME"
seed "$dir/path_fuzzer/relative" "..\\\\mixed case\\\\..\\\\ROOT.TXT"

# Settings seeds: the five values (match, skip areas, exempt security, keep names, action),
# separated by zero bytes.
seed "$dir/policy_fuzzer/all-set" "bytes\000D:\\\\CDROM;;c:/files/\000-32768\000README;.X;SETUP.EXE\000report"
seed "$dir/policy_fuzzer/not-understood" "Exact\000\00032768\000C:\\\\UP\\\\A\000\033[2J"

# Journal seeds: a run's lines as the door writes them, and one cut short by a full disk.
seed "$dir/journal_fuzzer/run" '{"event":"start","run":"r"}\n{"event":"removal","id":"r-1","upload":"C:\\\\UP\\\\GAME.ZIP","blocks":[{"line_number":2,"previous":"A\\u000d\\u000a","lines":["GAME.ZIP \\u00c4\\u000d\\u000a"],"next":null}],"quarantine":"/held/r-1.GAME.ZIP"}\n{"event":"upload","decision":"removed","removal":"r-1"}\n{"event":"restore","removal":"r-1"}\n'
seed "$dir/journal_fuzzer/cut-short" '{"event":"removal","id":"r-1","upl{"event":"removal","id":"r-2"}\n'

# Archive seeds: small archives packed by Debian's archivers (zip, arj, 7z, lha) and RAR 4
# and RAR 5 archives built by the tests' RAR builder (tests/rar_builder.h), kept in
# fuzz/seeds/archives/; the ARJ fuzzer's first byte asks it to put header CRC-32s right.
# The reader fuzzer's first byte picks the reader: 0 ZIP, 1 7z, 2 RAR, 3 LHA; 6 is RAR with
# its headers' CRCs put right.
mkdir -p "$dir/archive_fuzzer" "$dir/arj_fuzzer" "$dir/archive_reader_fuzzer"
cp "$(dirname "$0")/seeds/archives/"* "$dir/archive_fuzzer/"
for archive in "$(dirname "$0")/seeds/archives/"*; do
  case $archive in
  *.zip) reader='\000' ;;
  *.7z) reader='\001' ;;
  *.lzh) reader='\003' ;;
  *.rar) reader='\006' ;;
  *) continue ;;
  esac
  { printf "$reader"; cat "$archive"; } > "$dir/archive_reader_fuzzer/$(basename "$archive")"
done
for arj in "$(dirname "$0")/seeds/archives/"*.arj; do
  { printf '\001'; cat "$arj"; } > "$dir/arj_fuzzer/$(basename "$arj")"
done
