#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a
# bounded time (70 and 30 seconds, side by side) from the committed seed
# corpus. Any crash, leak, timeout or sanitizer report fails the stage; the
# input that caused it is kept in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target package_fuzzer manifest_fuzzer

# New inputs go to a scratch corpus so the committed seeds stay as they are.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts"

run_fuzzer() {
  local name=$1 seconds=$2 seeds=$3
  echo "== $name for ${seconds}s"
  mkdir -p "$scratch/$name"
  local log="$build/artifacts/$name.log"
  if ! "$build/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 \
    "$scratch/$name" "$seeds" >"$log" 2>&1; then
    cat "$log"
    echo "$name failed; the input is in $build/artifacts" >&2
    return 1
  fi
  tail -n 12 "$log"
}

# Each fuzzer is one process on one processor: run side by side, they take
# the longer one's time, and each still gets its own seconds. The output of
# each comes whole, once it has ended.
run_fuzzer package_fuzzer 70 tests/fuzz/corpus/package >"$scratch/package.out" 2>&1 &
package=$!
status=0
run_fuzzer manifest_fuzzer 30 tests/fuzz/corpus/manifest || status=$?
wait "$package" || status=$?
cat "$scratch/package.out"
exit "$status"
