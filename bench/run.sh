#!/usr/bin/env bash
# make bench: makes a big host (the same bytes for the same seed and sizes) and times whole
# runs of the program, each beside the machine's floor and a common tool in the same run:
#   - the log scan against a bare read() loop over the log (read-floor) and grep -c -F;
#   - the area search over N uploads against a bare readdir loop over the area directories
#     (readdir-floor, one thread) and one find over the area tree;
#   - N uploads against 1 on the same host, and the peak resident size of each run.
# Every command runs once to warm the caches, then RUNS times; the best time counts. Then,
# where the machine lets the page cache be dropped, each runs RUNS times more from a cold
# cache (dropped before each run), the best counting again.
#
#   bench/run.sh [BUILD_DIR]
#   LOG_MB=512 AREAS=400 FILES_PER_AREA=2500 UPLOADS=50 SEED=1991 RUNS=3
#   CASE=same|lower (the area tree's names on disk) DEPTH=2 (components of an area's path)
#   COLD=1 (0 skips the cold runs) TIMEOUT=0 (seconds after which a run is stopped and
#   counted as that long; 0: none) BENCH_DIR=BUILD_DIR/bench-data KEEP=0 (1 keeps the data
#   for the next run) STRICT=0 (1: a missed target fails)
set -euo pipefail
export LC_ALL=C

build=$(cd "${1:-build}" && pwd)
program="$build/morvelix"
generator="$build/morvelix-bench-host"
read_floor="$build/read-floor"
readdir_floor="$build/readdir-floor"
LOG_MB=${LOG_MB:-512}
AREAS=${AREAS:-400}
FILES_PER_AREA=${FILES_PER_AREA:-2500}
UPLOADS=${UPLOADS:-50}
SEED=${SEED:-1991}
RUNS=${RUNS:-3}
CASE=${CASE:-same}
DEPTH=${DEPTH:-2}
COLD=${COLD:-1}
TIMEOUT=${TIMEOUT:-0}
KEEP=${KEEP:-0}
STRICT=${STRICT:-0}
data=${BENCH_DIR:-$build/bench-data}
mkdir -p "$data"
data=$(cd "$data" && pwd)

for tool in "$program" "$generator" "$read_floor" "$readdir_floor" /usr/bin/time; do
  [ -x "$tool" ] || { echo "bench: $tool is missing (Debian's package 'time' gives /usr/bin/time)" >&2; exit 2; }
done

# --- The host --------------------------------------------------------------------------

