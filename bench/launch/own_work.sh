#!/usr/bin/env bash
# The launcher's own work: everything a launch does before it loads the
# runtime library and after the application's main has returned, on runtime
# doubles, so that nearly everything left is the launcher's.
#
# 1. Instructions, with callgrind, which repeats exactly, on the tests'
#    double (tests/support/fake_jvm.cpp, recording off): the whole process, then
#    split by phase. The runtime part (dlopen, JNI_CreateJavaVM and the
#    application call up to the return of main) is taken out; what the
#    launcher's own code does inside the application call is shown apart.
# 2. Wall time on the timing double (timing_jvm.c). That double is plain C:
#    the tests' double is C++, and loading it would bring the shared C++
#    runtime into every process, which is no part of any launcher's work.
#    a. hyperfine: the launcher against the minimal host on the same double,
#       which does the same runtime part and nothing else; the difference is
#       the launcher's own work. An empty process and empty C++ programs are
#       timed beside them for scale. The runs go in rounds with the order
#       turned (common.sh says why).
#    b. launch_phases: the same launches split by the clock at the end of
#       dlopen and at main's return, so that the work before and after
#       shows apart.
#    c. hyperfine again with the double taking 20 ms to start the runtime
#       (TIMING_JVM_START_MS), as a real one takes 40 ms and more: by the
#       end the launcher's output pump has long settled, as in every real
#       launch. With an instant start, the pump's own start-up can still be
#       running when the launch ends, which no real launch sees.
# With BASELINE=<another starter> (for example one built from an earlier
# commit), that launcher is measured beside the others as "baseline".
# Usage: bench/launch/own_work.sh [--rounds N] [--runs N] [hyperfine options...]
set -euo pipefail

rounds=10
runs=30
source "$(dirname "$0")/../build.sh"
bench_options --rest --rounds=rounds --runs=runs -- "$@"
set -- "${bench_rest[@]}"

source "$(dirname "$0")/common.sh"
cmake --build "$build" --target timing_jvm launch_phases >/dev/null
results=$PWD/$build/bench/launch/results
mkdir -p "$results"

options=(--base-directory "$work/data" --no-shortcut)
variants=(starter:"$build/src/starter" starter_shared_cxx:"$build/bench/launch/starter_shared_cxx"
  starter_static_cxx_whole:"$build/bench/launch/starter_static_cxx_whole"
  starter_static_decompressors:"$build/bench/launch/starter_static_decompressors")
[ -z "${BASELINE:-}" ] || variants+=(baseline:"$BASELINE")
# The double records nothing without FAKE_JVM_RECORD.
unset FAKE_JVM_RECORD FAKE_JVM_CREATE_RESULT FAKE_JVM_EMPTY FAKE_JVM_NULL FAKE_JVM_THROW
fake_home=$(fake_java_home)
timing_home=$work/timing-jdk
mkdir -p "$timing_home/lib/server"
ln -sfn "$PWD/$build/bench/launch/libtiming_jvm.so" "$timing_home/lib/server/libjvm.so"
for variant in "${variants[@]}"; do
  install_app "$work/fake/${variant%%:*}" "$fake_home" "${variant#*:}"
  install_app "$work/timing/${variant%%:*}" "$timing_home" "${variant#*:}"
  check_runs "$work/fake/${variant%%:*}/starter" "${options[@]}"
  check_runs "$work/timing/${variant%%:*}/starter" "${options[@]}"
done
fake_host=("$minimal_host" "$fake_libjvm" "$bench_jar" "${options[@]}")
timing_host=("$minimal_host" "$timing_home/lib/server/libjvm.so" "$bench_jar" "${options[@]}")
check_runs "${fake_host[@]}"
check_runs "${timing_host[@]}"

