#!/bin/sh
# Installs a build into a scratch root, as `make install DESTDIR=...` does, and checks that
# the programs and their manual pages are where they belong, that each page renders without
# a warning and carries the version the programs print, and that the installed check names
# a missing host file and fails.
# Usage: install_test.sh BUILD_DIR
set -eu
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

fail() {
  echo "install test: $*" >&2
  exit 1
}

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

version=$("$root/usr/bin/morvelix" --version) || fail "morvelix --version fails"
version=${version#morvelix }
[ -n "$version" ] || fail "morvelix --version prints no version"
# Every program, each with its manual page, compressed as Debian has them.
for program in morvelix morvelix-check morvelix-restore morvelix-index morvelix-sample-host; do
  [ -x "$root/usr/bin/$program" ] || fail "$program is not in /usr/bin"
  page="$program.1.gz"
  file="$root/usr/share/man/man1/$page"
  [ -f "$file" ] || fail "$page is not in /usr/share/man/man1"
  # The title line, after the preprocessor line of a page with a table.
  gzip -dc "$file" | grep -m 1 '^\.TH ' | grep -qF "\"MORVELIX $version\"" ||
    fail "$page is not of version $version"
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
  MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "EXIT STATUS" || fail "$page renders empty"
done
[ "$(ls "$root/usr/share/man/man1")" = "$(printf '%s\n' morvelix-check.1.gz \
  morvelix-index.1.gz morvelix-restore.1.gz morvelix-sample-host.1.gz morvelix.1.gz)" ] || fail "other pages in man1: $(ls "$root/usr/share/man/man1")"

# The check's page names the schema where the install put it, whatever the prefix.
for prefix in /usr /opt/morvelix; do
  [ $prefix = /usr ] || DESTDIR="$root" cmake --install "$build" --prefix $prefix >/dev/null
  schema=$prefix/share/doc/morvelix/docs/morvelix-check.schema.json
  [ -f "$root$schema" ] || fail "the schema is not at $schema"
  MANWIDTH=200 man -l "$root$prefix/share/man/man1/morvelix-check.1.gz" 2>/dev/null |
    grep -qF "$schema" || fail "morvelix-check(1) does not name $schema"
done

mkdir "$root/empty-host"
status=0
(cd "$root/empty-host" && "$root/usr/bin/morvelix-check" >/dev/null 2>"$root/errors") || status=$?
[ "$status" -eq 1 ] || fail "morvelix-check in an empty directory exits with $status"
grep -q "EXITINFO.BBS is missing" "$root/errors" || fail "no word of the missing EXITINFO.BBS"
echo "install test: passed"
