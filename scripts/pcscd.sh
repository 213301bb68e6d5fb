#!/usr/bin/env bash
# Starts or stops a PC/SC service for the tests that use a PC/SC reader:
#   scripts/pcscd.sh start   # returns once the service lists its readers
#   scripts/pcscd.sh stop    # stops the service this script started
# A service already answering is left alone: start then owns nothing and stop
# does nothing. PCSCD_STATE_DIR overrides where the pid file and log live.
set -euo pipefail

state_dir=${PCSCD_STATE_DIR:-${TMPDIR:-/tmp}/emv-console-pcscd}
pid_file=$state_dir/pcscd.pid
log_file=$state_dir/pcscd.log
ready_timeout_s=10

# True when the service answers and lists at least one reader.
service_ready() {
  timeout 3 pcsc_scan -r </dev/null >/dev/null 2>&1
}

start() {
  if service_ready; then
    echo "pcscd.sh: a PC/SC service is already running" >&2
    return 0
  fi
  mkdir -p "$state_dir"
  # Never --auto-exit: the service must outlive gaps between client programs.
  /usr/sbin/pcscd --foreground --apdu >"$log_file" 2>&1 &
  echo $! >"$pid_file"
  local waited=0
  until service_ready; do
    if ! kill -0 "$(cat "$pid_file")" 2>/dev/null; then
      echo "pcscd.sh: pcscd exited, see $log_file" >&2
      rm -f "$pid_file"
      return 1
    fi
    if (( waited >= ready_timeout_s * 10 )); then
      echo "pcscd.sh: pcscd lists no reader after ${ready_timeout_s}s, see $log_file" >&2
      stop
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

stop() {
  [[ -f $pid_file ]] || return 0
  local pid
  pid=$(cat "$pid_file")
  rm -f "$pid_file"
  kill "$pid" 2>/dev/null || return 0
  # Give it time to remove its socket, so a following start finds none.
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
