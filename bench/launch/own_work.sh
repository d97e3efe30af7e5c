#!/usr/bin/env bash
# The launcher's own work: everything a launch does before it loads the
# runtime library and after the application's main has returned. The runtime
# is the test double (tests/jvm/fake_jvm.cpp, recording off), so nearly
# everything left is the launcher's.
#
# 1. Instructions, with callgrind, which repeats exactly: the whole process,
#    then split by phase. The runtime part (dlopen, JNI_CreateJavaVM and the
#    application call up to the return of main) is taken out; what the
#    launcher's own code does inside the application call is shown apart.
# 2. Wall time, with hyperfine: the launcher on the double against the
#    minimal host on the same double, which does the same runtime part and
#    nothing else; the difference is the launcher's own work. An empty
#    process and empty C++ programs are timed beside them for scale.
# Usage: bench/launch/own_work.sh [--runs N] [hyperfine options...]
set -euo pipefail

runs=300
if [ "${1:-}" = --runs ]; then
  runs=$2
  shift 2
fi

source "$(dirname "$0")/common.sh"
results=$PWD/$build/bench/launch/results
mkdir -p "$results"

fake_home=$(fake_java_home)
install_app "$work/app" "$fake_home"
install_app "$work/app-shared-cxx" "$fake_home" "$build/bench/launch/starter_shared_cxx"
options=(--base-directory "$work/data" --no-shortcut)
starter=("$work/app/starter" "${options[@]}")
shared=("$work/app-shared-cxx/starter" "${options[@]}")
host=("$minimal_host" "$fake_libjvm" "$work/app/velmora.jar" "${options[@]}")
# The double records nothing without FAKE_JVM_RECORD.
unset FAKE_JVM_RECORD FAKE_JVM_CREATE_RESULT FAKE_JVM_EMPTY FAKE_JVM_NULL FAKE_JVM_THROW
check_runs "${starter[@]}"
check_runs "${shared[@]}"
check_runs "${host[@]}"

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
      row("  command line (CLI11)", parse)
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

echo "== instructions (callgrind), launcher on the test double"
for variant in app app-shared-cxx; do
  for round in 1 2; do
    out=$results/callgrind-$variant-$round.out
    (cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$out" "$work/$variant/starter" "${options[@]}") \
      2>"$results/callgrind-$variant-$round.log"
    callgrind_annotate --inclusive=yes --threshold=100 "$out" >"$out.txt" 2>/dev/null
  done
  label="C++ runtime linked in (starter)"
  [ "$variant" = app ] || label="C++ runtime shared (starter_shared_cxx)"
  echo "-- $label; two runs: $(grep -h 'PROGRAM TOTALS' "$results/callgrind-$variant-1.out.txt" "$results/callgrind-$variant-2.out.txt" | awk '{print $1}' | paste -sd ' ')"
  phases "$results/callgrind-$variant-1.out.txt"
done
echo

echo "== wall time (hyperfine), on the test double"
hyperfine -N --warmup 20 --runs "$runs" --export-csv "$results/own-work.csv" --export-json "$results/own-work.json" "$@" \
  --command-name starter "${starter[*]}" \
  --command-name minimal_host "${host[*]}" \
  --command-name starter_shared_cxx "${shared[*]}" \
  --command-name empty_c "$build/bench/launch/empty_c" \
  --command-name empty_cxx_shared "$build/bench/launch/empty_cxx_shared" \
  --command-name empty_cxx_static "$build/bench/launch/empty_cxx_static"
echo "-- summary"
summarise "$results/own-work.csv" minimal_host empty_c
awk -F, 'NR > 1 { median[$1] = $4 * 1000; sd[$1] = $3 * 1000 }
  END {
    printf "  own work = starter - minimal_host: %.3f ms (medians; σ of the two %.3f and %.3f ms)\n",
      median["starter"] - median["minimal_host"], sd["starter"], sd["minimal_host"]
    printf "  with the C++ runtime shared:        %.3f ms\n", median["starter_shared_cxx"] - median["minimal_host"]
    printf "  upper bound, starter - empty_c:     %.3f ms (includes loading the double)\n",
      median["starter"] - median["empty_c"]
  }' "$results/own-work.csv"
