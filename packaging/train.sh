#!/usr/bin/env bash
# A training run of the application, for the class list its class-data
# archive is dumped from: runs the application image (the launcher,
# velmora.jar and jre/ side by side) on a private X server and records the
# classes the runtime loads on the way to the application's main window.
#
# Usage: train.sh [--or-empty] [--aot-configuration] IMAGE OUTPUT [TIME_LIMIT [QUIET_TIME]]
#   --or-empty  a failed run writes an empty OUTPUT, says why and exits 0: the
#               build goes on, and the package keeps the runtime's own archive
#   --aot-configuration  OUTPUT is the runtime's AOT configuration of the run
#               (-XX:AOTMode=record), not a class list: what the runtime
#               loaded and the profiles of the methods it ran, which an AOT
#               cache is created from. The run is the same.
#   IMAGE       the image to run; its launcher starts the application exactly
#               as an installed one does
#   OUTPUT      the class list to write
#   TIME_LIMIT  seconds before the run is ended whatever it does (default 60)
#   QUIET_TIME  seconds without a new class that end the default run once a
#               window is mapped (default 2)
#
# The default run starts IMAGE/starter and ends it once the application has
# settled: a window is mapped on the display, and the runtime has recorded
# no new class for QUIET_TIME since both that window and its last class. The
# first window is often not the main one (a splash window, the launcher's or
# the application's own), and which window maps first does not matter: what
# ends the run is the class loading going quiet, read from the list the
# runtime writes as it loads. The run also ends when the application ends by
# itself, and at the time limit in any case (an application that never maps
# a window runs to it). An application that, between its first window and
# its main one, waits longer than QUIET_TIME without loading classes (on the
# network, say) needs a longer quiet time or a run of its own:
# STARTER_TRAINING_COMMAND in the environment names that run, a shell
# command: it sees the image as $VELMORA_IMAGE and a data directory as
# $VELMORA_DATA, runs until it ends or until the time limit, and is not
# ended by quiet. In both, every runtime started under the run records its
# classes (JAVA_TOOL_OPTIONS).
#
# Exit status 0 with a non-empty OUTPUT, or non-zero with the reason on
# standard error. The last line of standard output says how many classes
# were recorded and how the run ended ("ended: settled", "itself" or
# "limit").
set -euo pipefail

or_empty=0
aot=0
while :; do
  case ${1:-} in
  --or-empty) or_empty=1 ;;
  --aot-configuration) aot=1 ;;
  *) break ;;
  esac
  shift
done
image=$1
output=$2
limit=${3:-60}
quiet=${4:-2}

