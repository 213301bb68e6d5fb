# Sourced by the window tests: an X server of our own and the operator's
# hand on it. Needs WORK (a scratch directory), STEP_TIMEOUT and fail; sets
# XVFB_PID, which the caller's clean-up kills.

# A server of our own on the first free display number.
x_start() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 100); do [[ -s $WORK/display ]] && break; sleep 0.1; done
  [[ -s $WORK/display ]] || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
  export DISPLAY=:$(cat "$WORK/display")
  unset QT_QPA_PLATFORM  # the test runner's offscreen default
}

find_window() { timeout "$STEP_TIMEOUT" xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1; }

await_no_window() {
  local deadline=$((SECONDS + STEP_TIMEOUT))
  while xdotool search --onlyvisible --name "^$1\$" >/dev/null; do
    ((SECONDS < deadline)) || fail "$1 stays open"
    sleep 0.1
  done
}

# Clicks the centre of a control given in dialog units (x, y, width,
# height). Every dialog is 316 x 182 units; its pixel size gives the base
# units the font made (pixels per 4 horizontal and per 8 vertical units).
click() {
  local window=$1 x=$2 y=$3 cx=$4 cy=$5 WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=')"
  xdotool mousemove --window "$window" $(((x * 2 + cx) * WIDTH / 632)) $(((y * 2 + cy) * HEIGHT / 364)) click 1
}
