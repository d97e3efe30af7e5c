#!/usr/bin/env bash
# A whole launch of an application whose main returns at once, on every JDK
# under /usr/lib/jvm, three ways side by side:
#   starter       the launcher, installed beside velmora.jar with jre linked
#                 to the JDK;
#   java          the JDK's own launcher running JavaLaunch, which builds the
#                 same StartupParameters from the same options and calls the
#                 same entry;
#   minimal_host  the runtime part alone in plain C (minimal_host.c): the
#                 floor for any native launcher.
# With --link, two other links of the launcher run beside them: with the C++
# runtime shared (as before the link choice), and with the whole static C++
# runtime kept. With BASELINE=<another starter>, that launcher runs beside
# them too (for example one built from an earlier commit).
# hyperfine -N times them in ROUNDS rounds of RUNS runs each, after a
# warm-up, the order turned every round (common.sh says why).
# Usage: bench/launch/launch.sh [--link] [--rounds N] [--runs N] [hyperfine options...]
set -euo pipefail

with_link=0
rounds=6
runs=10
source "$(dirname "$0")/../build.sh"
bench_options --rest --link=with_link=1 --rounds=rounds --runs=runs -- "$@"
set -- "${bench_rest[@]}"

source "$(dirname "$0")/common.sh"
results=$PWD/$build/bench/launch/results
mkdir -p "$results"

for home in $(installed_jdks); do
  name=$(basename "$home")
  install_app "$work/$name" "$home"
  options=(--base-directory "$work/data" --no-shortcut)
  starter=("$work/$name/starter" "${options[@]}")
  java=("$home/bin/java" -Xmx512m -XX:+UseSerialGC -cp "$work/$name/velmora.jar" "$java_launch_class" "${options[@]}")
  host=("$minimal_host" "$(libjvm_of "$home")" "$work/$name/velmora.jar" "${options[@]}")
  check_runs "${starter[@]}"
  check_runs "${java[@]}"
  check_runs "${host[@]}"
  commands=(starter "${starter[*]}" java "${java[*]}" minimal_host "${host[*]}")
  if [ -n "${BASELINE:-}" ]; then
    install_app "$work/$name-baseline" "$home" "$BASELINE"
    baseline=("$work/$name-baseline/starter" "${options[@]}")
    check_runs "${baseline[@]}"
    commands+=(baseline "${baseline[*]}")
  fi
  if [ "$with_link" -eq 1 ]; then
    install_app "$work/$name-shared-cxx" "$home" "$build/bench/launch/starter_shared_cxx"
    install_app "$work/$name-whole-cxx" "$home" "$build/bench/launch/starter_static_cxx_whole"
    shared=("$work/$name-shared-cxx/starter" "${options[@]}")
    whole=("$work/$name-whole-cxx/starter" "${options[@]}")
    check_runs "${shared[@]}"
    check_runs "${whole[@]}"
    commands+=(starter_shared_cxx "${shared[*]}" starter_static_cxx_whole "${whole[*]}")
  fi

  echo "== $name: $("$home/bin/java" -version 2>&1 | head -n 1)"
  rm -f "$results/launch-$name"-*.json
  timed_rounds "$rounds" "$runs" "$results/launch-$name" "$@" -- "${commands[@]}"
  echo "-- $name, all rounds"
  aggregate java minimal_host -- "$results/launch-$name"-*.json
  echo
done
