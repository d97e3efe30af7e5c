# shellcheck shell=bash
# Shared by the test scripts; sourced, not run.

# The X server's start, shared with the build's training run.
# shellcheck source=packaging/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../packaging/xvfb.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Every process a script starts in the background goes into started;
# stop_started ends each by its id (scripts call it on EXIT).
started=()
stop_started() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  started=()
}

# start_display DIR: start_xvfb DIR, or the failure with the server's log;
# stop_started ends the server.
start_display() {
  start_xvfb "$1" || fail "Xvfb did not start: $(cat "$1/xvfb.log")"
  started+=("$xvfb_pid")
}

# install_image DIR STARTER [JAR [RUNTIME]]: an application image in DIR as
# the packages lay it out: copies of the launcher and of JAR as velmora.jar,
# and jre a link to the runtime home RUNTIME.
install_image() {
  local dir=$1 starter=$2 jar=${3:-} runtime=${4:-}
  mkdir -p "$dir"
  cp "$starter" "$dir/starter"
  [ -z "$jar" ] || cp "$jar" "$dir/velmora.jar"
  [ -z "$runtime" ] || ln -s "$runtime" "$dir/jre"
}

# new_run RUN: a fresh directory for one isolated launch: RUN/home with the
# data directory already made (the launcher creates none), and an empty
# working directory RUN/cwd, which matters because an empty PATH element
# means the working directory.
new_run() {
  local run=$1
  rm -rf "$run"
  mkdir -p "$run/home/.local/velmora" "$run/cwd"
}

# expect_launched RUN RUNTIME STATUS [WHAT]: the launch of WHAT (the
# launcher) from new_run RUN ended with STATUS 0, ran the application on the
# runtime whose home is RUNTIME, wrote nothing to RUN/stdout, RUN/stderr or
# its working directory, and left nothing in HOME but the two logs, in the
# premium edition's data directory.
expect_launched() {
  local run=$1 runtime=$2 status=$3 what=${4:-the launcher}
  local home=$run/home data=$run/home/.local/velmora
  if [ "$status" -ne 0 ]; then
    cat "$run/stderr" "$data/app_err.log" >&2 2>/dev/null || true
    fail "$what exited with status $status"
  fi
  # Everything after the start goes to the logs: nothing reaches the terminal.
  [ ! -s "$run/stdout" ] || fail "standard output was not redirected: $(cat "$run/stdout")"
  [ ! -s "$run/stderr" ] || fail "standard error was not redirected: $(cat "$run/stderr")"

  local expected_tree actual_tree
  expected_tree=$(printf '%s\n' .local .local/velmora .local/velmora/app.log .local/velmora/app_err.log)
  actual_tree=$(cd "$home" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
  [ "$actual_tree" = "$expected_tree" ] ||
    fail "HOME should hold only the two logs in .local/velmora, it holds: $actual_tree"
  [ -z "$(ls -A "$run/cwd")" ] || fail "the launch wrote into its working directory: $(ls -A "$run/cwd")"

  # The application reports the home of the runtime it runs on.
  awk -v want="$runtime" 'tolower($0) ~ /home/ && $NF == want { found = 1 } END { exit !found }' \
    "$data/app.log" || {
    cat "$data/app.log" >&2
    fail "app.log does not report the runtime home $runtime"
  }
}

# find_window SECONDS XDOTOOL_SEARCH_ARGUMENTS...: the first window that
# `xdotool search` finds with those arguments within SECONDS, or nothing.
# xdotool gives up at once when a window goes away while it walks the tree
# (BadWindow), as a splash screen does when the first window maps, so a
# search that finds nothing is tried again until the time is up.
find_window() {
  local deadline=$((SECONDS + $1)) found='' left
  shift
  while [ -z "$found" ]; do
    # Worked out once: a timeout of 0 would mean none at all.
    left=$((deadline - SECONDS))
    [ "$left" -gt 0 ] || break
    found=$(timeout "$left" xdotool search --sync "$@" 2>/dev/null | head -n 1 || true)
    [ -n "$found" ] || sleep 0.1
  done
  echo "$found"
}
