#!/usr/bin/env bash
# Builds the bench and starts the console in it, on the stand-in libraries and
# the virtual card: in a window when a display answers, otherwise headless
# with the demo script, which runs one whole transaction.
#   EMV_HEADLESS=1  headless even with a display
#   EMV_NO_BUILD=1  use the bench as it is, without building first
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}

# True when the display in DISPLAY or WAYLAND_DISPLAY answers. Bounded: a
# display that accepts and never answers must not hang us, and one that
# does not answer must not reach Qt, which aborts on it.
display_answers() {
  if [[ -n ${DISPLAY:-} ]]; then
    if ! command -v xdpyinfo >/dev/null; then
      return 0  # cannot tell (x11-utils missing): let the window try
    fi
    timeout 2 xdpyinfo >/dev/null 2>&1
  else
    [[ -S ${XDG_RUNTIME_DIR:-/nonexistent}/${WAYLAND_DISPLAY:-} ]]
  fi
}

if [[ -z ${EMV_NO_BUILD:-} ]]; then
  BUILD_DIR=$build_dir "$root/scripts/build.sh" >&2
fi
cd "$build_dir/bench"
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -z "${EMV_HEADLESS:-}" ]]; then
  if display_answers; then
    exec ./emv-console "$@"
  fi
  echo "run.sh: the display ${DISPLAY:-$WAYLAND_DISPLAY} does not answer; running the headless demo instead" >&2
fi
exec ./emv-console --headless --script demo.script "$@"
