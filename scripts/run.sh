#!/usr/bin/env bash
# Builds the bench and starts the console in it, on the stand-in libraries and
# the virtual card: in a window when a display is available, otherwise
# headless with the demo script, which runs one whole transaction.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
BUILD_DIR=$build_dir "$root/scripts/build.sh" >&2
cd "$build_dir/bench"
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -z "${EMV_HEADLESS:-}" ]]; then
  exec ./emv-console "$@"
fi
exec ./emv-console --headless --script demo.script "$@"
