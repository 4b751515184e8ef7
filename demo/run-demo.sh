#!/bin/sh
# Makes a fresh sample host under the build directory, runs morvelix there on the local
# console (drive C: mapped onto the host directory), then tells in plain text what the run
# changed. The host as it was is kept beside it, for morvelix-check.
set -eu
build=$(cd "${1:-build}" && pwd)
host="$build/demo-host"
before="$build/demo-host.before"

# The caller's counters: 16-bit little-endian words of EXITINFO.BBS.
uploads_offset=377
upload_kb_offset=381
today_kb_offset=385

word() {  # word FILE OFFSET: the signed word at OFFSET
  od -An -t d2 -j "$2" -N 2 "$1" | tr -d ' '
}
counters() {  # counters HOST
  echo "uploads $(word "$1/EXITINFO.BBS" $uploads_offset)," \
       "upload KB $(word "$1/EXITINFO.BBS" $upload_kb_offset)," \
       "today KB $(word "$1/EXITINFO.BBS" $today_kb_offset)"
}
files_of() {  # files_of HOST: every file, one relative path a line
  (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
}
dos_text() {  # dos_text FILE: the text without its CR and zero bytes
  tr -d '\r\000' <"$1"
}

rm -rf "$host" "$before"
"$build/morvelix-sample-host" "$host" >/dev/null
cp -R "$host" "$before"

echo "Running morvelix in $host: the duplicate notice and the totals stay 5 seconds each."
sleep 2
(cd "$host" && MORVELIX_DRIVE_C="$host" "$build/morvelix")

echo
echo "What the run changed in $host:"
echo "  counters before: $(counters "$before")"
echo "  counters after:  $(counters "$host")"
echo "  lines removed from UP/files.bbs:"
dos_text "$before/UP/files.bbs" >"$build/demo-listing.before"
dos_text "$host/UP/files.bbs" >"$build/demo-listing.after"
diff "$build/demo-listing.before" "$build/demo-listing.after" | sed -n 's/^< /    /p'
rm -f "$build/demo-listing.before" "$build/demo-listing.after"
files_of "$before" >"$build/demo-files.before"
files_of "$host" >"$build/demo-files.after"
echo "  files deleted:"
LC_ALL=C comm -23 "$build/demo-files.before" "$build/demo-files.after" | sed 's/^/    /'
echo "  files made:"
LC_ALL=C comm -13 "$build/demo-files.before" "$build/demo-files.after" | sed 's/^/    /'
rm -f "$build/demo-files.before" "$build/demo-files.after"
echo "  last-run stamp: $(dos_text "$before/KESTRAN.DAT") -> $(dos_text "$host/KESTRAN.DAT")"
echo
echo "The host as it was is in $before; to see what a run would do there:"
echo "  cd $before && MORVELIX_DRIVE_C=$before $build/morvelix-check"
