#!/usr/bin/env bash
# make bench: makes a big host (the same bytes for the same seed and sizes) and times whole
# runs of the program, each beside its baseline in the same run: the log scan against
# grep -c -F ' Upload ' on the same log, the area search against one find over every area
# directory, N uploads against 1 on the same host, and the peak resident size of each run.
# Every command runs once to warm the caches, then RUNS times; the best time counts.
#
#   bench/run.sh [BUILD_DIR]
#   LOG_MB=512 AREAS=400 FILES_PER_AREA=2500 UPLOADS=50 SEED=1991 RUNS=3
#   BENCH_DIR=BUILD_DIR/bench-data KEEP=0 (1 keeps the data for the next run) STRICT=0 (1: a
#   missed target fails)
set -euo pipefail
export LC_ALL=C

build=$(cd "${1:-build}" && pwd)
program="$build/morvelix"
generator="$build/morvelix-bench-host"
LOG_MB=${LOG_MB:-512}
AREAS=${AREAS:-400}
FILES_PER_AREA=${FILES_PER_AREA:-2500}
UPLOADS=${UPLOADS:-50}
SEED=${SEED:-1991}
RUNS=${RUNS:-3}
KEEP=${KEEP:-0}
STRICT=${STRICT:-0}
data=${BENCH_DIR:-$build/bench-data}
mkdir -p "$data"
data=$(cd "$data" && pwd)

for tool in "$program" "$generator" /usr/bin/time; do
  [ -x "$tool" ] || { echo "bench: $tool is missing (Debian's package 'time' gives /usr/bin/time)" >&2; exit 2; }
done

# --- The host --------------------------------------------------------------------------

