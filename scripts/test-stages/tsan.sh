#!/usr/bin/env bash
# Runs the log tests under ThreadSanitizer: the output pump is the launcher's
# one thread besides the main one, and the end of the process talks to it.
# Any report fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset tsan >/dev/null
cmake --build --preset tsan --target logs_tests
# With --build-only, the tree only: the test command builds it beside its own
# build, where nothing is timed.
[ "${1:-}" != --build-only ] || exit 0

report=$(mktemp)
trap 'rm -f "$report"' EXIT
# The forked children of the tests report too: a report ends the process
# with a status of its own, and the log of reports is checked as well.
status=0
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 log_path=$report.log" \
  build/tsan/tests/logs/logs_tests || status=$?
if compgen -G "$report.log*" >/dev/null; then
  cat "$report".log* >&2
  rm -f "$report".log*
  echo "ThreadSanitizer reported a problem" >&2
  exit 1
fi
exit "$status"
