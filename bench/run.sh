#!/usr/bin/env bash
# Runs the benchmarks, all of them or those named, one after the other, and
# keeps each one's output in $STARTER_BENCH_BUILD/bench/results (build-perf
# unless set). bench/README.md says what each measures and how;
# bench/results-*.md keep, dated, what each showed.
#
# Usage: bench/run.sh [NAME...]
#   launch     whole launch: starter, java, minimal host, every JDK
#   own-work   the launcher's own instructions and wall time, test double
#   shutdown   from main returning to the process's end, with and without a hook
#   memory     peak resident size: starter, java, minimal host, every JDK
#   package    resolve_app_metadata on a 100,000-entry jar (Google Benchmark)
#   unzip      starter reading that jar's manifest beside unzip -p
#   manifest   a hostile manifest: the base commit's reader beside this one
#   pump       the output pump beside cat and one write per line
#   startup    time to main and to the first window of Swing workloads:
#              bundled-runtime variants beside java and the full JDK
#   splash     time to the splash's first pixel and to the first window,
#              starter beside java -jar
# Timings want a quiet machine: anything else running shows in the spread.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${STARTER_BENCH_BUILD:-build-perf}
all=(launch own-work shutdown memory package unzip manifest pump startup splash)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=("${all[@]}")
for name in "${names[@]}"; do
  case " ${all[*]} " in
  *" $name "*) ;;
  *) echo "unknown benchmark '$name'; known: ${all[*]}" >&2; exit 2 ;;
  esac
done

source bench/build.sh
bench_build "$build" ON package_bench pump_bench
results=$build/bench/results
mkdir -p "$results"

for name in "${names[@]}"; do
  echo "######## $name"
  case "$name" in
  launch) command=(env STARTER_BENCH_BUILD="$build" bench/launch/launch.sh --link) ;;
  own-work) command=(env STARTER_BENCH_BUILD="$build" bench/launch/own_work.sh) ;;
  shutdown) command=(env STARTER_BENCH_BUILD="$build" bench/launch/shutdown.sh) ;;
  memory) command=(env STARTER_BENCH_BUILD="$build" bench/launch/memory.sh --link) ;;
  package) command=("$build/bench/package/package_bench" --benchmark_repetitions=10 --benchmark_color=false) ;;
  # It keeps a build of its own, without the tests.
  unzip) command=(env -u STARTER_BENCH_BUILD bench/package/compare_unzip.sh) ;;
  # Both keep builds of their own.
  manifest) command=(bench/package/manifest_cost.sh) ;;
  splash) command=(bench/splash/first_pixel.sh) ;;
  pump) command=("$build/bench/logs/pump_bench" --benchmark_repetitions=5 --benchmark_color=false) ;;
  startup) command=(env STARTER_BENCH_BUILD="$build" bench/startup/startup.sh) ;;
  esac
  "${command[@]}" 2>&1 | tee "$results/$name.txt"
  echo
done
