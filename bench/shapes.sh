#!/usr/bin/env bash
# Every host shape the benchmark knows, one after the other through bench/run.sh (each
# report printed as it comes), then one table of the ratios: against the floors, N uploads
# against 1, and each lower-case tree against the same host with matching case.
#
#   bench/shapes.sh [BUILD_DIR]
#   SHAPES="base lower wide deep ..." (a subset, in that order) RUNS=3 COLD=1 TIMEOUT=0
set -euo pipefail
build=${1:-build}
here=$(dirname "$0")
export RUNS=${RUNS:-3} COLD=${COLD:-1} TIMEOUT=${TIMEOUT:-0}

# name: the sizes of run.sh; the log is small wherever it is not the point.
declare -A shape=(
  [base]="LOG_MB=512 AREAS=400 FILES_PER_AREA=2500 UPLOADS=50 CASE=same"
  [lower]="LOG_MB=1 AREAS=400 FILES_PER_AREA=2500 UPLOADS=50 CASE=lower"
  [uploads1000]="LOG_MB=1 AREAS=400 FILES_PER_AREA=2500 UPLOADS=1000 CASE=same"
  [wide]="LOG_MB=1 AREAS=4000 FILES_PER_AREA=250 UPLOADS=50 CASE=same"
  [small]="LOG_MB=1 AREAS=400 FILES_PER_AREA=250 UPLOADS=50 CASE=same"
  [small-lower]="LOG_MB=1 AREAS=400 FILES_PER_AREA=250 UPLOADS=50 CASE=lower"
  [deep]="LOG_MB=1 AREAS=400 FILES_PER_AREA=250 UPLOADS=50 CASE=same DEPTH=21"
  [areas20k]="LOG_MB=1 AREAS=20000 FILES_PER_AREA=5 UPLOADS=50 CASE=same"
  [areas20k-lower]="LOG_MB=1 AREAS=20000 FILES_PER_AREA=5 UPLOADS=50 CASE=lower"
  [areas200k]="LOG_MB=1 AREAS=200000 FILES_PER_AREA=5 UPLOADS=50 CASE=same"
  [areas200k-lower]="LOG_MB=1 AREAS=200000 FILES_PER_AREA=5 UPLOADS=50 CASE=lower"
)
order="base lower uploads1000 wide small small-lower deep areas20k areas20k-lower areas200k areas200k-lower"
# Each lower-case shape and the same host with matching case.
declare -A matching=([lower]=base [small-lower]=small [areas20k-lower]=areas20k
  [areas200k-lower]=areas200k)
SHAPES=${SHAPES:-$order}

field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b <= 0) print "-"; else printf "%.2f", a / b }'; }
# A ratio and its mark against a limit.
judged() {
  local value
  value=$(ratio "$1" "$2")
  if [ "$value" = - ]; then
    echo "-"
  elif awk -v a="$value" -v b="$3" 'BEGIN { exit !(a <= b) }'; then
    echo "$value ok"
  else
    echo "$value MISSED"
  fi
}

declare -A summary
for name in $SHAPES; do
  [ -n "${shape[$name]:-}" ] || { echo "shapes: no shape $name" >&2; exit 2; }
  echo "=== $name: ${shape[$name]}"
  output=$(env ${shape[$name]} bash "$here/run.sh" "$build") || true
  echo "$output"
  summary[$name]=$(grep '^summary:' <<<"$output" || true)
done

echo
echo "shape | entries | search s | /readdir-floor (<= 1) | cold /floor (<= 1) | N vs 1 | lower /same case (<= 1.2) | timed out"
for name in $SHAPES; do
  line=${summary[$name]}
  uploads=$(field "$line" uploads)
  limit=1.1
  [ -n "$uploads" ] && ((uploads > 50)) && limit=2.0
  against=-
  if [ -n "${matching[$name]:-}" ] && [ -n "${summary[${matching[$name]}]:-}" ]; then
    against="$(judged "$(field "$line" search_s)" "$(field "${summary[${matching[$name]}]}" search_s)" 1.2) (${matching[$name]})"
  fi
  printf '%s | %s | %s | %s | %s | %s | %s | %s\n' "$name" "$(field "$line" entries)" \
    "$(field "$line" search_s)" "$(judged "$(field "$line" search_s)" "$(field "$line" readdir_s)" 1.0)" \
    "$(judged "$(field "$line" cold_search_s)" "$(field "$line" cold_readdir_s)" 1.0)" \
    "$(judged "$(field "$line" search_s)" "$(field "$line" one_s)" "$limit") ($uploads)" \
    "$against" "$(field "$line" timed_out)"
done

for name in $SHAPES; do
  line=${summary[$name]}
  [ "$(field "$line" log_mb)" = 1 ] && continue
  printf 'log scan (%s, %s MB): warm %s s, /read-floor %s (<= 2), cold /read-floor %s (<= 1.2)\n' \
    "$name" "$(field "$line" log_mb)" "$(field "$line" scan_s)" \
    "$(judged "$(field "$line" scan_s)" "$(field "$line" read_s)" 2.0)" \
    "$(judged "$(field "$line" cold_scan_s)" "$(field "$line" cold_read_s)" 1.2)"
done
