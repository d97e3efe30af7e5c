#!/usr/bin/env bash
# A failed launch told on the desktop, through whole launches on an X server
# with a private session bus (dbus-daemon with this script's own
# configuration), Debian's notification server (dunst) and dbus-monitor
# recording the Notify calls:
# - a table of failures started without a terminal: status 1, the report
#   line byte for byte as in the same launch without a desktop, and one
#   Notify call whose summary says that Velmora could not start (or, for an
#   exception from the application's main, that it stopped with an error)
#   and whose body holds the cause (and the log's path where the report went
#   there);
# - from a terminal (script's pty): one call when the report line went into
#   app_err.log and the terminal shows nothing of it, none when the line is
#   on the terminal;
# - no call on success, for help and for a usage error;
# - a bus that takes the connection and never answers, no bus at all, and
#   buses that must not be used: the same report, no call, at most about a
#   second later;
# - markup characters in the cause and the log's path arrive escaped.
#   notify_test.sh STARTER FAKE_JVM PROBE_JAR OUT
set -euo pipefail
starter=$1
fake_jvm=$2
probe_jar=$3
out=$4

# shellcheck source=tests/support/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/common.sh"
trap stop_started EXIT

rm -rf "$out"
mkdir -p "$out"
start_display "$out"

# wait_for SECONDS COMMAND...: until COMMAND succeeds, or fail.
wait_for() {
  local tries=$(($1 * 10))
  shift
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# The private session bus, listening where a session's runtime directory
# has it, so that the launcher can also find it there; and in a runtime
# directory whose name holds what a bus address must escape.
runtime=$out/runtime
odd_runtime="$out/run,time; 50%"
mkdir -m 700 "$runtime" "$odd_runtime"
odd_listen=$(python3 -c '
import sys
bare = b"-_/.\\*0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
print("".join(chr(b) if b in bare else "%%%02x" % b for b in sys.argv[1].encode() + b"/bus"))' "$odd_runtime")
cat >"$out/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$runtime/bus</listen>
  <listen>unix:path=$odd_listen</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$out/bus.conf" --nofork --print-address=3 3>"$out/bus.address" 2>"$out/bus.log" &
started+=($!)
wait_for 10 test -s "$out/bus.address" || fail "dbus-daemon did not start: $(cat "$out/bus.log")"
bus=$(head -n 1 "$out/bus.address")

# The notification server, with no configuration but its own defaults.
mkdir -p "$out/dunst/config"
env -i HOME="$out/dunst" PATH=/usr/bin:/bin DISPLAY="$xvfb_display" DBUS_SESSION_BUS_ADDRESS="$bus" \
  XDG_CONFIG_HOME="$out/dunst/config" dunst >"$out/dunst.log" 2>&1 &
started+=($!)
serving() {
  dbus-send --bus="$bus" --print-reply=literal --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.Notifications 2>/dev/null | grep -q true
}
wait_for 10 serving || fail "dunst did not take the notification service: $(cat "$out/dunst.log")"

# Every Notify call, and a signal of the script's own that closes each case.
dbus-monitor --address "$bus" "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
  "type='signal',interface='com.nimbra.velmora.Test',member='Case'" >"$out/monitor.log" 2>&1 &
started+=($!)
marked() { grep -qxF "   string \"$1\"" "$out/monitor.log"; }
# mark NAME: closes a case; returns once the monitor has the signal, so that
# every call the case made is in the record before it.
mark() {
  dbus-send --bus="$bus" --type=signal / com.nimbra.velmora.Test.Case "string:$1"
  wait_for 10 marked "$1" || fail "dbus-monitor did not record the end of $1"
}
# The monitor starts recording at some point: signal until it has one.
monitoring() {
  dbus-send --bus="$bus" --type=signal / com.nimbra.velmora.Test.Case string:ready
  sleep 0.1
  marked ready
}
wait_for 10 monitoring || fail "dbus-monitor did not start: $(cat "$out/monitor.log")"

# The images: a jar with the edition attribute and one without; runtimes:
# the double, a library that does not load, and a JDK for a real exception.
make_jar() {
  python3 - "$1" "$2" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as jar:
    jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n" + sys.argv[2] + "\r\n")
PY
}
mkdir -p "$out/jars" "$out/runtimes/double/lib/server" "$out/runtimes/broken/lib/server"
make_jar "$out/jars/plain.jar" "Corvane-Premium: true"$'\r\n'
make_jar "$out/jars/no_edition.jar" ""
cp "$fake_jvm" "$out/runtimes/double/lib/server/libjvm.so"
echo "not a library" >"$out/runtimes/broken/lib/server/libjvm.so"
jdk=''
for home in /usr/lib/jvm/*/; do
  home=${home%/}
  [ -L "$home" ] || [ ! -f "$home/lib/server/libjvm.so" ] || { jdk=$home; break; }
done
[ -n "$jdk" ] || fail "no JDK under /usr/lib/jvm"
images=$out/images
install_image "$images/no_runtime" "$starter" "$out/jars/plain.jar"
install_image "$images/no_edition" "$starter" "$out/jars/no_edition.jar" "$out/runtimes/double"
install_image "$images/broken_runtime" "$starter" "$out/jars/plain.jar" "$out/runtimes/broken"
install_image "$images/double" "$starter" "$out/jars/plain.jar" "$out/runtimes/double"
install_image "$images/jdk" "$starter" "$probe_jar" "$jdk"
markup_image="$images/a&b<c>\"d'e"
install_image "$markup_image" "$starter" "$out/jars/plain.jar" "$out/runtimes/broken"

# The machine's own handlers and allocations are not the launcher's.
jdk_asan=ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:halt_on_error=1
# What a desktop session gives the launcher; sd-bus's own logging as loud
# as it gets, which must still write nothing.
desktop=(DISPLAY="$xvfb_display" DBUS_SESSION_BUS_ADDRESS="$bus" SYSTEMD_LOG_LEVEL=debug SYSTEMD_LOG_TARGET=console)

# launch RUN IMAGE [ENV=VALUE]... [-- ARGUMENTS]: one launch of IMAGE's
# launcher from new_run RUN, with a cleared environment and without a
# terminal; sets status and elapsed_ms, and the report (what reached
# standard error, then app_err.log) in RUN/report.
launch() {
  local run=$1 image=$2
  shift 2
  local environment=() arguments=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do environment+=("$1"); shift; done
  [ $# -gt 0 ] && shift && arguments=("$@")
  new_run "$run"
  local start
  start=$(date +%s%N)
  status=0
  (cd "$run/cwd" && env -i HOME="$run/home" PATH=/usr/bin:/bin "${environment[@]}" "$image/starter" \
    "${arguments[@]}" </dev/null >"$run/stdout" 2>"$run/stderr") || status=$?
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  { cat "$run/stderr"; printf "\n--- app_err.log\n"; cat "$run/home/.local/velmora/app_err.log" 2>/dev/null || true; } \
    >"$run/report"
}

# The notice's summary: the launch failed before the application's main, or
# an exception left main.
declare -A summaries=([start]="Velmora could not start" [stopped]="Velmora stopped with an error")

# expect_calls CASE COUNT [SUMMARY CAUSE [LOG]]: closes CASE; the monitor
# recorded COUNT Notify calls during it, each the launcher's call with the
# summary named SUMMARY (start or stopped) and the body that CAUSE (and the
# log at LOG) give.
expect_calls() {
  mark "$1"
  local arguments=("$@")
  [ $# -lt 3 ] || arguments[2]=${summaries[$3]}
  python3 - "$out/monitor.log" "${arguments[@]}" <<'PY' || fail "$1: the Notify calls are not as expected"
import sys
log, case, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
messages = []
for line in open(log, encoding="utf-8"):
    if line.startswith(("method call time=", "signal time=", "method return time=", "error time=")):
        messages.append([line, ""])
    elif messages:
        messages[-1][1] += line
calls = []
for header, arguments in messages:
    if "member=Case" in header:
        if arguments.strip() == f'string "{case}"':
            break
        calls = []
    elif "member=Notify" in header:
        calls.append(arguments)
if len(calls) != count:
    sys.exit(f"{case}: {len(calls)} Notify calls, expected {count}:\n" + "".join(calls))
if count:
    escape = lambda text: (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
                           .replace('"', "&quot;").replace("'", "&apos;"))
    summary = sys.argv[4]
    body = escape(sys.argv[5]) + (f"\nThe report is in {escape(sys.argv[6])}" if len(sys.argv) > 6 else "")
    expected = f'''   string "Velmora"
   uint32 0
   string "velmora"
   string "{summary}"
   string "{body}"
   array [
   ]
   array [
      dict entry(
         string "urgency"
         variant             byte 2
      )
      dict entry(
         string "desktop-entry"
         variant             string "velmora"
      )
   ]
   int32 -1
'''
    for call in calls:
        if call != expected:
            sys.exit(f"{case}: the call\n{call}\nis not\n{expected}")
PY
}

# The cause in a report line of RUN's.
cause_of() {
  sed -n 's/^.*\[Starter\] err=\(.*\) | Launch failed$/\1/p' "$1/report"
}

# The failures, each started without a desktop and then from one:
# name | image | environment | where the report goes (log or stderr) |
# summary (start: before the application's main; stopped: an exception
# left main).
failures=(
  "no_runtime|no_runtime||log|start"
  "no_edition|no_edition||stderr|start"
  "runtime_does_not_load|broken_runtime||log|start"
  "no_entry_class_double|double|FAKE_JVM_NULL=FindClass:com/nimbra/orbek/corvane/MainKt|log|start"
  "exception_in_main_double|double|FAKE_JVM_THROW=1|log|stopped"
  "exception_in_main_jdk|jdk|STARTER_PROBE=throw $jdk_asan|log|stopped"
)
for row in "${failures[@]}"; do
  IFS='|' read -r name image environment place summary <<<"$row"
  read -ra environment <<<"$environment"
  quiet=$out/cases/$name/quiet
  launch "$quiet" "$images/$image" "${environment[@]}"
  [ "$status" -eq 1 ] || fail "$name without a desktop: status $status: $(cat "$quiet/report")"
  cause=$(cause_of "$quiet")
  [ -n "$cause" ] || fail "$name: no report line: $(cat "$quiet/report")"
  expect_calls "$name.quiet" 0

  run=$out/cases/$name/desktop
  launch "$run" "$images/$image" "${desktop[@]}" "${environment[@]}"
  [ "$status" -eq 1 ] || fail "$name: status $status: $(cat "$run/report")"
  cmp -s "$quiet/report" "$run/report" ||
    fail "$name: the report differs from the one without a desktop: [$(cat "$run/report")] [$(cat "$quiet/report")]"
  if [ "$place" = log ]; then
    [ ! -s "$run/stderr" ] || fail "$name: the report is not in app_err.log"
    expect_calls "$name" 1 "$summary" "$cause" "$run/home/.local/velmora/app_err.log"
  else
    [ -s "$run/stderr" ] || fail "$name: the report is not on standard error"
    expect_calls "$name" 1 "$summary" "$cause"
  fi
  echo "ok: $name: one call, ${summaries[$summary]} ($cause)"
done
import -display "$xvfb_display" -window root "$out/notifications.png"

# The same failure in a session named by WAYLAND_DISPLAY alone, and with the
# bus found in the runtime directory alone.
launch "$out/cases/wayland" "$images/no_runtime" WAYLAND_DISPLAY=wayland-0 DBUS_SESSION_BUS_ADDRESS="$bus"
[ "$status" -eq 1 ] || fail "wayland: status $status"
expect_calls wayland 1 start "$(cause_of "$out/cases/wayland")" "$out/cases/wayland/home/.local/velmora/app_err.log"
launch "$out/cases/runtime_directory" "$images/no_runtime" DISPLAY="$xvfb_display" XDG_RUNTIME_DIR="$runtime"
[ "$status" -eq 1 ] || fail "runtime_directory: status $status"
expect_calls runtime_directory 1 start "$(cause_of "$out/cases/runtime_directory")" \
  "$out/cases/runtime_directory/home/.local/velmora/app_err.log"
launch "$out/cases/odd_runtime_directory" "$images/no_runtime" DISPLAY="$xvfb_display" XDG_RUNTIME_DIR="$odd_runtime"
[ "$status" -eq 1 ] || fail "odd_runtime_directory: status $status"
expect_calls odd_runtime_directory 1 start "$(cause_of "$out/cases/odd_runtime_directory")" \
  "$out/cases/odd_runtime_directory/home/.local/velmora/app_err.log"
echo "ok: a session named by WAYLAND_DISPLAY, a bus in XDG_RUNTIME_DIR"

# Markup characters in the cause (the runtime's path, in the loader's
# message) and in the log's path arrive escaped.
data="$out/cases/markup-data<&>"
mkdir -p "$data"
launch "$out/cases/markup" "$markup_image" "${desktop[@]}" -- --base-directory "$data"
[ "$status" -eq 1 ] || fail "markup: status $status"
cause=$(sed -n 's/^\[Starter\] err=\(.*\) | Launch failed$/\1/p' "$data/app_err.log")
case $cause in *"a&b<c>\"d'e"*) ;; *) fail "markup: the cause does not name the runtime's path: $cause" ;; esac
expect_calls markup 1 start "$cause" "$data/app_err.log"
grep -qF "a&amp;b&lt;c&gt;&quot;d&apos;e" "$out/monitor.log" || fail "markup: the runtime's path is not escaped"
grep -qF "data&lt;&amp;&gt;/app_err.log" "$out/monitor.log" || fail "markup: the log's path is not escaped"
echo "ok: markup escaped"

# Started on a terminal (script's pty, so that standard error is one): the
# report line stays where it goes without a terminal, once. A line on the
# terminal is read there: no call. One in app_err.log leaves the terminal
# with nothing but the status: one call, as without a terminal.
# name | image | environment | where the report goes (log or terminal) |
# calls | summary.
from_terminal=(
  "terminal_no_edition|no_edition||terminal|0"
  "terminal_no_runtime|no_runtime||log|1|start"
  "terminal_runtime_does_not_load|broken_runtime||log|1|start"
  "terminal_exception_in_main|jdk|STARTER_PROBE=throw $jdk_asan|log|1|stopped"
)
for row in "${from_terminal[@]}"; do
  IFS='|' read -r name image environment place calls summary <<<"$row"
  read -ra environment <<<"$environment"
  run=$out/cases/$name
  new_run "$run"
  log=$run/home/.local/velmora/app_err.log
  command=$(printf '%q ' env -i HOME="$run/home" PATH=/usr/bin:/bin "${desktop[@]}" "${environment[@]}" \
    "$images/$image/starter")
  status=0
  script -qec "$command" /dev/null </dev/null >"$run/terminal" 2>&1 || status=$?
  { cat "$run/terminal"; printf "\n--- app_err.log\n"; cat "$log" 2>/dev/null || true; } >"$run/report"
  [ "$status" -eq 1 ] || fail "$name: status $status: $(cat "$run/report")"
  lines=$(grep -o "\[Starter\] err=" "$run/report" | wc -l)
  [ "$lines" -eq 1 ] || fail "$name: $lines report lines: $(cat "$run/report")"
  if [ "$place" = log ]; then
    grep -qF "[Starter] err=" "$log" || fail "$name: the report is not in app_err.log: $(cat "$run/report")"
    expect_calls "$name" "$calls" "$summary" "$(cause_of "$run")" "$log"
  else
    grep -qF "[Starter] err=" "$run/terminal" || fail "$name: the report is not on the terminal: $(cat "$run/report")"
    expect_calls "$name" "$calls"
  fi
  echo "ok: $name: $calls call(s), the report in $place"
done

# No call, and sd-bus not even loaded, on success; no call for help and a
# usage error.
run=$out/cases/success
launch "$run" "$images/double" "${desktop[@]}" LD_DEBUG=files LD_DEBUG_OUTPUT="$out/cases/success.ld"
[ "$status" -eq 0 ] || fail "success: status $status: $(cat "$run/report")"
expect_calls success 0
grep -q "file=libsystemd" "$out"/cases/success.ld.* && fail "success: libsystemd was loaded"
grep -q "file=.*libjvm.so" "$out"/cases/success.ld.* || fail "success: the loader's record names no libjvm.so"
for arguments in "--help 0" "--version 0" "--no-such-option 2"; do
  read -r argument expected <<<"$arguments"
  launch "$out/cases/command_line" "$images/no_runtime" "${desktop[@]}" -- "$argument"
  [ "$status" -eq "$expected" ] || fail "$argument: status $status"
  expect_calls "command_line$argument" 0
done
echo "ok: no call on success, for help, version and a usage error"

# A bus that takes the connection and never answers; no graphical session
# (DISPLAY and WAYLAND_DISPLAY empty); and buses that are not used: none at
# all, an address that would start a program, a link to the bus, and (as
# root) a socket of another user's. The report is the one without a
# desktop, and comes at most about a second later.
silent=$out/silent
mkdir -p "$silent"
python3 -c "
import socket
s = socket.socket(socket.AF_UNIX); s.bind('$silent/bus'); s.listen(16)
held = []
while True: held.append(s.accept())" &
started+=($!)
wait_for 10 test -S "$silent/bus" || fail "the silent bus did not start"
mkdir -m 700 "$out/no_bus" "$out/linked"
ln -s "$runtime/bus" "$out/linked/bus"
baseline=$out/cases/no_runtime/quiet
launch "$baseline" "$images/no_runtime"
baseline_ms=$elapsed_ms
display=DISPLAY=$xvfb_display
buses=(
  "silent|$display DBUS_SESSION_BUS_ADDRESS=unix:path=$silent/bus"
  "no_display|DISPLAY= WAYLAND_DISPLAY= DBUS_SESSION_BUS_ADDRESS=$bus XDG_RUNTIME_DIR=$runtime"
  "no_bus|$display XDG_RUNTIME_DIR=$out/no_bus"
  "program|$display DBUS_SESSION_BUS_ADDRESS=unixexec:path=/usr/bin/touch,argv1=$out/program_ran"
  "linked|$display XDG_RUNTIME_DIR=$out/linked"
)
[ "$(id -u)" -ne 0 ] || buses+=("other_user|$display XDG_RUNTIME_DIR=$runtime")
for row in "${buses[@]}"; do
  IFS='|' read -r name settings <<<"$row"
  read -ra settings <<<"$settings"
  [ "$name" != other_user ] || chown nobody "$runtime/bus"
  run=$out/cases/bus_$name
  launch "$run" "$images/no_runtime" "${settings[@]}"
  [ "$name" != other_user ] || chown "$(id -u)" "$runtime/bus"
  [ "$status" -eq 1 ] || fail "bus_$name: status $status"
  cmp -s "$baseline/report" "$run/report" || fail "bus_$name: the report differs: [$(cat "$run/report")]"
  # The exchange's second, and 800 ms more for a machine that is busy.
  [ "$elapsed_ms" -le $((baseline_ms + 1800)) ] ||
    fail "bus_$name: took ${elapsed_ms} ms, ${baseline_ms} ms without a desktop"
  expect_calls "bus_$name" 0
  echo "ok: bus_$name: no call, ${elapsed_ms} ms (${baseline_ms} ms without a desktop)"
done
[ ! -e "$out/program_ran" ] || fail "the bus address started a program"
