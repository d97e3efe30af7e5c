#!/usr/bin/env bash
# Builds and runs every test: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the launcher under test included.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
# Any sanitizer report fails the run. Its exit status is one the launcher
# never gives: with the default of 1, a report in a launch that is meant to
# fail (status 1) with its standard error on /dev/null would pass unseen.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:exitcode=86}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:exitcode=86}"

cmake --preset debug
cmake --build --preset debug
ctest --preset debug -j "$jobs"

# Every further stage (arm64, format, fuzz, tidy, ThreadSanitizer, valgrind)
# keeps a script of its own.
for stage in scripts/test-stages/*.sh; do
  [ -e "$stage" ] || continue
  echo "== $stage"
  bash "$stage"
done
