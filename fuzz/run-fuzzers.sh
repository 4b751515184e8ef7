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
# An archive's header may claim millions of members, and the archive library reserves room
# for them before it finds the claim false. The reservation is never touched, so the
# program's resident memory stays small, but on a machine that does not overcommit it is
# refused: the fuzzers refuse any one allocation over 512 MB, as such a machine would, so
# that the refusal's path is the one fuzzed (the archive is damaged, nothing more).
export ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_may_return_null=1:max_allocation_size_mb=512}"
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
