# shellcheck shell=bash
# A private X server for a script's windows; sourced, not run. The build's
# training run and the tests share it; nothing here is installed.

# start_xvfb DIR [SCREEN]: Xvfb on a free display number (the server picks
# it and writes it to DIR/display, so that servers started at once never
# collide), its output in DIR/xvfb.log; sets xvfb_pid and xvfb_display
# (":N"). Returns 1, the server ended, when it names no display within 10 s.
# shellcheck disable=SC2034 # the caller reads xvfb_pid and xvfb_display
start_xvfb() {
  local dir=$1 screen=${2:-1024x768x24} tries=0
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  until [ -s "$dir/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then
      kill "$xvfb_pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
  xvfb_display=":$(head -n 1 "$dir/display")"
}
