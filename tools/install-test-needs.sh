#!/bin/sh
# What the build and the tests need on a Debian machine, in one list: `make` (and so
# `make demo`) runs this with --build for what the programs are built with, `make test`
# without an option for that and what the tests need, `.ci/run` with --ci (which adds what
# the format check and the fuzzers need).
# Each missing package is installed with apt-get when we are root and apt-get is there;
# otherwise the exact command to install them is named and the status is 1.
#
#   sh tools/install-test-needs.sh [--build | --ci]
set -eu

mode=tests
case ${1-} in
  --ci) mode=CI ;;
  --build) mode=build ;;
esac

# One line a package: the Debian package, then how to see it is there: `command NAME`
# (a program on PATH), `file PATH`, `python MODULE` (for the system's python3), behind
# `build` for what the programs themselves are built with, behind `ci` for what only CI
# needs. Add a new need here, nowhere else.
needs() {
  cat <<'EOF'
cmake              build command cmake
g++                build command g++
make               build command make
libgtest-dev       file /usr/include/gtest/gtest.h
pkg-config         build command pkg-config
libsqlite3-dev     build file /usr/include/sqlite3.h
libxxhash-dev      build file /usr/include/xxhash.h
strace             command strace
man-db             command man
groff-base         command groff
time               file /usr/bin/time
jq                 command jq
lintian            command lintian
dpkg-dev           command dpkg-shlibdeps
file               command file
python3-jsonschema python jsonschema
libarchive-dev     build file /usr/include/archive.h
zlib1g-dev         build file /usr/include/zlib.h
liblzma-dev        build file /usr/include/lzma.h
zip                command zip
arj                command arj
p7zip-full         command 7z
jlha-utils         command lha
jdupes             command jdupes
rdfind             command rdfind
clang              ci command clang++
clang-format       ci command clang-format
EOF
}

# Whether the need `kind arg` is met.
have() {
  case $1 in
    command) command -v "$2" >/dev/null 2>&1 ;;
    file) [ -e "$2" ] ;;
    # The system's python3 carries Debian's python3-* modules; the build runs the tests
    # with a python3 that has them.
    python) /usr/bin/python3 -c "import $2" >/dev/null 2>&1 ;;
    *) return 1 ;;
  esac
}

missing=
while read -r package kind arg rest; do
  case $kind in
    build)
      kind=$arg arg=$rest
      ;;
    ci)
      [ $mode = CI ] || continue
      kind=$arg arg=$rest
      ;;
    *)
      [ $mode != build ] || continue
      ;;
  esac
  have "$kind" "$arg" || missing="$missing $package"
done <<EOF
$(needs)
EOF

# libFuzzer's runtime comes in its own package on Debian, of clang's own major version.
fuzzer_links() {
  probe=$(mktemp -d)
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
    >"$probe/probe.cc"
  linked=0
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cc" -o "$probe/probe" \
    >/dev/null 2>&1 || linked=1
  rm -rf "$probe"
  return $linked
}

install() {
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
    echo "install-test-needs: this machine lacks packages that the $mode needs; install them with:" >&2
    echo "  sudo apt-get install -y $*" >&2
    echo "and run it again (INSTALL_NEEDS=no skips this step of make)." >&2
    exit 1
  fi
  echo "install-test-needs: installing $*" >&2
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}

if [ -n "$missing" ]; then
  # shellcheck disable=SC2086
  install $missing
fi
if [ $mode = CI ] && ! fuzzer_links; then
  install "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
fi