# SECONDS in whole milliseconds; refuses anything but a plain number.
milliseconds() {
  [[ "$1" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "train.sh: not a number of seconds: '$1'" >&2; exit 2; }
  awk -v s="$1" 'BEGIN { printf "%d", s * 1000 }'
}
limit_ms=$(milliseconds "$limit")
quiet_ms=$(milliseconds "$quiet")
# Milliseconds since the epoch, in the variable now (no process started).
clock() {
  now=${EPOCHREALTIME//[!0-9]/}
  now=$((10#$now / 1000))
}
# MILLISECONDS as seconds with one decimal, for the report.
seconds() { printf '%d.%d s' $(($1 / 1000)) $(($1 % 1000 / 100)); }

work=$(mktemp -d /tmp/velmora-training-XXXXXX)
server_pid=
app_pid=
cleanup() {
  [ -z "$app_pid" ] || kill -KILL -- "-$app_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/data"

# A private X server on a free display; without one the run goes on with no
# display, and an application that needs one may end early.
display=
if command -v Xvfb >/dev/null; then
  # shellcheck source=packaging/xvfb.sh
  source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
  # Only the training run may use it: a cookie, and no TCP.
  if start_xvfb "$work" 1280x1024x24 cookie; then display=$xvfb_display; fi
  server_pid=$xvfb_pid
fi
if [ -z "$display" ]; then
  echo "train.sh: no X server (Xvfb) for the training run; running without a display" >&2
fi

list=$work/classes.list
# What the runtime records. A runtime that records its AOT configuration
# writes no class list: the log of its class loading, written as it loads,
# is then the list the quiet is read from.
recording=-XX:DumpLoadedClassList=$list
configuration=$work/velmora.aotconf
if [ "$aot" -eq 1 ]; then
  recording="-XX:AOTMode=record -XX:AOTConfiguration=$configuration -Xlog:class+load=info:file=$list"
fi
# Its own process group, so that the end reaches whatever the run started.
# A sanitized launcher (the tests train one) keeps its sanitizer's options.
environment=(env -i "HOME=$work/home" "PATH=/usr/bin:/bin" "DISPLAY=$display" "XAUTHORITY=${xvfb_authority:-}"
  "JAVA_TOOL_OPTIONS=$recording" "VELMORA_IMAGE=$image" "VELMORA_DATA=$work/data"
  ${ASAN_OPTIONS+"ASAN_OPTIONS=$ASAN_OPTIONS"})
if [ -n "${STARTER_TRAINING_COMMAND:-}" ]; then
  setsid "${environment[@]}" /bin/sh -c "$STARTER_TRAINING_COMMAND" >"$work/run.log" 2>&1 &
else
  setsid "${environment[@]}" "$image/starter" --base-directory "$work/data" >"$work/run.log" 2>&1 &
fi
app_pid=$!

# The windows on the display other than the root: the application's.
mapped_window() {
  [ -n "$display" ] && command -v xdotool >/dev/null || return 1
  DISPLAY=$display XAUTHORITY=${xvfb_authority:-} xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null | grep -vxq "$root_window"
}
root_window=
if [ -n "$display" ] && command -v xwininfo >/dev/null; then
  root_window=$(DISPLAY=$display XAUTHORITY=${xvfb_authority:-} xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
  root_window=$((root_window))
fi

# The list grows as the runtime loads (it writes each class as it goes):
# its size is the class-load log the quiet is read from.
list_size() {
  size=0
  [ ! -f "$list" ] || size=$(stat -c %s "$list")
}

ended_by=limit
clock
started=$now
deadline=$((started + limit_ms))
window_at=
last_size=0
last_growth=$started
while :; do
  clock
  [ "$now" -lt "$deadline" ] || break
  if ! kill -0 "$app_pid" 2>/dev/null; then
    ended_by=itself
    break
  fi
  list_size
  if [ "$size" -ne "$last_size" ]; then
    last_size=$size
    last_growth=$now
  fi
  if [ -z "${STARTER_TRAINING_COMMAND:-}" ] && [ -n "$root_window" ]; then
    if [ -z "$window_at" ] && mapped_window; then
      window_at=$now
    fi
    # A window mapped before the runtime starts (the launcher's splash)
    # counts only once the runtime records: quiet is the runtime's.
    if [ -n "$window_at" ] && [ "$size" -gt 0 ] &&
      [ $((now - (window_at > last_growth ? window_at : last_growth))) -ge "$quiet_ms" ]; then
      ended_by=settled
      break
    fi
  fi
  sleep 0.05
done
if [ "$ended_by" != itself ]; then
  # The runtime ends on SIGTERM as on System.exit: the list is complete, and
  # the configuration written (which takes up to a minute for a large one).
  kill -TERM -- "-$app_pid" 2>/dev/null || true
  for _ in $(seq 1 $((aot == 1 ? 1200 : 100))); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.05
  done
fi
wait "$app_pid" 2>/dev/null || true
app_pid=

if [ "$aot" -eq 1 ] && [ -s "$list" ] && [ ! -s "$configuration" ]; then
  echo "train.sh: the training run recorded no AOT configuration (ended: $ended_by)" >&2
  : >"$list"
fi
if [ ! -s "$list" ]; then
  echo "train.sh: the training run recorded no classes (ended: $ended_by); its output:" >&2
  cat "$work/run.log" "$work/data/app_err.log" >&2 2>/dev/null || true
  if [ "$or_empty" -eq 1 ]; then
    echo "train.sh: the packages get no class-data archive of the application's classes" >&2
    : >"$output"
    exit 0
  fi
  exit 1
fi
if [ "$aot" -eq 1 ]; then
  mv -f "$configuration" "$output"
  # The classes, as a class list names them, for the report.
  classes=$(grep -c '\]\[class,load\] .* source:' "$list" || true)
else
  # In a fixed order, so that runs that load the same classes give the same
  # list whatever order their threads loaded them in: the class names, then
  # the lines that name what the runtime resolved for them ("@...").
  # An application may have no lines of the second kind (no lambda, say).
  {
    grep -v '^[#@]' "$list" | LC_ALL=C sort -u
    { grep '^@' "$list" || true; } | LC_ALL=C sort -u
  } >"$output"
  classes=$(grep -cv '^[#@]' "$output")
fi
case $ended_by in
settled) how="settled: no new class for $(seconds "$quiet_ms") after a window mapped at $(seconds $((window_at - started)))" ;;
itself) how="itself" ;;
limit)
  how="limit, $(seconds "$limit_ms")"
  if [ -n "$window_at" ]; then
    how+="; a window mapped at $(seconds $((window_at - started))), never $(seconds "$quiet_ms") without a new class"
  elif [ -z "${STARTER_TRAINING_COMMAND:-}" ]; then
    how+="; no window mapped"
  fi
  ;;
esac
echo "train.sh: $classes classes recorded (ended: $how; run of $(seconds $((now - started))))"
