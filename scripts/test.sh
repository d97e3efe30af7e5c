#!/usr/bin/env bash
# Builds and runs every test: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the launcher under test included, then each
# script of scripts/test-stages. At its end, and at a failing stage's, a
# table gives each stage's wall time and CPU time.
#
#   ./scripts/test.sh                 every stage, up to the first that fails
#   ./scripts/test.sh --keep-going    every stage, whichever fail; the status
#                                     is the first failure's
#   ./scripts/test.sh --only STAGE    one of them: build, ctest (after the
#                                     build) or a scripts/test-stages name
# shellcheck disable=SC2317 # cost_table and build are called through the trap and stage
set -euo pipefail
cd "$(dirname "$0")/.."

only=""
keep_going=""
usage="usage: $0 [--keep-going] [--only STAGE]"
while [ $# -gt 0 ]; do
  case $1 in
    --keep-going) keep_going=1 ;;
    --only)
      [ $# -ge 2 ] || { echo "$usage" >&2 && exit 2; }
      only=$2
      shift
      if [ "$only" != build ] && [ "$only" != ctest ] && [ ! -f "scripts/test-stages/$only.sh" ]; then
        names=(scripts/test-stages/*.sh)
        names=("${names[@]##*/}")
        echo "test.sh: --only takes build, ctest or one of: ${names[*]%.sh}" >&2
        exit 2
      fi ;;
    *) echo "$usage" >&2 && exit 2 ;;
  esac
  shift
done

