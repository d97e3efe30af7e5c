# Sourced by the benchmark scripts: the one way a benchmark tree is
# configured and built, and the one reader of their options. Sets $bench to
# this folder, for `jq -L "$bench"` (stats.jq holds the median).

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

# bench_options [--rest] OPTION... -- ARGUMENT...: reads a script's options.
# An OPTION --NAME=VARIABLE takes a value (--NAME VALUE sets VARIABLE); an
# OPTION --NAME=VARIABLE=VALUE is a switch. An argument that is no known option
# stops the reading: with --rest it and all after it are left in the array
# bench_rest (for hyperfine), without it is an error.
bench_options() {
  local rest=0 declared=() declaration option variable value matched
  if [ "$1" = --rest ]; then
    rest=1
    shift
  fi
  while [ "$1" != -- ]; do
    declared+=("$1")
    shift
  done
  shift
  bench_rest=()
  while [ $# -gt 0 ]; do
    matched=0
    for declaration in "${declared[@]}"; do
      IFS== read -r option variable value <<<"$declaration"
      [ "$1" = "$option" ] || continue
      if [ -n "$value" ]; then
        printf -v "$variable" %s "$value"
        shift
      else
        [ $# -ge 2 ] || { echo "$option wants a value" >&2; exit 2; }
        printf -v "$variable" %s "$2"
        shift 2
      fi
      matched=1
      break
    done
    [ "$matched" = 0 ] || continue
    [ "$rest" = 1 ] || { echo "unknown option $1" >&2; exit 2; }
    bench_rest=("$@")
    return
  done
}
