#!/bin/sh
# Runs the program in a fresh sample host directory under the build directory.
set -eu
build=${1:-build}
host="$build/demo-host"
rm -rf "$host"
mkdir -p "$host"
cd "$host"
../morvelix
