#!/usr/bin/env bash
# A training run of the application, for the class list its class-data
# archive is dumped from: runs the application image (the launcher,
# velmora.jar and jre/ side by side) on a private X server and records the
# classes the runtime loads on the way to the first window.
#
# Usage: train.sh [--or-empty] IMAGE OUTPUT [TIME_LIMIT]
#   --or-empty  a failed run writes an empty OUTPUT, says why and exits 0: the
#               build goes on, and the package keeps the runtime's own archive
#   IMAGE       the image to run; its launcher starts the application exactly
#               as an installed one does
#   OUTPUT      the class list to write
#   TIME_LIMIT  seconds before the run is ended whatever it does (default 60)
#
# The default run starts IMAGE/starter and ends it once a window of the
# application is mapped (and a moment later, so that its first paint is in
# the list too), or when the application ends by itself, or at the time
# limit. STARTER_TRAINING_COMMAND in the environment names another run, a
# shell command: it sees the image as $VELMORA_IMAGE and a data directory as
# $VELMORA_DATA, runs until it ends or until the time limit, and is not ended
# at the first window. In both, every runtime started under the run records
# its classes (JAVA_TOOL_OPTIONS).
#
# Exit status 0 with a non-empty OUTPUT, or non-zero with the reason on
# standard error.
set -euo pipefail

or_empty=0
if [ "${1:-}" = --or-empty ]; then
  or_empty=1
  shift
fi
image=$1
output=$2
limit=${3:-60}
# What the first paint after the window is mapped still loads.
settle=${STARTER_TRAINING_SETTLE:-1}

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
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] && display=:$(head -n 1 "$work/display")
fi
if [ -z "$display" ]; then
  echo "train.sh: no X server (Xvfb) for the training run; running without a display" >&2
fi

list=$work/classes.list
# Its own process group, so that the end reaches whatever the run started.
environment=(env -i "HOME=$work/home" "PATH=/usr/bin:/bin" "DISPLAY=$display"
  "JAVA_TOOL_OPTIONS=-XX:DumpLoadedClassList=$list" "VELMORA_IMAGE=$image" "VELMORA_DATA=$work/data")
if [ -n "${STARTER_TRAINING_COMMAND:-}" ]; then
  setsid "${environment[@]}" /bin/sh -c "$STARTER_TRAINING_COMMAND" >"$work/run.log" 2>&1 &
else
  setsid "${environment[@]}" "$image/starter" --base-directory "$work/data" >"$work/run.log" 2>&1 &
fi
app_pid=$!

# The windows on the display other than the root: the application's.
mapped_window() {
  [ -n "$display" ] && command -v xdotool >/dev/null || return 1
  DISPLAY=$display xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null | grep -vxq "$root_window"
}
root_window=
if [ -n "$display" ] && command -v xwininfo >/dev/null; then
  root_window=$(DISPLAY=$display xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
  root_window=$((root_window))
fi

ended_by=limit
deadline=$((SECONDS + limit))
while [ "$SECONDS" -lt "$deadline" ]; do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    ended_by=itself
    break
  fi
  if [ -z "${STARTER_TRAINING_COMMAND:-}" ] && [ -n "$root_window" ] && mapped_window; then
    ended_by=window
    sleep "$settle"
    break
  fi
  sleep 0.05
done
if [ "$ended_by" != itself ]; then
  # The runtime ends on SIGTERM as on System.exit: the list is complete.
  kill -TERM -- "-$app_pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.05
  done
fi
wait "$app_pid" 2>/dev/null || true
app_pid=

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
# In a fixed order, so that runs that load the same classes give the same
# list whatever order their threads loaded them in: the class names, then
# the lines that name what the runtime resolved for them ("@...").
{
  grep -v '^[#@]' "$list" | LC_ALL=C sort -u
  grep '^@' "$list" | LC_ALL=C sort -u
} >"$output"
echo "train.sh: $(grep -cv '^[#@]' "$output") classes recorded (ended: $ended_by)"
