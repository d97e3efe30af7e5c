# Shared by the launch benchmarks: builds what they time, lays out
# installations the way a user has them, and summarises hyperfine's figures.
# Sourced, not run; the caller has `set -euo pipefail`.

cd "$(dirname "${BASH_SOURCE[0]}")/../.."

build=${STARTER_BENCH_BUILD:-build-perf}
# Tests stay on: the runtime's test double is built with them.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTARTER_BUILD_BENCHMARKS=ON \
  -DSTARTER_BUILD_TESTS=ON -DSTARTER_SANITIZE=OFF -DSTARTER_TSAN=OFF >/dev/null
cmake --build "$build" --target starter starter_shared_cxx minimal_host empty_c empty_cxx_shared \
  empty_cxx_static starter_static_cxx_whole launch_bench_jar fake_jvm >/dev/null

bench_jar=$PWD/$build/bench/launch/velmora.jar
minimal_host=$PWD/$build/bench/launch/minimal_host
fake_libjvm=$PWD/$build/tests/jvm/libfake_jvm.so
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

# summarise CSV REFERENCE...: one line per command from hyperfine's CSV
# export (seconds), in milliseconds, then the ratio of each command to each
# REFERENCE command (names as given to hyperfine). The ratio is taken of the
# medians; its ± is that of the means, propagated from both standard
# deviations as hyperfine does.
summarise() {
  local csv=$1
  shift
  awk -F, -v references="$*" '
    NR == 1 { next }
    {
      name[NR] = $1; mean[$1] = $2 * 1000; sd[$1] = $3 * 1000; median[$1] = $4 * 1000
      low[$1] = $7 * 1000; high[$1] = $8 * 1000; order[++count] = $1
    }
    END {
      printf "  %-22s %10s %18s %21s\n", "command", "median", "mean ± σ", "min … max"
      for (i = 1; i <= count; ++i) {
        c = order[i]
        printf "  %-22s %7.2f ms %8.2f ± %5.2f ms %8.2f … %7.2f ms\n", c, median[c], mean[c], sd[c], low[c], high[c]
      }
      n = split(references, reference, " ")
      for (r = 1; r <= n; ++r) {
        b = reference[r]
        if (!(b in mean)) continue
        for (i = 1; i <= count; ++i) {
          a = order[i]
          if (a == b) continue
          ratio = mean[a] / mean[b]
          spread = ratio * sqrt((sd[a] / mean[a]) ^ 2 + (sd[b] / mean[b]) ^ 2)
          printf "  %-22s / %-22s median ratio %.3f   (means %.3f ± %.3f)\n", a, b, median[a] / median[b], ratio, spread
        }
      }
    }' "$csv"
}
