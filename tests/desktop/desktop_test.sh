#!/usr/bin/env bash
# The desktop application as a user meets it, under Xvfb: launched through
# the desktop entry's Exec line, it maps a window titled "Velmora" that
# belongs to the launcher's own process and carries the entry's
# StartupWMClass, completes the startup notification, and ends with status 0
# and a complete app.log when the window manager asks it to close. Where the
# window is shown, the jar's splash screen is up before main runs, drawn by
# the launcher's own process, and gone once the window maps.
#
#   desktop_test.sh image WORK OUT  the installed image, with the .deb's entry
#   desktop_test.sh deb WORK OUT    the .deb's contents, extracted
#   desktop_test.sh jdks WORK OUT   the image's launcher and jar on every JDK
#                                   under /usr/lib/jvm with the X11 toolkit
#   desktop_test.sh system-deb WORK OUT  the .deb of a build without a
#                                   bundled runtime, extracted, its jre link
#                                   pointed at each of those JDKs in turn
#
# WORK is the packaging tests' work directory (their build fixture); OUT
# keeps the screenshots and each case's logs. X11_PROBE names the built
# x11_probe.
set -euo pipefail

target=$1
work=$2
out=$3/$target
build=$work/build
image=$work/image
entry_class=com-nimbra-orbek-corvane-MainKt

# shellcheck source=tests/support/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/common.sh"
trap stop_started EXIT

rm -rf "$out"
mkdir -p "$out"
debs=("$build"/velmora_*.deb)
[ -f "${debs[0]}" ] || fail "no .deb in $build"
root=$out/deb-root
dpkg-deb -x "${debs[0]}" "$root"
desktop=$root/usr/share/applications/velmora.desktop
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$exec_line" ] || fail "the desktop entry has no Exec line"
[ "$wm_class" = "$entry_class" ] || fail "StartupWMClass=$wm_class, the JDK names the window $entry_class"
read -r -a exec_words <<<"$exec_line"
# A field code (%f, %U, ...) would be replaced by the desktop; the entry has
# none to give, so one here is a fault.
[[ "$exec_line" != *%* ]] || fail "the Exec line takes field codes: $exec_line"

# launch DIR LAUNCHER_DIR ARGUMENTS...: the Exec line's command, found on a
# PATH that holds only LAUNCHER_DIR, started in the background with a
# cleared environment; sets launcher_pid. For the .deb, the extracted /opt is
# mounted over /opt in a private mount namespace, since its command links to
# the absolute /opt/velmora/starter. Every step execs, so the pid is the
# launcher's.
launch() {
  local dir=$1 bin=$2
  shift 2
  mkdir -p "$dir/home/.local/velmora" "$dir/cwd"
  local environment=("HOME=$dir/home" "PATH=$bin" "DISPLAY=$DISPLAY" "DESKTOP_STARTUP_ID=$startup_id"
    "${machine_options[@]}")
  if [ "$target" != image ] && [ "$target" != jdks ]; then
    local namespace=(unshare --mount --propagation private)
    [ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount --propagation private)
    (cd "$dir/cwd" && exec "${namespace[@]}" -- /bin/sh -c 'mount --bind "$1/opt" /opt && shift && exec "$@"' \
      sh "$root" env -i "${environment[@]}" "${exec_words[@]}" "$@") >"$dir/stdout" 2>"$dir/stderr" &
  else
    (cd "$dir/cwd" && exec env -i "${environment[@]}" "${exec_words[@]}" "$@") >"$dir/stdout" 2>"$dir/stderr" &
  fi
  launcher_pid=$!
  started+=("$launcher_pid")
}

# wait_exit PID SECONDS: sets exit_status to the launcher's exit status, or
# fails if it is still running after SECONDS.
wait_exit() {
  local pid=$1 tries=0
  while [ -n "$(ps -o stat= -p "$pid" 2>/dev/null | grep -v '^Z')" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt $(($2 * 10)) ] || fail "the launcher is still running $2 s after the close request"
    sleep 0.1
  done
  exit_status=0
  wait "$pid" || exit_status=$?
}

