#!/usr/bin/env bash
# How cost grows: runs bench/run.sh at three sizes of the log, of the areas and of the
# number of uploads, one dimension at a time, and prints a table for each.
#
#   bench/scaling.sh [BUILD_DIR]
#   LOG_SIZES="128 256 512" AREA_COUNTS="100 200 400" UPLOAD_COUNTS="1 10 50"
#   FILES_PER_AREA=2500 RUNS=3
set -euo pipefail
build=${1:-build}
here=$(dirname "$0")
LOG_SIZES=${LOG_SIZES:-128 256 512}
AREA_COUNTS=${AREA_COUNTS:-100 200 400}
UPLOAD_COUNTS=${UPLOAD_COUNTS:-1 10 50}
FILES_PER_AREA=${FILES_PER_AREA:-2500}
export RUNS=${RUNS:-3}

# The value of `key` in a summary line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

summary() {  # LOG_MB AREAS UPLOADS
  LOG_MB=$1 AREAS=$2 FILES_PER_AREA=$FILES_PER_AREA UPLOADS=$3 bash "$here/run.sh" "$build" |
    grep '^summary:'
}

echo "log size: MB | log scan s | grep s | ratio | peak RSS KB"
for size in $LOG_SIZES; do
  line=$(summary "$size" 1 1)
  scan=$(field "$line" scan_s) grep_s=$(field "$line" grep_s)
  printf '%s | %s | %s | %s | %s\n' "$size" "$scan" "$grep_s" \
    "$(awk -v a="$scan" -v b="$grep_s" 'BEGIN { printf "%.2f", a / b }')" "$(field "$line" scan_kb)"
done

echo "areas x $FILES_PER_AREA files | entries | 50-upload run s | find s | ratio | peak RSS KB"
for areas in $AREA_COUNTS; do
  line=$(summary 1 "$areas" 50)
  search=$(field "$line" search_s) find_s=$(field "$line" find_s)
  printf '%s | %s | %s | %s | %s | %s\n' "$areas" "$(field "$line" entries)" "$search" "$find_s" \
    "$(awk -v a="$search" -v b="$find_s" 'BEGIN { printf "%.2f", a / b }')" \
    "$(field "$line" search_kb)"
done

last_areas=${AREA_COUNTS##* }
echo "uploads ($last_areas areas) | run s | 1-upload run s | ratio"
for uploads in $UPLOAD_COUNTS; do
  line=$(summary 1 "$last_areas" "$uploads")
  search=$(field "$line" search_s) one=$(field "$line" one_s)
  printf '%s | %s | %s | %s\n' "$uploads" "$search" "$one" \
    "$(awk -v a="$search" -v b="$one" 'BEGIN { printf "%.2f", a / b }')"
done