# phases ANNOTATION: the launcher's instructions by phase, from
# callgrind_annotate --inclusive=yes. Each figure is a function's inclusive
# count, or a difference of them; functions are matched by name.
phases() {
  awk '
    /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1; next }
    / \[.*\]$/ {
      count = $1; gsub(",", "", count)
      line = $0
      sub(/^ *[0-9,]+ \( *[0-9.]+%\)  /, "", line)
      object = line; sub(/.* \[/, "", object); sub(/\]$/, "", object)
      name = line; sub(/ \[[^\[]*\]$/, "", name)
      # Drop the source file, which is "???" without debug information.
      if (match(name, /^[^ (]*:/)) name = substr(name, RLENGTH + 1)
      entries[++n] = name; counts[n] = count; objects[n] = object
    }
    # The largest inclusive count of a function whose name matches, in an
    # object whose path matches.
    function get(pattern, object_pattern,    i, best) {
      best = 0
      for (i = 1; i <= n; ++i)
        if (entries[i] ~ pattern && objects[i] ~ object_pattern && counts[i] + 0 > best) best = counts[i] + 0
      return best
    }
    # Thousands apart, as callgrind prints them (mawk has no printf flag for it).
    function grouped(value,    text) {
      text = sprintf("%d", value)
      while (text ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]($|,)/, ",&", text)
      return text
    }
    function show(label, value) { printf "  %-58s %11s\n", label, grouped(value) }
    function row(label, value) { show(label, value); listed += value }
    END {
      launcher = "/starter$"
      loader = get("^_dl_start$", "ld-linux")
      below_main = get("^\\(below main\\)$", launcher)
      main_ = get("^main$", launcher)
      exit_ = get("^exit$", "libc")
      parse = get("^parse_command_line\\(", launcher)
      launch = get("^launch\\(", launcher)
      steps_2_4 = get("^find_app_directory\\(", launcher) + get("^resolve_app_metadata\\(", launcher) \
        + get("^resolve_startup_parameters\\(", launcher)
      step_5 = get("^redirect_output\\(", launcher)
      steps_6_8 = get("^vm_options\\(", launcher) + get("^find_java_runtime\\(", launcher) \
        + get("^prepend_library_path\\(", launcher)
      create = get("^create_vm\\(", launcher)
      dlopen_ = get("^dlopen@@", "libc")
      create_java_vm = get("^JNI_CreateJavaVM$", "fake_jvm")
      run = get("^run_application\\(", launcher)
      call = get("^\\(anonymous namespace\\)::call_main\\(", launcher)
      pump = get("^start_thread$", "libc")
      double_ = 0
      split("find_class get_static_method_id get_method_id new_string new_object_array set_object_array_element new_object call_static_void_method exception_check", calls, " ")
      for (c in calls) double_ += get("^\\(anonymous namespace\\)::" calls[c] "\\(", "fake_jvm")

      own = total - dlopen_ - create_java_vm - call
      show("whole process", total)
      show("  runtime part: dlopen of the double", dlopen_)
      show("  runtime part: JNI_CreateJavaVM of the double", create_java_vm)
      show("  runtime part: application call, up to main returning", call)
      show("    of which the double answering the calls", double_)
      show("    of which the launcher building the parameter object", call - double_)
      show("launcher'"'"'s own work", own)
      row("  loader: mapping and relocating the launcher and libraries", loader)
      row("  C library start-up and static constructors", below_main - main_ - exit_)
      row("  command line", parse)
      row("  steps 2-4: app directory, manifest, start-up parameters", steps_2_4)
      row("  step 5: log rotation, redirection, pump thread start", step_5)
      row("  steps 6-8: VM options, runtime search, LD_LIBRARY_PATH", steps_6_8)
      row("  create_vm around dlopen and JNI_CreateJavaVM", create - dlopen_ - create_java_vm)
      row("  after main: release_vm", run - call)
      row("  exit: handlers, draining the output pump", exit_)
      row("  output pump thread", pump)
      show("  the rest (main and launch themselves, kernel entry)", own - listed)
    }' "$1"
}

# instructions NAME COMMAND...: callgrind's count for one run, its
# annotation kept as NAME.out.txt.
instructions() {
  local out=$results/callgrind-$1.out
  shift
  (cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$out" "$@") 2>"$out.log"
  callgrind_annotate --inclusive=yes --threshold=100 "$out" >"$out.txt" 2>/dev/null
  awk '/PROGRAM TOTALS/ { print $1 }' "$out.txt"
}

echo "== instructions (callgrind), on the tests' double"
echo "-- for scale: empty_c $(instructions empty-c "$PWD/$build/bench/launch/empty_c"), minimal_host" \
  "$(instructions minimal-host "${fake_host[@]}")"
for variant in "${variants[@]}"; do
  label=${variant%%:*}
  first=$(instructions "$label-1" "$work/fake/$label/starter" "${options[@]}")
  second=$(instructions "$label-2" "$work/fake/$label/starter" "${options[@]}")
  echo "-- $label; two runs: $first, $second"
  phases "$results/callgrind-$label-1.out.txt"
done
echo

# own_work_wall PREFIX: hyperfine rounds of the launchers, the minimal host and
# the empty programs on the timing double, then the own work per launcher.
own_work_wall() {
  local prefix=$1
  shift
  rm -f "$prefix"-*.json
  timed_rounds "$rounds" "$runs" "$prefix" "$@" -- \
    starter "$work/timing/starter/starter ${options[*]}" \
    minimal_host "${timing_host[*]}" \
    starter_shared_cxx "$work/timing/starter_shared_cxx/starter ${options[*]}" \
    starter_static_cxx_whole "$work/timing/starter_static_cxx_whole/starter ${options[*]}" \
    starter_static_decompressors "$work/timing/starter_static_decompressors/starter ${options[*]}" \
    empty_c "$build/bench/launch/empty_c" \
    empty_cxx_shared "$build/bench/launch/empty_cxx_shared" \
    empty_cxx_static "$build/bench/launch/empty_cxx_static"
  echo "-- all rounds"
  aggregate minimal_host empty_c -- "$prefix"-*.json
  # The launcher's own work is what it takes beyond the minimal host, which
  # does the same runtime part on the same double and nothing else.
  jq -L "$bench" -r -s '
    include "stats";
    (map(.results[]) | group_by(.command) | map({key: .[0].command, value: (map(.times) | add | median * 1000)})
     | from_entries) as $m
    | (map(.results | map({key: .command, value: (.times | median * 1000)}) | from_entries)) as $rounds
    | ["starter", "starter_shared_cxx", "starter_static_cxx_whole", "starter_static_decompressors"][] as $c
    | ($rounds | map(.[$c] - .minimal_host)) as $per_round
    | [$c, $m[$c] - $m.minimal_host, ($per_round | median), ($per_round | min), ($per_round | max)] | @tsv' \
    "$prefix"-*.json |
    awk -F '\t' '{ printf "  own work of %-24s %6.3f ms (medians; by round %.3f, %.3f … %.3f ms)\n", $1, $2, $3, $4, $5 }'
}

echo "== wall time (hyperfine), on the timing double"
own_work_wall "$results/own-work" "$@"
echo

echo "== wall time (hyperfine), on the timing double taking 20 ms to start"
TIMING_JVM_START_MS=20 own_work_wall "$results/own-work-started" "$@"
echo

echo "== wall time by phase (launch_phases), on the timing double; $((rounds * runs)) turns"
"$build/bench/launch/launch_phases" $((rounds * runs)) "$work/stamps" "minimal_host=${timing_host[*]}" \
  "starter=$work/timing/starter/starter ${options[*]}" \
  "starter_shared_cxx=$work/timing/starter_shared_cxx/starter ${options[*]}" \
  "starter_static_cxx_whole=$work/timing/starter_static_cxx_whole/starter ${options[*]}" \
  "starter_static_decompressors=$work/timing/starter_static_decompressors/starter ${options[*]}"
