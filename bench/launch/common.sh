# Shared by the launch benchmarks: builds what they time, lays out
# installations the way a user has them, and summarises hyperfine's figures.
# Sourced, not run; the caller has `set -euo pipefail`.

cd "$(dirname "${BASH_SOURCE[0]}")/../.."

build=${STARTER_BENCH_BUILD:-build-perf}
source bench/build.sh
# Tests stay on: the runtime's test double is built with them.
bench_build "$build" ON starter starter_shared_cxx minimal_host empty_c empty_cxx_shared \
  empty_cxx_static starter_static_cxx_whole starter_static_decompressors launch_bench_jar fake_jvm

bench_jar=$PWD/$build/bench/launch/velmora.jar
minimal_host=$PWD/$build/bench/launch/minimal_host
fake_libjvm=$PWD/$build/tests/support/libfake_jvm.so
java_launch_class=com.nimbra.orbek.corvane.bench.JavaLaunch

work=$(mktemp -d /tmp/starter-bench-launch-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"

# install_app DIRECTORY JAVA_HOME [LAUNCHER]: the launcher, the benchmark's
# velmora.jar and a jre link to JAVA_HOME, side by side, as shipped.
install_app() {
  mkdir -p "$1"
  cp "${3:-$build/src/starter}" "$1/starter"
  cp "$bench_jar" "$1/velmora.jar"
  ln -sfn "$2" "$1/jre"
}

# The runtime library of a Java home, where the launcher looks for it.
libjvm_of() {
  if [ -e "$1/lib/server/libjvm.so" ]; then echo "$1/lib/server/libjvm.so"; else echo "$1/lib/libjvm.so"; fi
}

# Every Java home under /usr/lib/jvm with a java command and a runtime
# library, each once however many links name it.
installed_jdks() {
  local entry home
  for entry in /usr/lib/jvm/*; do
    home=$(readlink -f "$entry")
    [ -x "$home/bin/java" ] || continue
    [ -e "$home/lib/server/libjvm.so" ] || [ -e "$home/lib/libjvm.so" ] || continue
    echo "$home"
  done | sort -u
}

# A fake Java home whose libjvm.so is the runtime's test double.
fake_java_home() {
  mkdir -p "$work/fake-jdk/lib/server"
  ln -sfn "$fake_libjvm" "$work/fake-jdk/lib/server/libjvm.so"
  echo "$work/fake-jdk"
}

# Every command must do what is timed before it is timed: status 0 and no
# report line.
check_runs() {
  local output status
  status=0
  output=$("$@" 2>&1) || status=$?
  if [ "$status" -ne 0 ] || [ -n "$output" ]; then
    echo "not a clean launch (status $status): $*" >&2
    echo "$output" >&2
    exit 1
  fi
}

# timed_rounds ROUNDS RUNS OUTPUT_PREFIX [hyperfine options] -- NAME COMMAND...:
# hyperfine -N over the named commands, ROUNDS times with RUNS runs each and
# a warm-up, the order of the commands turned by one every round. This
# machine is shared and its speed drifts over seconds; in turns, every
# command sees the same drift. Each round's JSON export is kept as
# OUTPUT_PREFIX-<round>.json for `aggregate`.
timed_rounds() {
  local rounds=$1 runs=$2 prefix=$3
  shift 3
  local options=()
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  local names=() commands=()
  while [ $# -gt 0 ]; do
    names+=("$1")
    commands+=("$2")
    shift 2
  done
  local count=${#names[@]} round i k arguments
  for ((round = 1; round <= rounds; ++round)); do
    arguments=()
    for ((k = 0; k < count; ++k)); do
      i=$(((k + round - 1) % count))
      arguments+=(--command-name "${names[$i]}" "${commands[$i]}")
    done
    echo "-- round $round of $rounds"
    hyperfine -N --warmup 3 --runs "$runs" --style basic --export-json "$prefix-$round.json" "${options[@]}" \
      "${arguments[@]}" | grep -E '^(Benchmark|  Time)'
  done
}

# aggregate REFERENCE... -- JSON...: every run of every round together, per
# command: median, mean ± standard deviation, min … max, in milliseconds.
# Then each command against each REFERENCE: the ratio of the pooled medians,
# and the spread of that ratio over the rounds (the same ratio taken in each
# round alone: median, min … max).
aggregate() {
  local references=()
  while [ "$1" != -- ]; do
    references+=("$1")
    shift
  done
  shift
  jq -L "$bench" -r -s --arg references "${references[*]}" '
    include "stats";
    (.[0].results | map(.command)) as $order
    | (map(.results[]) | group_by(.command) | map({key: .[0].command, value: (map(.times) | add | map(. * 1000))})
       | from_entries) as $times
    | (map(.results | map({key: .command, value: (.times | median)}) | from_entries)) as $rounds
    | ($order[] | . as $c | $times[$c] | ["time", $c, median, mean, deviation, min, max, length] | @tsv),
      (($references | split(" "))[] as $b | select($times[$b]) | $order[] | select(. != $b) as $a
       | ($rounds | map(.[$a] / .[$b])) as $per_round
       | ["ratio", $a, $b, ($times[$a] | median) / ($times[$b] | median), ($per_round | median),
          ($per_round | min), ($per_round | max)] | @tsv)
  ' "$@" | awk -F '\t' '
    $1 == "time" {
      if (!header++) printf "  %-26s %10s %20s %21s %5s\n", "command", "median", "mean ± σ", "min … max", "runs"
      printf "  %-26s %7.2f ms %8.2f ± %6.2f ms %8.2f … %7.2f ms %5d\n", $2, $3, $4, $5, $6, $7, $8
    }
    $1 == "ratio" {
      if (!ratio_header++) printf "  %-53s %7s   %s\n", "ratio", "medians", "by round: median (min … max)"
      printf "  %-53s %7.3f   %.3f (%.3f … %.3f)\n", $2 " / " $3, $4, $5, $6, $7
    }'
}
