# Sourced by the benchmark scripts: the one way a benchmark tree is
# configured and built. Sets $bench to this folder, for `jq -L "$bench"`
# (stats.jq holds the median).

bench=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# bench_build BUILD TESTS TARGET...: configures BUILD as a Release tree with
# the benchmarks, without sanitizers, with the tests ON or OFF (the launch
# benchmarks take the runtime's test double from them), and builds TARGETs.
bench_build() {
  local build=$1 tests=$2
  shift 2
  cmake -S "$bench/.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTARTER_BUILD_BENCHMARKS=ON \
    -DSTARTER_BUILD_TESTS="$tests" -DSTARTER_SANITIZE=OFF -DSTARTER_TSAN=OFF >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
}
