# Shared by the packaging test scripts; sourced, not run.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a build step with its output in a log, shown only when it fails.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    fail "$* (log: $log)"
  fi
}
