#!/usr/bin/env bash
# Builds and runs every test: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the launcher under test included. At its end,
# and at a failing stage's, a table gives each stage's cost.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage's wall time, and the CPU time (user + system) of everything it
# ran: this shell's reaped children, read from /proc before and after. A
# stage's processes are all waited for (sudo, unshare, ctest and ninja wait
# for theirs), so theirs are counted too.
stages=()
cpu_ticks() {
  local stat fields
  stat=$(</proc/$$/stat)
  read -ra fields <<<"${stat##*) }"
  echo $((fields[11] + fields[12] + fields[13] + fields[14]))
}
clock() { local t=${EPOCHREALTIME/[^0-9]/}; echo $((t / 1000)); }
# stage NAME COMMAND...: runs COMMAND as the stage NAME; a failure ends the
# command with the stage's status.
stage() {
  local name=$1 start_ms start_cpu status=0
  shift
  echo "== $name"
  start_ms=$(clock) start_cpu=$(cpu_ticks)
  current=("$name" "$start_ms" "$start_cpu")
  "$@" || status=$?
  stages+=("$name|$(($(clock) - start_ms))|$((($(cpu_ticks) - start_cpu) * 1000 / ticks))|$status")
  current=()
  [ "$status" -eq 0 ] || exit "$status"
}
minutes() { printf '%d:%02d' $(($1 / 60000)) $(($1 / 1000 % 60)); }
cost_table() {
  local status=$? row name wall cpu result total_wall total_cpu=0
  # A stage cut short (a signal, or set -e in this shell) is shown as such.
  if [ ${#current[@]} -gt 0 ]; then
    stages+=("${current[0]}|$(($(clock) - current[1]))|$((($(cpu_ticks) - current[2]) * 1000 / ticks))|cut short")
  fi
  [ ${#stages[@]} -gt 0 ] || return "$status"
  echo
  echo "== cost of each stage on $(nproc) processors (CPU: user + system of all it ran)"
  printf '%-22s %8s %8s %5s  %s\n' stage wall CPU CPU/s result
  for row in "${stages[@]}"; do
    IFS='|' read -r name wall cpu result <<<"$row"
    total_cpu=$((total_cpu + cpu))
    [ "$result" != 0 ] || result=passed
    [[ "$result" =~ ^[0-9]+$ ]] && result="failed ($result)"
    printf '%-22s %8s %8s %5s  %s\n' "$name" "$(minutes "$wall")" "$(minutes "$cpu")" \
      "$(awk -v c="$cpu" -v w="$wall" 'BEGIN { printf "%.1f", w ? c / w : 0 }')" "$result"
  done
  total_wall=$(($(clock) - began))
  printf '%-22s %8s %8s %5s\n' "total (start to end)" "$(minutes "$total_wall")" "$(minutes "$total_cpu")" \
    "$(awk -v c="$total_cpu" -v w="$total_wall" 'BEGIN { printf "%.1f", w ? c / w : 0 }')"
  return "$status"
}
ticks=$(getconf CLK_TCK)
began=$(clock)
current=()
trap cost_table EXIT

stage install-deps ./scripts/install-deps.sh

jobs=$(nproc)
# Any sanitizer report fails the run. Its exit status is one the launcher
# never gives: with the default of 1, a report in a launch that is meant to
# fail (status 1) with its standard error on /dev/null would pass unseen.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:exitcode=86}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:exitcode=86}"

build() { cmake --preset debug && cmake --build --preset debug; }
stage "build (debug)" build
stage "ctest (debug)" ctest --preset debug -j "$jobs"

# Every further stage (arm64, format, fuzz, tidy, ThreadSanitizer, valgrind)
# keeps a script of its own.
for script in scripts/test-stages/*.sh; do
  [ -e "$script" ] || continue
  stage "$(basename "$script" .sh)" bash "$script"
done
