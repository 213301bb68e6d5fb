#!/usr/bin/env bash
# Starts or stops a PC/SC service for the tests that use a PC/SC reader:
#   scripts/pcscd.sh start          # returns once the service lists its readers
#   scripts/pcscd.sh stop           # stops the service this script started
#   scripts/pcscd.sh restart        # stop, then start
# and, for the tests of a service that fails, on the service it started only:
#   scripts/pcscd.sh pid            # prints its pid; exit 1 when it started none
#   scripts/pcscd.sh pause SECONDS  # hangs it (SIGSTOP) for at most SECONDS
#   scripts/pcscd.sh resume         # ends a pause at once
#   scripts/pcscd.sh crash          # kills it without warning (SIGKILL)
# A service already answering is left alone: start then owns nothing and the
# other commands do nothing (pid and pause fail). PCSCD_STATE_DIR overrides
# where the pid file and log live.
set -euo pipefail

state_dir=${PCSCD_STATE_DIR:-${TMPDIR:-/tmp}/emv-console-pcscd}
pid_file=$state_dir/pcscd.pid
waker_file=$state_dir/waker.pid
log_file=$state_dir/pcscd.log
ready_timeout_s=10

# True when the service answers and lists at least one reader.
service_ready() {
  timeout 3 pcsc_scan -r </dev/null >/dev/null 2>&1
}

# The pid of the service this script started, while it lives.
owned_pid() {
  [[ -f $pid_file ]] || return 1
  local pid
  pid=$(cat "$pid_file")
  kill -0 "$pid" 2>/dev/null || return 1
  echo "$pid"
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
  # A paused service takes no signal but this one until it runs again.
  resume_pid "$pid"
  kill "$pid" 2>/dev/null || return 0
  # Give it time to remove its socket, so a following start finds none.
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

resume_pid() {
  if [[ -f $waker_file ]]; then
    kill "$(cat "$waker_file")" 2>/dev/null || true
    rm -f "$waker_file"
  fi
  kill -CONT "$1" 2>/dev/null || true
}

pause() {
  local seconds=${1:-}
  [[ $seconds =~ ^[0-9]+$ ]] && ((seconds > 0 && seconds <= 60)) || { echo "pcscd.sh: pause needs 1 to 60 seconds" >&2; return 2; }
  local pid
  pid=$(owned_pid) || { echo "pcscd.sh: no service of this script's to pause" >&2; return 1; }
  resume_pid "$pid"
  kill -STOP "$pid"
  # Woken however the caller ends: other programs share the service.
  setsid bash -c "sleep $seconds; kill -CONT $pid" </dev/null >/dev/null 2>&1 &
  echo $! >"$waker_file"
}

resume() {
  local pid
  pid=$(owned_pid) || return 0
  resume_pid "$pid"
}

# Killed as by a crash: its socket and pid files stay behind for the next start.
crash() {
  local pid
  pid=$(owned_pid) || { echo "pcscd.sh: no service of this script's to crash" >&2; return 1; }
  resume_pid "$pid"
  kill -KILL "$pid"
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$pid_file"
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  restart) stop; start ;;
  pid) owned_pid ;;
  pause) pause "${2:-}" ;;
  resume) resume ;;
  crash) crash ;;
  *) echo "usage: $0 start|stop|restart|pid|pause SECONDS|resume|crash" >&2; exit 2 ;;
esac
