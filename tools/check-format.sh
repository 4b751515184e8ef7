#!/bin/sh
# Fails, naming each file, when a C or C++ source of the tree differs from what
# clang-format makes of it with the project's .clang-format; `make format` mends them.
set -eu
cd "$(dirname "$0")/.."
bad=$(git ls-files '*.c' '*.cc' '*.h' | while read -r file; do
  clang-format --style=file "$file" | cmp -s - "$file" || echo "$file"
done)
if [ -n "$bad" ]; then
  echo "not formatted as .clang-format says (make format mends them):" >&2
  echo "$bad" >&2
  exit 1
fi
