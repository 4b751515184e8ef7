#!/usr/bin/env bash
# The content benchmark: makes a host whose file areas hold real bytes (the same bytes for
# the same seed and sizes; one file in ten an archive packed by Debian's zip, arj or lha, one
# in ten an exact copy under another name, one in twenty a repack of an archive's members by
# another archiver; see bench/content_tree.c) and measures, each as a ratio in one run:
#   - the first build of the index (morvelix-index in the host MANY, the index removed
#     first) against parallel-read-floor over the same files, warm and (where the page cache
#     can be dropped) cold, and against jdupes -r and rdfind over the same tree;
#   - a door run over N uploads with the index fresh and MORVELIX_MATCH=base,content,archive
#     against the same run with base alone, against jdupes -r over the areas and the uploads,
#     and against the same rules over 1 upload;
#   - a refresh of the index after 1% of the files changed against the first build;
#   - the door's peak resident size (GNU time) against the base rule's, and the index's size
#     against the files and the archives' members.
# Every command runs once to warm the caches, then RUNS times; the best time counts.
#
#   bench/content.sh [BUILD_DIR]
#   AREAS=400 FILES=20000 MB=2048 UPLOADS=50 SEED=1991 RUNS=3 THREADS=min(nproc,8)
#   COLD=1 (0 skips the cold runs) BENCH_DIR=BUILD_DIR/bench-content KEEP=0 (1 keeps the
#   tree for the next run) STRICT=0 (1: a missed target fails)
set -euo pipefail
export LC_ALL=C

build=$(cd "${1:-build}" && pwd)
program="$build/morvelix"
host_generator="$build/morvelix-bench-host"
tree_generator="$build/content-tree"
read_floor="$build/parallel-read-floor"
index_build="$build/morvelix-index"
AREAS=${AREAS:-400}
FILES=${FILES:-20000}
MB=${MB:-2048}
UPLOADS=${UPLOADS:-50}
SEED=${SEED:-1991}
RUNS=${RUNS:-3}
cores=$(nproc 2>/dev/null || echo 2)
THREADS=${THREADS:-$((cores < 8 ? cores : 8))}
COLD=${COLD:-1}
KEEP=${KEEP:-0}
STRICT=${STRICT:-0}
data=${BENCH_DIR:-$build/bench-content}
mkdir -p "$data"
data=$(cd "$data" && pwd)

for tool in "$program" "$host_generator" "$tree_generator" "$read_floor" "$index_build" \
  /usr/bin/time; do
  [ -x "$tool" ] || { echo "bench: $tool is missing (Debian's package 'time' gives /usr/bin/time)" >&2; exit 2; }
done
for tool in zip arj lha jdupes rdfind; do
  command -v "$tool" >/dev/null || {
    echo "bench: $tool is missing: sudo apt-get install zip arj jlha-utils jdupes rdfind" >&2
    exit 2
  }
done

# --- The tree --------------------------------------------------------------------------

