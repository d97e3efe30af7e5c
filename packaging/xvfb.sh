# shellcheck shell=bash
# A private X server for a script's windows; sourced, not run. The build's
# training run and the tests share it; nothing here is installed.

# start_xvfb DIR [SCREEN [cookie]]: Xvfb on a free display number (the
# server picks it and writes it to DIR/display, so that servers started at
# once never collide), its output in DIR/xvfb.log; sets xvfb_pid and
# xvfb_display (":N"). Never on TCP. With "cookie", the server admits only
# clients that bring a fresh cookie, kept in DIR/Xauthority, which
# xvfb_authority names for the caller's XAUTHORITY; without it, any local
# client. Returns 1, the server ended, when it names no display within 10 s.
# shellcheck disable=SC2034 # the caller reads xvfb_pid, xvfb_display and xvfb_authority
start_xvfb() {
  local dir=$1 screen=${2:-1024x768x24} tries=0 access=() cookie=
  xvfb_authority=
  if [ "${3:-}" = cookie ]; then
    cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
    xvfb_authority=$dir/Xauthority
    # The server reads every cookie of its -auth file, whatever display an
    # entry names; the clients' entry for the display it picks comes later.
    (umask 077 && xauth -q -f "$xvfb_authority" add :0 . "$cookie" 2>/dev/null) || return 1
    access=(-auth "$xvfb_authority")
  fi
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset "${access[@]}" 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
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
  [ -z "$cookie" ] || xauth -q -f "$xvfb_authority" add "$xvfb_display" . "$cookie" || return 1
}
