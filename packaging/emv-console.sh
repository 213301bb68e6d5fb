#!/bin/sh
# Starts the console in the current directory, which is its bench: the
# console reads reader.txt and test_ttype14.cfg from there. A directory
# without them first gets the default bench files (existing files are kept).
#   emv-console [--home-bench] [console options]
#   --home-bench   use ~/emv-console as the bench directory (desktop start)
set -e

self=$(readlink -f "$0")
prefix=$(dirname "$(dirname "$self")")
console="$prefix/lib/emv-console/emv-console"
defaults="$prefix/share/emv-console/bench"

if [ "${1:-}" = "--home-bench" ]; then
  shift
  mkdir -p "$HOME/emv-console"
  cd "$HOME/emv-console"
fi

if [ ! -e reader.txt ] || [ ! -e test_ttype14.cfg ]; then
  echo "emv-console: setting up a bench in $(pwd) from $defaults" >&2
  # -n: what the operator has changed stays.
  cp -Rn "$defaults"/. .
fi

exec "$console" "$@"