drive="$data/drive"
params="areas=$AREAS files=$FILES mb=$MB uploads=$UPLOADS seed=$SEED"
if [ "$(cat "$data/PARAMS" 2>/dev/null || true)" != "$params" ]; then
  rm -rf "${data:?}"/*
  free_kb=$(df -Pk "$data" | awk 'NR == 2 { print $4 }')
  if [ "$free_kb" -lt $((MB * 1024 * 3 + 65536)) ]; then
    echo "bench: this tree needs more room than the $free_kb KB free under $data" >&2
    exit 2
  fi
  echo "bench: making the tree under $data ($params)"
  "$host_generator" "$data" --log-mb 1 --areas "$AREAS" --files 1 --uploads "$UPLOADS" \
    --seed "$SEED" --skip-areas
  while read -r directory; do mkdir -p "$directory"; done <"$data/area-directories"
  "$tree_generator" "$data" "$FILES" "$MB" "$SEED" "$UPLOADS" "$drive/UPLOAD"
  # The members' times fixed, so that the archives are the same bytes for the same seed.
  find "$data/members" -type f -exec touch -d '1991-01-02 12:00:00' {} +
  pack() {  # format members archive
    local list
    list=$(cd "$2" && ls)
    case $1 in
      zip) (cd "$2" && zip -q -X "$3" $list) ;;
      arj) (cd "$2" && arj a -y -e "$3" $list) >/dev/null ;;
      lha) (cd "$2" && lha -aq "$3" $list) ;;
    esac
  }
  export -f pack
  grep '^pack ' "$data/plan" | cut -d' ' -f2- |
    xargs -P "$THREADS" -L 1 bash -c 'pack "$0" "$1" "$2"'
  grep '^copy ' "$data/plan" | while read -r _ from to; do cp "$from" "$to"; done
  echo "$params" >"$data/PARAMS"
fi
hosts="$drive/HOSTS"
area_tree="$drive/FILES"
find "$area_tree" -type f | sort >"$data/files"
tree_files=$(wc -l <"$data/files")
tree_mb=$(du -sm --apparent-size "$area_tree" | cut -f1)
members=0
while read -r _ _ directory _; do
  members=$((members + $(ls "$directory" | wc -l)))
done < <(grep "^pack .* $area_tree/" "$data/plan")
archives=$(grep -c "^pack .* $area_tree/" "$data/plan" || true)
[ "$KEEP" = 1 ] || trap 'rm -rf "$data"' EXIT
# The index's entries are trusted only for files last written a second before they were made.
sleep 1.1

# --- Timing ----------------------------------------------------------------------------

# Runs `$@` in directory $1 with the drive mapped, without a controlling terminal, input
# from $run_input, output to $run_output; sets $run_seconds and $run_rss_kb.
run_input=/dev/null
run_output=/dev/null
detached=()
command -v setsid >/dev/null && detached=(setsid -w)
time_command() {
  local directory=$1
  shift
  local start end
  start=$EPOCHREALTIME
  (cd "$directory" && MORVELIX_DRIVE_C="$drive" exec /usr/bin/time -f %M -o "$data/rss" \
    "$@" <"$run_input" >"$run_output" 2>"$data/stderr") || {
    echo "bench: $* failed in $directory:" >&2
    cat "$data/stderr" >&2
    exit 1
  }
  end=$EPOCHREALTIME
  run_seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
  run_rss_kb=$(tail -n 1 "$data/rss")
}

cold_note=
cold=0
if [ "$COLD" != 1 ]; then
  cold_note="not measured (COLD=$COLD)"
elif { [ -w /proc/sys/vm/drop_caches ] && sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
  cold=1
else
  cold_note="not measured: this machine does not let the page cache be dropped"
fi

# Times `$@` in directory $1 RUNS times, after one run to warm up (or with `cold` first, the
# page cache dropped before each), running $before first each time (untimed). Sets $best
# and $peak_kb.
before=:
measure() {
  local mode=warm
  if [ "$1" = cold ]; then
    mode=cold
    shift
  fi
  local directory=$1 run first=-1
  shift
  [ "$mode" = cold ] && first=0
  best=
  peak_kb=0
  for ((run = first; run < RUNS; run++)); do
    $before "$run"
    if [ "$mode" = cold ]; then
      sync
      echo 3 >/proc/sys/vm/drop_caches
    fi
    time_command "$directory" "$@"
    ((run < 0)) && continue
    if [ -z "$best" ] || awk -v a="$run_seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$run_seconds
    fi
    if ((run_rss_kb > peak_kb)); then peak_kb=$run_rss_kb; fi
  done
}

fresh_index() { rm -f "$index" "$index-wal" "$index-shm"; }
restore_stamps() { for h in MANY ONE; do cp "$hosts/$h/KESTRAN.SAV" "$hosts/$h/KESTRAN.DAT"; done; }

index="$data/MORVELIX.IDX"
export MORVELIX_INDEX="$index"
# The first build, its floor and the common tools.
builds() {
  local how=("$@")
  run_input="$data/files"
  before=:
  measure "${how[@]}" "$data" "$read_floor" "$THREADS"
  floor_s=$best
  before=fresh_index
  measure "${how[@]}" "$hosts/MANY" "$index_build"
  build_s=$best
  before=:
  run_output="$data/jdupes.out"
  measure "${how[@]}" "$data" jdupes -r -q "$area_tree"
  jdupes_s=$best
  measure "${how[@]}" "$data" rdfind -outputname "$data/rdfind.out" "$area_tree"
  rdfind_s=$best
  run_output=/dev/null
}
builds
read -r floor_warm build_warm jdupes_build_warm rdfind_warm <<<"$floor_s $build_s $jdupes_s $rdfind_s"
if ((cold)); then
  builds cold
  read -r floor_cold build_cold <<<"$floor_s $build_s"
fi

# The door runs, the index fresh (built again: the cold runs dropped it).
fresh_index
time_command "$hosts/MANY" "$index_build"
index_bytes=0
for part in "$index" "$index-wal"; do
  [ -f "$part" ] && index_bytes=$((index_bytes + $(stat -c %s "$part")))
done
sleep 1.1
before=restore_stamps
run_output="$data/door.out"
MORVELIX_MATCH=base,content,archive measure "$hosts/MANY" "${detached[@]}" "$program"
rules_s=$best rules_kb=$peak_kb
last_upload=$(printf 'NEW_%04d.ZIP' "$UPLOADS")
if ! grep -q -a -F "$last_upload" "$data/door.out" || grep -q -a -F 'already existing' "$data/door.out"; then
  echo "bench: the run over $UPLOADS uploads did not show $last_upload alone" >&2
  exit 1
fi
MORVELIX_MATCH=base measure "$hosts/MANY" "${detached[@]}" "$program"
base_s=$best base_kb=$peak_kb
MORVELIX_MATCH=base,content,archive measure "$hosts/ONE" "${detached[@]}" "$program"
one_s=$best
before=:
run_output="$data/jdupes.out"
measure "$data" jdupes -r -q "$area_tree" "$drive/UPLOAD"
jdupes_door_s=$best
run_output=/dev/null

# The refresh: 1% of the files (at least one) changed in place, other bytes at the start.
changes=$((tree_files / 100 > 0 ? tree_files / 100 : 1))
change_files() {
  awk -v n="$changes" -v total="$tree_files" 'NR % int(total / n) == 0' "$data/files" |
    while read -r file; do printf 'changed %s %s' "$1" "$RANDOM" | dd of="$file" conv=notrunc status=none; done
  sleep 1.1
}
before=change_files
measure "$hosts/MANY" "$index_build"
refresh_s=$best
before=:

# --- Report ----------------------------------------------------------------------------

missed=()
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
# name value limit: sets $mark.
judge() {
  if awk -v a="$2" -v b="$3" 'BEGIN { exit !(a <= b) }'; then mark=ok; else
    missed+=("$1")
    mark=MISSED
  fi
}
row() {  # name, the program's seconds, against what, its seconds, limit
  local value mark
  value=$(ratio "$2" "$4")
  if awk -v a="$value" -v b="$5" 'BEGIN { exit !(a <= b) }'; then mark=ok; else
    mark=MISSED
    missed+=("$1 / $3")
  fi
  printf '%-24s %9.3f s | %-26s %9.3f s | ratio %7s (<= %s) %s\n' "$1" "$2" "$3" "$4" \
    "$value" "$5" "$mark"
}

printf 'tree: %s areas, %s files, %s MB, %s archives (%s members), %s uploads; %s threads; best of %s; load %s\n' \
  "$AREAS" "$tree_files" "$tree_mb" "$archives" "$members" "$UPLOADS" "$THREADS" "$RUNS" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
row "first build, warm" "$build_warm" "parallel-read-floor" "$floor_warm" 1.2
if ((cold)); then
  row "first build, cold" "$build_cold" "parallel-read-floor, cold" "$floor_cold" 1.2
else
  echo "first build, cold: $cold_note"
fi
row "first build, warm" "$build_warm" "jdupes -r" "$jdupes_build_warm" 0.5
row "first build, warm" "$build_warm" "rdfind" "$rdfind_warm" 0.5
row "door, $UPLOADS uploads, rules" "$rules_s" "the same, base alone" "$base_s" 1.3
row "door, $UPLOADS uploads, rules" "$rules_s" "jdupes -r areas+uploads" "$jdupes_door_s" 0.05
row "door, $UPLOADS uploads, rules" "$rules_s" "the same, 1 upload" "$one_s" 1.1
row "refresh, 1% changed" "$refresh_s" "first build, warm" "$build_warm" 0.05
rss_limit_kb=$((base_kb + 16 * 1024))
judge "peak RSS" "$rules_kb" "$rss_limit_kb"
printf 'peak RSS                 rules %s KB | base alone %s KB | limit %s KB %s\n' \
  "$rules_kb" "$base_kb" "$rss_limit_kb" "$mark"
index_limit=$(((tree_files + members) * 200))
judge "index size" "$index_bytes" "$index_limit"
printf 'index size               %s B | %s files + %s members x 200 B = %s B %s\n' \
  "$index_bytes" "$tree_files" "$members" "$index_limit" "$mark"
if ((${#missed[@]})); then
  printf 'missed:'
  printf ' [%s]' "${missed[@]}"
  printf '\n'
fi
printf 'summary: files=%s mb=%s threads=%s build_s=%s floor_s=%s jdupes_s=%s rdfind_s=%s rules_s=%s base_s=%s one_s=%s jdupes_door_s=%s refresh_s=%s rules_kb=%s base_kb=%s index_bytes=%s' \
  "$tree_files" "$tree_mb" "$THREADS" "$build_warm" "$floor_warm" "$jdupes_build_warm" \
  "$rdfind_warm" "$rules_s" "$base_s" "$one_s" "$jdupes_door_s" "$refresh_s" "$rules_kb" \
  "$base_kb" "$index_bytes"
((cold)) && printf ' cold_build_s=%s cold_floor_s=%s' "$build_cold" "$floor_cold"
printf '\n'

if [ "$STRICT" = 1 ] && ((${#missed[@]})); then exit 1; fi
