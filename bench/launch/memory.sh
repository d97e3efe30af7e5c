#!/usr/bin/env bash
# Peak resident size of the same launch as launch.sh, on every JDK under
# /usr/lib/jvm: starter, the JDK's java running JavaLaunch, and the minimal
# host, each measured by /usr/bin/time -v ("Maximum resident set size"),
# in turns so that all of them see the same state of the machine. The same
# runs give the page faults ("Minor ... page faults"), which on a virtual
# machine are a large part of a launch's time. With --link, the launcher's
# other two links (see launch.sh) take turns too.
# Usage: bench/launch/memory.sh [--link] [--runs N]
set -euo pipefail

with_link=0
runs=20
source "$(dirname "$0")/../build.sh"
bench_options --link=with_link=1 --runs=runs -- "$@"

source "$(dirname "$0")/common.sh"

# measure LABEL COMMAND...: one run; its peak resident size in KiB goes to
# LABEL.kib, its page faults to LABEL.faults.
measure() {
  local label=$1
  shift
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' -v kib="$work/$label.kib" -v faults="$work/$label.faults" '
    /Maximum resident set size/ { print $2 >>kib }
    /Minor .*page faults/ { print $2 >>faults }'
}

# stats: median, min and max of the numbers on standard input.
stats() {
  jq -L "$bench" -r -s 'include "stats"; [median, min, max] | @tsv' |
    awk -F '\t' '{ printf "%9.0f %9d %9d", $1, $2, $3 }'
}

for home in $(installed_jdks); do
  name=$(basename "$home")
  install_app "$work/$name" "$home"
  options="--base-directory $work/data --no-shortcut"
  labels=(starter java minimal_host)
  commands=("$work/$name/starter $options"
    "$home/bin/java -Xmx512m -XX:+UseSerialGC -cp $work/$name/velmora.jar $java_launch_class $options"
    "$minimal_host $(libjvm_of "$home") $work/$name/velmora.jar $options")
  if [ "$with_link" -eq 1 ]; then
    install_app "$work/$name-shared-cxx" "$home" "$build/bench/launch/starter_shared_cxx"
    install_app "$work/$name-whole-cxx" "$home" "$build/bench/launch/starter_static_cxx_whole"
    labels+=(starter_shared_cxx starter_static_cxx_whole)
    commands+=("$work/$name-shared-cxx/starter $options" "$work/$name-whole-cxx/starter $options")
  fi
  for i in "${!labels[@]}"; do
    # Word splitting is wanted: the paths hold no blanks.
    # shellcheck disable=SC2086
    check_runs ${commands[$i]}
    : >"$work/${labels[$i]}.kib"
    : >"$work/${labels[$i]}.faults"
  done
  : >"$work/difference.kib"

  for ((round = 0; round < runs; ++round)); do
    for i in "${!labels[@]}"; do
      # shellcheck disable=SC2086
      measure "${labels[$i]}" ${commands[$i]}
    done
    echo $(($(tail -n 1 "$work/starter.kib") - $(tail -n 1 "$work/java.kib"))) >>"$work/difference.kib"
  done

  echo "== $name: $("$home/bin/java" -version 2>&1 | head -n 1); $runs runs each"
  printf "  %-28s %29s   %29s\n" "" "peak RSS, KiB" "page faults"
  printf "  %-28s %9s %9s %9s   %9s %9s %9s\n" command median min max median min max
  for label in "${labels[@]}"; do
    printf "  %-28s %s   %s\n" "$label" "$(stats <"$work/$label.kib")" "$(stats <"$work/$label.faults")"
  done
  printf "  %-28s %s\n" "starter - java, same round" "$(stats <"$work/difference.kib")"
  echo
done
