#!/usr/bin/env bash
# The end of a launch: the time from the application's main returning to
# the launcher's process having ended, with and without a shutdown hook, on
# every JDK under /usr/lib/jvm. Beside starter runs the JDK's own launcher
# with JavaLaunch, which ends through DestroyJavaVM after main; starter ends
# through the end of Runtime.exit under its locks (Shutdown.exit on JDK 17;
# beforeHalt, runHooks and halt under Shutdown's class lock from JDK 21
# on). With BASELINE=<another starter>, that launcher runs too (for
# example one built from an earlier commit); BASELINE_HOOKS=0 says that
# it runs no shutdown hooks, and then only its runs without a hook count.
# The application writes the wall clock at the end of main; the driver reads
# it the moment the process has been waited for. Runs go in ROUNDS rounds of
# RUNS runs, the order of the commands turned every round.
# Usage: bench/launch/shutdown.sh [--rounds N] [--runs N]
set -euo pipefail

rounds=6
runs=20
source "$(dirname "$0")/../build.sh"
bench_options --rounds=rounds --runs=runs -- "$@"

source "$(dirname "$0")/common.sh"
cmake --build "$build" --target shutdown_bench_jar >/dev/null
bench_jar=$PWD/$build/bench/launch/shutdown/velmora.jar
main_end=$work/main-end

# One timed run: the microseconds from the end of main to the end of the process.
after_main() {
  rm -f "$main_end" "$main_end.hook"
  "$@" >/dev/null 2>&1
  local ended=${EPOCHREALTIME/./}
  if [ ! -s "$main_end" ]; then
    echo "no end of main noted: $*" >&2
    exit 1
  fi
  if [ "${BENCH_HOOKS:-0}" = 1 ] && [ ! -s "$main_end.hook" ]; then
    echo "the shutdown hook did not run: $*" >&2
    exit 1
  fi
  echo $((ended - $(<"$main_end")))
}

for home in $(installed_jdks); do
  name=$(basename "$home")
  install_app "$work/$name" "$home"
  options=(--base-directory "$work/data" --no-shortcut)
  declare -A commands=()
  commands[starter]="$work/$name/starter ${options[*]}"
  commands[java]="$home/bin/java -Xmx512m -XX:+UseSerialGC -cp $work/$name/velmora.jar $java_launch_class ${options[*]}"
  if [ -n "${BASELINE:-}" ]; then
    install_app "$work/$name-baseline" "$home" "$BASELINE"
    commands[baseline]="$work/$name-baseline/starter ${options[*]}"
  fi
  names=("${!commands[@]}")
  echo "== $name: $("$home/bin/java" -version 2>&1 | head -n 1)"
  samples=$work/samples-$name
  : >"$samples"
  for ((round = 1; round <= rounds; ++round)); do
    count=${#names[@]}
    for ((k = 0; k < count; ++k)); do
      command=${names[$(((k + round - 1) % count))]}
      for hooks in 0 1; do
        [ "$command" = baseline ] && [ "$hooks" = 1 ] && [ "${BASELINE_HOOKS:-1}" = 0 ] && continue
        for ((run = 1; run <= runs; ++run)); do
          # shellcheck disable=SC2086
          micros=$(BENCH_HOOKS=$hooks BENCH_MAIN_END=$main_end after_main ${commands[$command]})
          echo "$command hooks=$hooks $micros" >>"$samples"
        done
      done
    done
  done
  sort -k1,1 -k2,2 -k3,3n "$samples" | awk '
    { key = $1 " " $2; values[key, ++count[key]] = $3 }
    END {
      printf "  %-22s %12s %24s %6s\n", "command", "median", "min … max", "runs"
      for (key in count) {
        n = count[key]
        median = n % 2 ? values[key, (n + 1) / 2] : (values[key, n / 2] + values[key, n / 2 + 1]) / 2
        printf "  %-22s %9.2f ms %9.2f … %8.2f ms %6d\n", key, median / 1000, values[key, 1] / 1000, values[key, n] / 1000, n
      }
    }' | sort
  echo
done