# The table of cases: name, the launcher's arguments ("-" for none), whether
# a system tray runs, how the window must be (normal: mapped in the normal
# state; iconic: asks to start iconified; unmapped: never mapped), and the
# line app.log then shows.
cases=(
  "window|-|no|normal|Velmora demo: window shown"
  "hidden_without_tray|--hide-window|no|iconic|Velmora demo: window hidden, started iconified (the desktop has no system tray)"
  "hidden_with_tray|--hide-window|yes|unmapped|Velmora demo: window hidden, shown in the system tray"
)

# run_case NAME LAUNCHER_DIR ARGUMENTS TRAY SHOWN LOG_LINE
run_case() {
  local name=$1 bin=$2 arguments=$3 tray=$4 shown=$5 log_line=$6
  local dir=$out/$name
  echo "== $target: $name"
  mkdir -p "$dir"
  start_display "$dir"
  export DISPLAY=$xvfb_display
  if [ "$tray" = yes ]; then
    trayer --edge top --align right --widthtype pixel --width 120 --height 24 >"$dir/trayer.log" 2>&1 &
    started+=($!)
    # The tray is there once it owns the tray selection's manager window.
    timeout 10 xdotool search --sync --class '^trayer$' >/dev/null 2>&1 || fail "trayer did not start"
  fi

  startup_id="velmora-test-$name-$$"
  "$X11_PROBE" startup-watch 30 >"$dir/startup" 2>"$dir/startup.err" &
  local watcher=$!
  started+=("$watcher")
  timeout 10 sh -c 'until grep -q "^ready$" "$1"; do sleep 0.1; done' sh "$dir/startup" ||
    fail "x11_probe startup-watch did not start: $(cat "$dir/startup.err")"

  local launch_arguments=()
  [ "$arguments" = - ] || launch_arguments=($arguments)
  # Where the window is shown, the machine waits in its creation, before
  # main can run, until the pause file it makes is removed; the machine
  # says so on standard error.
  local pause_file=$dir/machine.paused expected_err="Velmora demo: this line went to standard error"
  machine_options=()
  if [ "$shown" = normal ]; then
    machine_options=("JAVA_TOOL_OPTIONS=-XX:+UnlockDiagnosticVMOptions -XX:+PauseAtStartup -XX:PauseAtStartupFile=$pause_file")
    expected_err=$(printf 'Picked up %s\n%s' "${machine_options[0]/=/: }" "$expected_err")
  fi
  launch "$dir" "$bin" "${launch_arguments[@]}"
  local data=$dir/home/.local/velmora

  # The splash: mapped while the machine is still being made, so before
  # main, by the launcher itself (the one process, the splash library in
  # it) on this test's own X server.
  local splash=
  if [ "$shown" = normal ]; then
    timeout 20 sh -c 'until [ -e "$1" ]; do sleep 0.05; done' sh "$pause_file" ||
      fail "$name: the machine was not created within 20 s: $(cat "$data/app_err.log" "$dir/stderr" 2>/dev/null)"
    splash=$(timeout 10 xdotool search --sync --onlyvisible --name '^Java$' 2>/dev/null | head -n 1 || true)
    [ -n "$splash" ] || fail "$name: no splash window is mapped before main"
    ! grep -q . "$data/app.log" 2>/dev/null || fail "$name: main ran before the splash: $(cat "$data/app.log")"
    grep -q '/libsplashscreen\.so$' "/proc/$launcher_pid/maps" ||
      fail "$name: the launcher's process has no splash library"
    [ -z "$(pgrep -P "$launcher_pid" || true)" ] || fail "$name: the launcher has child processes"
    rm "$pause_file"
  fi

  # The window is created in every case; only how it is shown differs.
  local window
  window=$(find_window 20 --name '^Velmora$')
  [ -n "$window" ] || {
    cat "$data/app.log" "$data/app_err.log" "$dir/stderr" >&2 2>/dev/null || true
    fail "$name: no window titled Velmora within 20 s"
  }
  # The toolkit closes the splash as the first window maps; the splash's
  # own thread takes its window down a moment later.
  if [ -n "$splash" ]; then
    local tries=0
    while xdotool search --onlyvisible --name '^Java$' >/dev/null 2>&1; do
      tries=$((tries + 1))
      [ "$tries" -lt 50 ] || fail "$name: the splash is still up 5 s after the window mapped"
      sleep 0.1
    done
  fi

  # In-process: the window belongs to the launcher's own process.
  local window_pid
  window_pid=$(xprop -id "$window" _NET_WM_PID | awk '{ print $NF }')
  [ "$window_pid" = "$launcher_pid" ] || fail "$name: _NET_WM_PID is $window_pid, the launcher is $launcher_pid"
  local class
  class=$(xprop -id "$window" WM_CLASS)
  [ "$class" = "WM_CLASS(STRING) = \"$wm_class\", \"$wm_class\"" ] ||
    fail "$name: $class, the desktop entry's StartupWMClass is $wm_class"

  # The application says how it showed itself once it has done so.
  timeout 10 sh -c 'until grep -qxF "$2" "$1" 2>/dev/null; do sleep 0.1; done' sh "$data/app.log" "$log_line" ||
    fail "$name: app.log does not say \"$log_line\": $(cat "$data/app.log")"
  local map_state hints
  map_state=$(xwininfo -id "$window" | sed -n 's/.*Map State: //p')
  hints=$(xprop -id "$window" WM_HINTS)
  case "$shown" in
  normal)
    [ "$map_state" = IsViewable ] || fail "$name: the window is $map_state"
    grep -q 'Initial state is Normal State' <<<"$hints" || fail "$name: $hints"
    # The screenshot of the screen, and in it the window's own rectangle,
    # painted: an unpainted window is one colour; the painted one has at
    # least its background, its text and its fields. Painting follows the
    # mapping, so it may take a moment.
    local geometry colours=0 tries=0
    geometry=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
      /Width:/ { w = $NF } /Height:/ { h = $NF } END { printf "%dx%d+%d+%d", w, h, x, y }')
    while [ "$colours" -lt 3 ] && [ "$tries" -lt 50 ]; do
      tries=$((tries + 1))
      [ "$tries" -eq 1 ] || sleep 0.2
      import -window root "$out/$name.png"
      colours=$(convert "$out/$name.png" -crop "$geometry" +repage -format '%k' info:)
    done
    [ "$colours" -ge 3 ] || fail "$name: the window in the screenshot $out/$name.png ($geometry) is blank"
    ;;
  iconic)
    # Xvfb has no window manager to iconify it, so the window is mapped
    # anyway; what the application controls is that it asks to start
    # iconified, which every window manager honours.
    grep -q 'Initial state is Iconic State' <<<"$hints" || fail "$name: the window does not ask to start iconified: $hints"
    ;;
  unmapped)
    [ "$map_state" = IsUnMapped ] || fail "$name: the window is $map_state"
    if xdotool search --onlyvisible --name '^Velmora$' >/dev/null 2>&1; then fail "$name: a Velmora window is shown"; fi
    ;;
  esac

  # A mapped window completes the startup notification the desktop began
  # for the launch (the entry's StartupNotify=true).
  if [ "$shown" != unmapped ]; then
    wait "$watcher" || fail "$name: no startup notification: $(cat "$dir/startup.err")"
    # The value may be quoted, as the JDK does.
    [ "$(sed -n 2p "$dir/startup" | tr -d '"')" = "remove: ID=$startup_id" ] ||
      fail "$name: the startup notification says: $(sed -n 2p "$dir/startup")"
  fi

  if [ "$shown" = unmapped ]; then
    # The icon in the tray is the launcher's one visible window; a double
    # click on it shows the window, which is then closed as any other.
    local icon x y
    icon=$(xdotool search --onlyvisible --pid "$launcher_pid" 2>/dev/null | head -n 1)
    [ -n "$icon" ] || fail "$name: no tray icon is shown"
    read -r x y < <(xwininfo -id "$icon" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
      /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x + int(w / 2), y + int(h / 2) }')
    xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
    window=$(find_window 10 --onlyvisible --name '^Velmora$')
    [ -n "$window" ] || fail "$name: a double click on the tray icon shows no window"
  fi
  "$X11_PROBE" close "$window" || fail "$name: the close request was not sent"
  wait_exit "$launcher_pid" 30
  [ "$exit_status" -eq 0 ] || {
    cat "$data/app_err.log" "$dir/stderr" >&2 2>/dev/null || true
    fail "$name: the launch ended with status $exit_status"
  }
  [ ! -s "$dir/stdout" ] && [ ! -s "$dir/stderr" ] || fail "$name: the launch wrote to the terminal"
  # app.log is complete: the start-up lines first, main's last line last.
  [ "$(head -n 1 "$data/app.log")" = "Velmora demo started by the launcher" ] ||
    fail "$name: app.log begins: $(head -n 1 "$data/app.log")"
  [ "$(tail -n 1 "$data/app.log")" = "Velmora demo: the last window closed, main returns" ] ||
    fail "$name: app.log ends: $(tail -n 1 "$data/app.log")"
  [ "$(cat "$data/app_err.log")" = "$expected_err" ] ||
    fail "$name: app_err.log holds: $(cat "$data/app_err.log")"
  # Cases after this one start their own server and tray.
  stop_started
}

