#!/bin/sh
# Runs every fuzzer of BUILD for SECONDS each, from the project's seeds and the corpus
# the earlier runs kept. A crash or a broken invariant ends it with a non-zero status and
# the input in BUILD/crashes/.
set -eu
build=$1
seconds=${2:-60}
here=$(dirname "$0")
mkdir -p "$build/crashes" "$build/corpus"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
sh "$here/make-seeds.sh" "$seeds"
# fsync is what the listing rewrite waits on; on a memory file system it costs nothing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
for fuzzer in "$build"/*_fuzzer; do
  name=$(basename "$fuzzer")
  mkdir -p "$build/corpus/$name"
  echo "== $name, $seconds s"
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/crashes/$name-" \
    "$build/corpus/$name" "$seeds/$name" 2>"$build/$name.log" || {
    tail -40 "$build/$name.log"
    exit 1
  }
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$build/$name.log" || true
done