entries=$((AREAS * FILES_PER_AREA))
params="log_mb=$LOG_MB areas=$AREAS files=$FILES_PER_AREA uploads=$UPLOADS seed=$SEED"
if [ "$(cat "$data/PARAMS" 2>/dev/null || true)" != "$params" ]; then
  rm -rf "${data:?}"/*
  free_inodes=$(df -Pi "$data" | awk 'NR == 2 { print $4 }')
  free_kb=$(df -Pk "$data" | awk 'NR == 2 { print $4 }')
  if [ "$free_inodes" != "-" ] && [ "$free_inodes" -lt $((entries + entries / 10 + 10000)) ]; then
    echo "bench: $entries files need more inodes than the $free_inodes free under $data" >&2
    exit 2
  fi
  if [ "$free_kb" -lt $((LOG_MB * 1024 * 2)) ]; then
    echo "bench: a $LOG_MB MB log needs more room than the $free_kb KB free under $data" >&2
    exit 2
  fi
  echo "bench: making the host under $data ($params)"
  "$generator" "$data" --log-mb "$LOG_MB" --areas "$AREAS" --files "$FILES_PER_AREA" \
    --uploads "$UPLOADS" --seed "$SEED"
  echo "$params" >"$data/PARAMS"
fi
drive="$data/drive"
hosts="$drive/HOSTS"
[ "$KEEP" = 1 ] || trap 'rm -rf "$data"' EXIT

# --- Timing ----------------------------------------------------------------------------

# Runs `$@` in directory $1 with the drive mapped, without a controlling terminal, output
# to $run_output; sets $run_seconds and $run_rss_kb.
run_output=/dev/null
time_command() {
  local directory=$1
  shift
  local start end
  start=$EPOCHREALTIME
  (cd "$directory" && MORVELIX_DRIVE_C="$drive" exec /usr/bin/time -f %M -o "$data/rss" \
    "$@" <"/dev/null" >"$run_output" 2>/dev/null) || true
  end=$EPOCHREALTIME
  run_seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
  run_rss_kb=$(tail -n 1 "$data/rss")
}

# Times `$@` in directory $1: once to warm up, then RUNS times, the previous run's stamp put
# back before each. Sets $best (seconds) and $peak_kb (the largest resident size seen).
measure() {
  local directory=$1
  shift
  best=
  peak_kb=0
  local run
  for ((run = 0; run <= RUNS; run++)); do
    if [ -f "$directory/KESTRAN.SAV" ]; then cp "$directory/KESTRAN.SAV" "$directory/KESTRAN.DAT"; fi
    time_command "$directory" "$@"
    if ((run == 0)); then continue; fi
    if [ -z "$best" ] || awk -v a="$run_seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$run_seconds
    fi
    if ((run_rss_kb > peak_kb)); then peak_kb=$run_rss_kb; fi
  done
}

# Whether $1 <= $2 (numbers).
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

missed=0
judge() {  # value limit: sets $mark
  if at_most "$1" "$2"; then mark=ok; else mark=MISSED; missed=1; fi
}

# The program detached from any terminal, so the closing texts stay off the caller's screen.
detached=()
command -v setsid >/dev/null && detached=(setsid -w)

# --- Log scan --------------------------------------------------------------------------

# Output to a file: GNU grep stops at the first match when it writes to /dev/null.
run_output="$data/grep.out"
measure "$hosts/LOGSCAN" grep -c -F ' Upload ' RA.LOG
run_output=/dev/null
grep_s=$best
grep_kb=$peak_kb
measure "$hosts/LOGSCAN" "${detached[@]}" "$program"
scan_s=$best
scan_kb=$peak_kb

# --- Area search -----------------------------------------------------------------------

run_output="$data/find.out"
measure "$drive" find FILES
find_s=$best
run_output="$data/many.out"
measure "$hosts/MANY" "${detached[@]}" "$program"
many_s=$best
many_kb=$peak_kb
run_output=/dev/null
measure "$hosts/ONE" "${detached[@]}" "$program"
one_s=$best
one_kb=$peak_kb

# Every upload was looked for, and none was taken for a duplicate.
last_upload=$(printf 'NEW_%04d.ZIP' "$UPLOADS")
if ! grep -q -a -F "$last_upload" "$data/many.out" || grep -q -a -F 'already existing' "$data/many.out"; then
  echo "bench: the run over $UPLOADS uploads did not show $last_upload alone" >&2
  exit 1
fi

# --- Report ----------------------------------------------------------------------------

scan_ratio=$(ratio "$scan_s" "$grep_s")
search_ratio=$(ratio "$many_s" "$find_s")
uploads_ratio=$(ratio "$many_s" "$one_s")
rss_limit_kb=$(((entries * 100 + 8 * 1024 * 1024) / 1024))
largest_kb=$((scan_kb > many_kb ? scan_kb : many_kb))
judge "$scan_ratio" 1.5
scan_mark=$mark
judge "$search_ratio" 2.0
search_mark=$mark
judge "$uploads_ratio" 1.5
uploads_mark=$mark
judge "$largest_kb" "$rss_limit_kb"
rss_mark=$mark

printf 'host: %s MB log; %s areas x %s files = %s entries; %s uploads; best of %s\n' \
  "$LOG_MB" "$AREAS" "$FILES_PER_AREA" "$entries" "$UPLOADS" "$RUNS"
printf 'log scan      %8.3f s   grep -c -F       %8.3f s   ratio %5s (<= 1.5) %s\n' \
  "$scan_s" "$grep_s" "$scan_ratio" "$scan_mark"
printf 'area search   %8.3f s   find             %8.3f s   ratio %5s (<= 2.0) %s\n' \
  "$many_s" "$find_s" "$search_ratio" "$search_mark"
printf '%3s uploads   %8.3f s   1 upload         %8.3f s   ratio %5s (<= 1.5) %s\n' \
  "$UPLOADS" "$many_s" "$one_s" "$uploads_ratio" "$uploads_mark"
printf 'peak RSS      log scan %s KB (grep %s KB), area search %s KB (1 upload %s KB); limit %s KB %s\n' \
  "$scan_kb" "$grep_kb" "$many_kb" "$one_kb" "$rss_limit_kb" "$rss_mark"

printf 'summary: log_mb=%s entries=%s uploads=%s scan_s=%s grep_s=%s search_s=%s find_s=%s one_s=%s scan_kb=%s search_kb=%s one_kb=%s\n' \
  "$LOG_MB" "$entries" "$UPLOADS" "$scan_s" "$grep_s" "$many_s" "$find_s" "$one_s" "$scan_kb" \
  "$many_kb" "$one_kb"

if [ "$STRICT" = 1 ] && [ "$missed" = 1 ]; then exit 1; fi
