#!/usr/bin/env bash
# Builds and runs every test. Extra arguments go to ctest (e.g. -R binding_).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
BUILD_DIR=$build_dir "$root/scripts/build.sh" ${CMAKE_ARGS:-}
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 300 "$@"
