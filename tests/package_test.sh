#!/bin/sh
# Builds the Debian package as `make package` does, from a Release build of its own, and
# checks it: lintian finds no error and no warning, and the package holds the four
# programs at the project's version.
# Usage: package_test.sh SOURCE_DIR SCRATCH_DIR CXX_COMPILER
set -eu
source=$1
build=$2
compiler=$3

fail() {
  echo "package test: $*" >&2
  exit 1
}

command -v lintian >/dev/null 2>&1 || fail "lintian is not installed (apt-get install lintian)"
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVELIX_TESTS=OFF \
  -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
set -- "$build"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no package"
package=$1

# lintian says so when it runs as root; that line is not a finding.
lintian --fail-on error,warning "$package" 2>/dev/null || fail "lintian: $(lintian "$package" 2>/dev/null)"

version=$("$build/morvelix" --version)
[ "$(dpkg-deb -f "$package" Version)" = "${version#morvelix }" ] ||
  fail "the package's version is not the programs' ${version#morvelix }"
for program in morvelix morvelix-check morvelix-restore morvelix-index morvelix-sample-host; do
  dpkg-deb -c "$package" | grep -q "\./usr/bin/$program\$" || fail "$program is not in the package"
  dpkg-deb -c "$package" | grep -q "\./usr/share/man/man1/$program\.1\.gz\$" ||
    fail "the manual page of $program is not in the package"
done
echo "package test: passed"