# The launcher directory that PATH names for each target: the Exec command
# resolves there as it would on a desktop where the package is installed.
case "$target" in
image)
  mkdir -p "$out/bin"
  ln -s "$image/starter" "$out/bin/${exec_words[0]##*/}"
  for row in "${cases[@]}"; do
    IFS='|' read -r name arguments tray shown log_line <<<"$row"
    run_case "$name" "$out/bin" "$arguments" "$tray" "$shown" "$log_line"
  done
  ;;
deb)
  for row in "${cases[@]}"; do
    IFS='|' read -r name arguments tray shown log_line <<<"$row"
    run_case "$name" "$root/usr/bin" "$arguments" "$tray" "$shown" "$log_line"
  done
  ;;
jdks | system-deb)
  # The entry class names the window on every runtime, not only on the one
  # the image bundles: the window case on each JDK with the X11 toolkit,
  # through a copy of the image's launcher and jar with a jre link to the
  # JDK, or through the .deb without a bundled runtime, its jre link
  # re-pointed at the JDK.
  [ "$target" = jdks ] || [ -L "$root/opt/velmora/jre" ] ||
    fail "the .deb's jre is not a link: $(ls -ld "$root/opt/velmora/jre")"
  found=0
  for home in /usr/lib/jvm/*; do
    home=$(readlink -f "$home")
    [ -f "$home/lib/libawt_xawt.so" ] || continue
    jdk=$(basename "$home")
    [ ! -e "$out/$jdk" ] || continue
    found=$((found + 1))
    if [ "$target" = jdks ]; then
      mkdir -p "$out/$jdk/bin"
      install_image "$out/$jdk/app" "$image/starter" "$image/velmora.jar" "$home"
      ln -s "$out/$jdk/app/starter" "$out/$jdk/bin/${exec_words[0]##*/}"
      bin=$out/$jdk/bin
    else
      ln -sfn "$home" "$root/opt/velmora/jre"
      bin=$root/usr/bin
    fi
    IFS='|' read -r name arguments tray shown log_line <<<"${cases[0]}"
    run_case "$jdk/$name" "$bin" "$arguments" "$tray" "$shown" "$log_line"
  done
  [ "$found" -gt 0 ] || fail "no JDK under /usr/lib/jvm has the X11 toolkit (lib/libawt_xawt.so)"
  ;;
*)
  fail "unknown target $target"
  ;;
esac
echo "screenshots in $out"