# Each stage runs in a subshell of its own, which measures itself: its wall
# time, and its CPU time (user + system) with that of every process it ran
# and waited for, read from /proc at its end. Processes run through sudo,
# unshare, ctest or ninja are waited for by those, so they are counted too.
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
ticks=$(getconf CLK_TCK)
order=()
beside=()
now_ms() {
  local t=${EPOCHREALTIME/[^0-9]/}
  now=$((t / 1000))
}
cpu_ms() {
  local stat fields
  read -r stat </proc/$BASHPID/stat
  read -ra fields <<<"${stat##*) }"
  cpu=$(((fields[11] + fields[12] + fields[13] + fields[14]) * 1000 / ticks))
}
# measure NAME COMMAND...: COMMAND, in the calling subshell; its figures go
# to $logs/NAME.cost.
measure() {
  local name=$1 start start_cpu status=0 now cpu
  shift
  now_ms
  start=$now
  cpu_ms
  start_cpu=$cpu
  echo "$start" >"$logs/$name.start"
  "$@" || status=$?
  now_ms
  cpu_ms
  echo "$((now - start)) $((cpu - start_cpu)) $status" >"$logs/$name.cost"
  return "$status"
}
# stage NAME COMMAND...: runs COMMAND as the stage NAME; a failure ends the
# test command with the stage's status, or with --keep-going, is kept for its
# end.
failed=0
stage() {
  local status=0
  order+=("$1")
  echo "== $1"
  (measure "$@") || status=$?
  [ "$status" -eq 0 ] || [ -n "$keep_going" ] || exit "$status"
  [ "$failed" -ne 0 ] || failed=$status
}
# stage_beside NAME COMMAND...: starts the stage NAME beside the stages that
# follow, its output in $logs/NAME.log, shown when it has ended (wait_beside).
stage_beside() {
  order+=("$1")
  echo "== $1: started, beside what follows (output: $logs/$1.log)"
  (measure "$@") >"$logs/$1.log" 2>&1 &
  beside+=("$1:$!")
}
# wait_beside: waits for the stages started beside, shows their output, and
# ends the test command if one of them failed.
wait_beside() {
  local entry status=0 first=0
  for entry in "${beside[@]}"; do
    status=0
    wait "${entry##*:}" || status=$?
    echo "== ${entry%:*} (started beside), its output:"
    cat "$logs/${entry%:*}.log"
    [ "$first" -ne 0 ] || first=$status
  done
  beside=()
  [ "$first" -eq 0 ] || [ -n "$keep_going" ] || exit "$first"
  [ "$failed" -ne 0 ] || failed=$first
}
minutes() { printf '%d:%02d' $(($1 / 60000)) $(($1 / 1000 % 60)); }
ratio() { awk -v c="$1" -v w="$2" 'BEGIN { printf "%.1f", w ? c / w : 0 }'; }
cost_table() {
  local status=$? name wall cpu result total_cpu=0
  # A test command that ends early lets the stages started beside end first.
  if [ ${#beside[@]} -gt 0 ]; then
    wait || true
    for name in "${beside[@]}"; do echo "== ${name%:*} (started beside), its output:" && cat "$logs/${name%:*}.log"; done
  fi
  [ ${#order[@]} -gt 0 ] || return "$status"
  echo
  echo "== each stage's cost, on $(nproc) processors (CPU: user + system time of all it ran)"
  printf '%-26s %8s %8s %5s  %s\n' stage wall CPU CPU/s result
  for name in "${order[@]}"; do
    if [ -f "$logs/$name.cost" ]; then
      read -r wall cpu result <"$logs/$name.cost"
      total_cpu=$((total_cpu + cpu))
      case $result in 0) result=passed ;; *) result="failed ($result)" ;; esac
      printf '%-26s %8s %8s %5s  %s\n' "$name" "$(minutes "$wall")" "$(minutes "$cpu")" "$(ratio "$cpu" "$wall")" "$result"
    elif [ -f "$logs/$name.start" ]; then
      now_ms
      printf '%-26s %8s %8s %5s  %s\n' "$name" "$(minutes $((now - $(cat "$logs/$name.start"))))" - - "cut short"
    fi
  done
  now_ms
  printf '%-26s %8s %8s %5s\n' "total (start to end)" "$(minutes $((now - began)))" "$(minutes "$total_cpu")" \
    "$(ratio "$total_cpu" $((now - began)))"
  return "$status"
}
now_ms
began=$now
trap cost_table EXIT

stage install-deps ./scripts/install-deps.sh

jobs=$(nproc)
# Any sanitizer report fails the run. Its exit status is one the launcher
# never gives: with the default of 1, a report in a launch that is meant to
# fail (status 1) with its standard error on /dev/null would pass unseen.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:exitcode=86}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:exitcode=86}"

build() { cmake --preset debug && cmake --build --preset debug; }
if [ -n "$only" ] && [ "$only" != build ] && [ "$only" != ctest ]; then
  stage "$only" bash "scripts/test-stages/$only.sh"
  exit "$failed"
fi
# Beside the build, what has no timing in it, so that it cannot make a test
# fail by taking processors from it: the Debian 13 stage's root when the cache
# has none (its downloads wait on the network; it needs root, so only where
# that asks for no password), the layout, the fuzzers (bar libFuzzer's 10 s
# for one input), tidy, the trees of the ThreadSanitizer and valgrind stages,
# and the first packages of the arm64 stage (its JDK's downloads, the x86-64
# packages whose training run its own take). They end before the tests
# begin: the tests, and the stages that run tests of their own, run alone.
if [ -z "$only" ]; then
  if [ -f scripts/test-stages/debian13.sh ] && { [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; }; then
    stage_beside "debian13 root" bash scripts/test-stages/debian13.sh --root-only
  fi
  for name in format fuzz tidy; do
    [ ! -f "scripts/test-stages/$name.sh" ] || stage_beside "$name" bash "scripts/test-stages/$name.sh"
  done
  for name in tsan valgrind; do
    [ ! -f "scripts/test-stages/$name.sh" ] ||
      stage_beside "$name build" bash "scripts/test-stages/$name.sh" --build-only
  done
  if [ -f scripts/test-stages/arm64.sh ]; then
    stage_beside "arm64 prepare" bash scripts/test-stages/arm64.sh --prepare
    export STARTER_ARM64_PREPARED=1
  fi
fi
stage "build (debug)" build
[ "$only" != build ] || exit "$failed"
wait_beside
stage "ctest (debug)" ctest --preset debug -j "$jobs"
[ "$only" != ctest ] || exit "$failed"

# Every further stage (arm64, Debian 13, ThreadSanitizer, valgrind) keeps a
# script of its own. On 4 processors or more, the Debian 13 package with the
# AOT cache runs beside the arm64 stage: on 8, alone, they kept 2.5 and 1.4
# processors busy (the one waits on the emulator and its root, the other on
# its roots and windows), so together they leave processors free, and the
# arm64 tests keep what they have alone on 2. The ThreadSanitizer and
# valgrind stages, whose trees are built and which keep less than one
# processor busy, run beside them too. On fewer, one after the other.
if [ "$jobs" -ge 4 ] && [ -f scripts/test-stages/arm64.sh ] && [ -f scripts/test-stages/debian13_cache.sh ]; then
  for name in debian13_cache tsan valgrind; do
    [ ! -f "scripts/test-stages/$name.sh" ] || stage_beside "$name" bash "scripts/test-stages/$name.sh"
  done
  stage arm64 bash scripts/test-stages/arm64.sh
  wait_beside
fi
for script in scripts/test-stages/*.sh; do
  name=$(basename "$script" .sh)
  [ ! -f "$logs/$name.start" ] || continue
  stage "$name" bash "$script"
done
exit "$failed"
