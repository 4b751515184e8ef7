#!/bin/sh
# Fails, naming each offending line, when a file of SRC includes a header from a floor
# above its own. The floors, lowest first:
#   platform <- data <- index <- dupes <- run, check, restore
#   platform <- archive <- index
#   platform <- terminal <- run, check
#   run and check share the top floor: the check calls the run's rules, never the reverse
#   sample: on data, for the programs, the tests and the benchmark only
# A test (*_test.cc) may also include the sample host, and the sample host's own test the
# programs that run on it.
set -eu
src=${1:-$(dirname "$0")/../src}

may_include() { # floor -> the floors its files may include
  case $1 in
  platform) echo "platform" ;;
  data) echo "platform data" ;;
  archive) echo "platform archive" ;;
  index) echo "platform data archive index" ;;
  dupes) echo "platform data archive index dupes" ;;
  terminal) echo "platform terminal" ;;
  run) echo "platform data archive index dupes terminal run" ;;
  check) echo "platform data archive index dupes terminal run check" ;;
  restore) echo "platform data archive index dupes restore" ;;
  sample) echo "platform data sample" ;;
  *) echo "" ;;
  esac
}

violations=$(
  for folder in "$src"/*/; do
    floor=$(basename "$folder")
    allowed=$(may_include "$floor")
    if [ -z "$allowed" ]; then
      echo "src/$floor is no known floor: give it its place in tools/check-floors.sh"
      continue
    fi
    for file in "$folder"*.h "$folder"*.cc; do
      [ -e "$file" ] || continue
      name=$(basename "$file")
      extra=
      case $floor/$name in
      sample/*_test.cc) extra="terminal dupes run check" ;;
      */*_test.cc) extra=sample ;;
      esac
      grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*/' "$file" |
        while IFS= read -r line; do
          included=$(printf '%s\n' "$line" | sed 's/^[^"]*"\([^"/]*\)\/.*/\1/')
          case " $allowed $extra " in
          *" $included "*) ;;
          *) echo "src/$floor/$name:${line%%:*}: $floor may not include $included/: ${line#*:}" ;;
          esac
        done
    done
  done
)
if [ -n "$violations" ]; then
  printf '%s\n' "$violations" | sed 's/^/check-floors: /' >&2
  exit 1
fi