entries=$((AREAS * FILES_PER_AREA))
params="log_mb=$LOG_MB areas=$AREAS files=$FILES_PER_AREA uploads=$UPLOADS seed=$SEED case=$CASE depth=$DEPTH"
if [ "$(cat "$data/PARAMS" 2>/dev/null || true)" != "$params" ]; then
  rm -rf "${data:?}"/*
  free_inodes=$(df -Pi "$data" | awk 'NR == 2 { print $4 }')
  free_kb=$(df -Pk "$data" | awk 'NR == 2 { print $4 }')
  inodes=$((entries + AREAS * (DEPTH - 1) + entries / 10 + 10000))
  if [ "$free_inodes" != "-" ] && [ "$free_inodes" -lt "$inodes" ]; then
    echo "bench: $entries files need more inodes than the $free_inodes free under $data" >&2
    exit 2
  fi
  if [ "$free_kb" -lt $((LOG_MB * 1024 * 2 + AREAS * DEPTH * 8)) ]; then
    echo "bench: this host needs more room than the $free_kb KB free under $data" >&2
    exit 2
  fi
  echo "bench: making the host under $data ($params)"
  "$generator" "$data" --log-mb "$LOG_MB" --areas "$AREAS" --files "$FILES_PER_AREA" \
    --uploads "$UPLOADS" --seed "$SEED" --case "$CASE" --depth "$DEPTH"
  echo "$params" >"$data/PARAMS"
fi
drive="$data/drive"
hosts="$drive/HOSTS"
area_tree=FILES
[ "$CASE" = lower ] && area_tree=files
[ "$KEEP" = 1 ] || trap 'rm -rf "$data"' EXIT

# --- Timing ----------------------------------------------------------------------------

# Runs `$@` in directory $1 with the drive mapped, without a controlling terminal, input
# from $run_input, output to $run_output; sets $run_seconds and $run_rss_kb. A run stopped
# after TIMEOUT seconds is counted in $timed_out.
run_input=/dev/null
run_output=/dev/null
timed_out=0
limit=()
[ "$TIMEOUT" != 0 ] && limit=(timeout -s KILL "$TIMEOUT")
time_command() {
  local directory=$1
  shift
  local start end status=0
  start=$EPOCHREALTIME
  (cd "$directory" && MORVELIX_DRIVE_C="$drive" exec /usr/bin/time -f %M -o "$data/rss" \
    "$@" <"$run_input" >"$run_output" 2>/dev/null) || status=$?
  end=$EPOCHREALTIME
  if [ "$TIMEOUT" != 0 ] && ((status == 137)); then
    timed_out=$((timed_out + 1))
    echo 0 >"$data/rss"
  fi
  run_seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
  run_rss_kb=$(tail -n 1 "$data/rss" 2>/dev/null || echo 0)
}

# Whether the page cache can be dropped here; $cold_note says why not.
cold_note=
can_drop_caches() {
  if [ "$COLD" != 1 ]; then
    cold_note="not measured (COLD=$COLD)"
  elif ! { [ -w /proc/sys/vm/drop_caches ] && sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
    cold_note="skipped: this machine does not let the page cache be dropped"
  fi
  [ -z "$cold_note" ]
}
cold=0
if can_drop_caches; then cold=1; fi

# Times `$@` in directory $1 RUNS times, the previous run's stamp put back before each:
# warm (after one run to warm up), or with `cold` as the first argument, the page cache
# dropped before each. Sets $best (seconds) and $peak_kb (the largest resident size seen).
measure() {
  local mode=warm
  if [ "$1" = cold ]; then
    mode=cold
    shift
  fi
  local directory=$1
  shift
  best=
  peak_kb=0
  local run first=0
  [ "$mode" = warm ] && first=-1
  for ((run = first; run < RUNS; run++)); do
    if [ -f "$directory/KESTRAN.SAV" ]; then cp "$directory/KESTRAN.SAV" "$directory/KESTRAN.DAT"; fi
    if [ "$mode" = cold ]; then
      sync
      echo 3 >/proc/sys/vm/drop_caches
    fi
    time_command "$directory" "$@"
    if ((run < 0)); then continue; fi
    if [ -z "$best" ] || awk -v a="$run_seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$run_seconds
    fi
    if ((run_rss_kb > peak_kb)); then peak_kb=$run_rss_kb; fi
  done
}

# Whether $1 <= $2 (numbers).
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

missed=()
judge() {  # name value limit: sets $mark
  if at_most "$2" "$3"; then
    mark=ok
  else
    mark=MISSED
    missed+=("$1")
  fi
}

# The program detached from any terminal, so the closing texts stay off the caller's screen,
# and stopped after TIMEOUT seconds.
detached=()
command -v setsid >/dev/null && detached=(setsid -w)
detached+=("${limit[@]}")

# The log scan, the area search and the uploads, each beside its floor and its tool; with
# `cold` as $1, from a cold cache. Sets the variables named <what>_<mode>.
measure_all() {
  local mode=$1 how=()
  [ "$mode" = cold ] && how=(cold)
  measure "${how[@]}" "$hosts/LOGSCAN" "$read_floor" RA.LOG
  printf -v "read_$mode" %s "$best"
  # Output to a file: GNU grep stops at the first match when it writes to /dev/null.
  run_output="$data/grep.out"
  measure "${how[@]}" "$hosts/LOGSCAN" grep -c -F ' Upload ' RA.LOG
  printf -v "grep_$mode" %s "$best"
  run_output=/dev/null
  measure "${how[@]}" "$hosts/LOGSCAN" "${detached[@]}" "$program"
  printf -v "scan_$mode" %s "$best"
  printf -v "scan_kb_$mode" %s "$peak_kb"

  run_input="$data/area-directories"
  measure "${how[@]}" "$drive" "$readdir_floor"
  printf -v "readdir_$mode" %s "$best"
  run_input=/dev/null
  run_output="$data/find.out"
  measure "${how[@]}" "$drive" find "$area_tree"
  printf -v "find_$mode" %s "$best"
  run_output="$data/many.out"
  measure "${how[@]}" "$hosts/MANY" "${detached[@]}" "$program"
  printf -v "many_$mode" %s "$best"
  printf -v "many_kb_$mode" %s "$peak_kb"
  run_output=/dev/null
  measure "${how[@]}" "$hosts/ONE" "${detached[@]}" "$program"
  printf -v "one_$mode" %s "$best"
  printf -v "one_kb_$mode" %s "$peak_kb"

  # Every upload was looked for, and none was taken for a duplicate.
  local last_upload
  last_upload=$(printf 'NEW_%04d.ZIP' "$UPLOADS")
  if ((timed_out)); then
    echo "bench: $timed_out runs stopped after $TIMEOUT s: their times are that limit" >&2
  elif ! grep -q -a -F "$last_upload" "$data/many.out" || grep -q -a -F 'already existing' "$data/many.out"; then
    echo "bench: the run over $UPLOADS uploads did not show $last_upload alone" >&2
    exit 1
  fi
}

measure_all warm
if ((cold)); then measure_all cold; fi

# --- Report ----------------------------------------------------------------------------

uploads_limit=1.1
((UPLOADS > 50)) && uploads_limit=2.0
rss_limit_kb=$(((entries * 100 + 8 * 1024 * 1024) / 1024))

printf 'host: %s MB log; %s areas x %s files = %s entries; %s uploads; case %s; depth %s; best of %s\n' \
  "$LOG_MB" "$AREAS" "$FILES_PER_AREA" "$entries" "$UPLOADS" "$CASE" "$DEPTH" "$RUNS"
# One row: name, the program's time, the floor's name and time, the tool's name and time,
# the limit on the ratio to the floor (the ratio to the tool is shown, not judged).
row() {
  local floor_ratio tool_ratio
  floor_ratio=$(ratio "$2" "$4")
  tool_ratio=$(ratio "$2" "$6")
  judge "$1" "$floor_ratio" "$7"
  printf '%-19s %8.3f s | %-13s %8.3f s ratio %5s (<= %s) %-6s | %-10s %8.3f s ratio %5s\n' \
    "$1" "$2" "$3" "$4" "$floor_ratio" "$7" "$mark" "$5" "$6" "$tool_ratio"
}
row "log scan, warm" "$scan_warm" read-floor "$read_warm" "grep -c -F" "$grep_warm" 2.0
if ((cold)); then
  row "log scan, cold" "$scan_cold" read-floor "$read_cold" "grep -c -F" "$grep_cold" 1.2
fi
row "area search, warm" "$many_warm" readdir-floor "$readdir_warm" find "$find_warm" 1.0
if ((cold)); then
  row "area search, cold" "$many_cold" readdir-floor "$readdir_cold" find "$find_cold" 1.0
else
  echo "cold runs: $cold_note"
fi
uploads_ratio=$(ratio "$many_warm" "$one_warm")
judge "uploads" "$uploads_ratio" "$uploads_limit"
printf '%-19s %8.3f s | 1 upload      %8.3f s ratio %5s (<= %s) %s\n' \
  "$UPLOADS uploads, warm" "$many_warm" "$one_warm" "$uploads_ratio" "$uploads_limit" "$mark"
largest_kb=$((scan_kb_warm > many_kb_warm ? scan_kb_warm : many_kb_warm))
judge "peak RSS" "$largest_kb" "$rss_limit_kb"
printf 'peak RSS            log scan %s KB, area search %s KB (1 upload %s KB); limit %s KB %s\n' \
  "$scan_kb_warm" "$many_kb_warm" "$one_kb_warm" "$rss_limit_kb" "$mark"
if ((timed_out)); then
  echo "timed out: $timed_out runs stopped after $TIMEOUT s; their times are that limit, not the run's"
fi
if ((${#missed[@]})); then
  printf 'missed:'
  printf ' [%s]' "${missed[@]}"
  printf '\n'
fi

printf 'summary: timed_out=%s log_mb=%s areas=%s entries=%s uploads=%s case=%s depth=%s scan_s=%s read_s=%s grep_s=%s search_s=%s readdir_s=%s find_s=%s one_s=%s scan_kb=%s search_kb=%s one_kb=%s' \
  "$timed_out" "$LOG_MB" "$AREAS" "$entries" "$UPLOADS" "$CASE" "$DEPTH" "$scan_warm" "$read_warm" "$grep_warm" \
  "$many_warm" "$readdir_warm" "$find_warm" "$one_warm" "$scan_kb_warm" "$many_kb_warm" "$one_kb_warm"
if ((cold)); then
  printf ' cold_scan_s=%s cold_read_s=%s cold_search_s=%s cold_readdir_s=%s cold_one_s=%s' \
    "$scan_cold" "$read_cold" "$many_cold" "$readdir_cold" "$one_cold"
fi
printf '\n'

if [ "$STRICT" = 1 ] && ((${#missed[@]})); then exit 1; fi
