#!/usr/bin/env bash
# Start-up of a Swing application: time to main and time to its first
# window, under a private X server (Xvfb), on every JDK under /usr/lib/jvm
# that has jlink, for four workloads (workload.sh): "small", a window like
# the demo's; "large", 230 classes of its own with a 10-menu bar, a 500 x 20
# table and four dialogs built; "splash", a splash window of its own first,
# then 3,000 classes of its own, then large's window (its time to the window
# is the time to that main window); and "real", a real application from
# Debian's archive (JOSM, 5,000 classes, to its main frame after its
# splash), its jars merged into velmora.jar.
#
# Side by side, per JDK and workload:
#   java_cp      the JDK's java -Xmx512m -XX:+UseSerialGC -cp velmora.jar
#                running JavaLaunch (a reference of the ratios)
#   java_cp_17   the same on Debian's JDK 17, what a Debian 12 user would
#                otherwise run (the other reference), in the runs of every
#                other JDK
#   starter_jdk  the launcher, its jre/ a link to the full JDK
#   no_cds       the launcher with the bundled runtime as it shipped before:
#                jlink over the modules jdeps names, no class-data archive
#   jdk_cds      the bundled runtime with the JDK's class-data archive
#                (jlink --generate-cds-archive), what the tarball ships
#   app_archive  what the .deb and the .rpm ship: a runtime made for the
#                image's place (make_runtime.cmake's INSTALLED_AT) with the
#                archive of the application's classes of a training run's
#                class list (packaging/train.sh) that the runtime's release
#                can use safely (packaging/app_archive.cmake: a layer on the
#                JDK's archive before release 24, a static archive with
#                ahead-of-time class linking from it on, an AOT cache with
#                the method profiles of a second training run where the
#                runtime refuses it for a replaced jar), dumped by the
#                install script (packaging/dump_archive.sh)
#   stale_archive  app_archive after its jar was replaced (a new
#                modification time): the runtime drops the layer and keeps
#                the JDK's archive, or maps none of the static archive
# Every runtime here is made by packaging/make_runtime.cmake and the install
# script, as shipped. The designs decided against (one static archive of
# everything, JEP 483's cache) are no longer built: bench/results-2026-12.md,
# section 8, keeps their figures and why.
# The application ends itself at the mark (VELMORA_STARTUP_EXIT, Marks.java),
# so hyperfine's time is the time to that mark plus a halt.
#
#
# The runtime's own start-up options: --candidates FILE, one candidate a
# line, "NAME OPTION...", makes app_archive once more per line with those
# options in the runtime (make_runtime.cmake's CANDIDATE_OPTIONS), as
# app_archive_NAME, and times them beside app_archive and the java -cp
# references only (not starter_jdk, no_cds, jdk_cds or stale_archive).
# --steady SECONDS then also measures the speed after the start: one run of
# each of them with VELMORA_STARTUP_EXIT=steady (Marks.java), the units of
# fixed work done in each tenth of SECONDS once the window is open.
#
# Usage: bench/startup/startup.sh [--rounds N] [--runs N] [--jdk NAME] [--workload NAME]
#          [--candidates FILE] [--steady SECONDS]
set -euo pipefail

rounds=4
runs=5
only_jdk=
only_workload=
candidates_file=
steady=
source "$(dirname "$0")/../build.sh"
bench_options --rounds=rounds --runs=runs --jdk=only_jdk --workload=only_workload \
  --candidates=candidates_file --steady=steady -- "$@"
candidates=()
candidate_options=()
if [ -n "$candidates_file" ]; then
  while read -r name options; do
    case $name in "" | "#"*) continue ;; esac
    candidates+=("$name")
    candidate_options+=("$options")
  done <"$candidates_file"
fi

source "$(dirname "$0")/../launch/common.sh"
results=$PWD/$build/bench/startup/results
mkdir -p "$results"
packaging=$PWD/packaging

# The private X server, ended with the run.
source "$packaging/xvfb.sh"
xvfb_pid=
# A run that fails leaves the data directory it used (the launcher's logs,
# an application's own) in the results, as failed-data.
trap 'status=$?; [ "$status" = 0 ] || [ ! -d "${data:-}" ] || { rm -rf "$results/failed-data"; cp -a "$data" "$results/failed-data"; }
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
start_xvfb "$work" 1280x1024x24 || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=$xvfb_display

compiler=$(installed_jdks | head -n 1)
bench/startup/workload.sh "$compiler" "$work/workloads" >/dev/null
# The module the install script loads the application's classes with.
"$compiler/bin/javac" --release 17 -d "$work/classlist" "$packaging/classlist/module-info.java" \
  "$packaging/classlist/velmora/classlist/LoadClasses.java"
"$compiler/bin/jar" --create --file "$work/velmora.classlist.jar" -C "$work/classlist" .
data=$work/data
mkdir -p "$data"

# image DIR JAR RUNTIME: the launcher, the jar and a link to the runtime
# side by side.
image() {
  mkdir -p "$1"
  cp "$build/src/starter" "$1/starter"
  cp "$2" "$1/velmora.jar"
  ln -sfn "$3" "$1/jre"
}

# check NAME MARK COMMAND...: one run reaches MARK and leaves no error
# output (the launcher's app_err.log, java's standard error).
check() {
  local name=$1 mark=$2
  shift 2
  rm -f "$data/app_err.log" "$work/mark"
  local status=0
  VELMORA_STARTUP_EXIT=$mark VELMORA_STARTUP_MARK_FILE=$work/mark "$@" >/dev/null 2>"$work/stderr" || status=$?
  local errors
  errors=$(cat "$work/stderr" "$data/app_err.log" 2>/dev/null || true)
  if [ "$status" -ne 0 ] || [ "$(cat "$work/mark" 2>/dev/null)" != "$mark" ] || [ -n "$errors" ]; then
    echo "$name does not reach $mark cleanly (status $status): $errors" >&2
    exit 1
  fi
}

# cpu_time REFERENCE -- JSON...: the processor time (user + system) of each
# command, the mean of its rounds' means, and its ratio to REFERENCE's by
# round (median, min … max). Wall time on a busy machine follows the
# scheduler as much as the work; the work itself shows here.
cpu_time() {
  local reference=$1
  shift 2
  jq -L "$bench" -r -s --arg reference "$reference" '
    include "stats";
    (.[0].results | map(.command)) as $order
    | map(.results | map({key: .command, value: ((.user + .system) * 1000)}) | from_entries) as $rounds
    | $order[] as $c
    | ($rounds | map(.[$c])) as $own
    | ($rounds | map(.[$c] / .[$reference])) as $ratio
    | [$c, ($own | add / length), ($ratio | median), ($ratio | min), ($ratio | max)] | @tsv
  ' "$@" | awk -F '\t' -v reference="$reference" '
    !header++ { printf "  %-26s %12s   %s\n", "processor time", "mean", "/ " reference " by round: median (min … max)" }
    { printf "  %-26s %9.1f ms   %.3f (%.3f … %.3f)\n", $1, $2, $3, $4, $5 }'
}

size_of() { du -sb --dereference "$1" | awk '{ printf "%.1f MB", $1 / 1e6 }'; }

# Debian's JDK 17, the other reference.
jdk17=$(readlink -f /usr/lib/jvm/java-17-openjdk-amd64)
for home in $(installed_jdks); do
  jdk=$(basename "$home")
  [ -z "$only_jdk" ] || [ "$jdk" = "$only_jdk" ] || continue
  [ -x "$home/bin/jlink" ] || { echo "== $jdk: no jlink, skipped"; continue; }
  release=$("$home/bin/java" -XshowSettings:properties -version 2>&1 |
    sed -n 's/^ *java.specification.version = \([0-9]*\).*/\1/p')
  for workload in small large splash real; do
    [ -z "$only_workload" ] || [ "$workload" = "$only_workload" ] || continue
    jar=$work/workloads/$workload/velmora.jar
    dir=$work/$jdk/$workload
    mkdir -p "$dir"
    echo "== $jdk ($("$home/bin/java" -version 2>&1 | head -n 1)), workload $workload"

    cmake "-DJAR=$jar" "-DJDEPS=$home/bin/jdeps" "-DJLINK=$home/bin/jlink" "-DRELEASE=$release" \
      "-DOUTPUT=$dir/rt-cds" "-DMODULES=$dir/rt.modules" -P "$packaging/make_runtime.cmake" >"$dir/jlink.log" 2>&1 ||
      { cat "$dir/jlink.log" >&2; exit 1; }
    cp -a "$dir/rt-cds" "$dir/rt-nocds"
    rm -f "$dir/rt-nocds/lib/server/"*.jsa

    image "$dir/starter_jdk" "$jar" "$home"
    image "$dir/no_cds" "$jar" "$dir/rt-nocds"
    image "$dir/jdk_cds" "$jar" "$dir/rt-cds"
    # The training run, as the build does it (its report says how it ended).
    "$packaging/train.sh" "$dir/jdk_cds" "$dir/classlist" 60 2
    # The packages' runtime, made for where each image is, and the install
    # script's dump; the stale one's jar then replaced.
    made=(app_archive)
    [ "${#candidates[@]}" -gt 0 ] || made+=(stale_archive)
    for ((c = 0; c < ${#candidates[@]}; ++c)); do made+=("app_archive_${candidates[$c]}"); done
    for variant in "${made[@]}"; do
      extra=
      for ((c = 0; c < ${#candidates[@]}; ++c)); do
        [ "$variant" != "app_archive_${candidates[$c]}" ] || extra=${candidate_options[$c]}
      done
      mkdir -p "$dir/$variant"
      cp "$build/src/starter" "$dir/$variant/starter"
      cp "$jar" "$dir/$variant/velmora.jar"
      cmake "-DJAR=$jar" "-DJDEPS=$home/bin/jdeps" "-DJLINK=$home/bin/jlink" "-DRELEASE=$release" \
        "-DOUTPUT=$dir/$variant/jre" "-DMODULES=$dir/$variant.modules" "-DINSTALLED_AT=$dir/$variant/jre" \
        "-DLOADER=$work/velmora.classlist.jar" "-DCLASS_LIST=$dir/classlist" "-DRECORDING=$dir/$variant.recording" \
        "-DCANDIDATE_OPTIONS=$extra" -P "$packaging/make_runtime.cmake" >"$dir/jlink.log" 2>&1 ||
        { cat "$dir/jlink.log" >&2; exit 1; }
      mkdir -p "$dir/$variant/jre/lib/velmora"
      cp "$dir/classlist" "$dir/$variant/jre/lib/velmora/classlist"
      # An AOT cache's configuration, recorded as the build records it
      # (packaging/aot_configuration.cmake), the cache created by the
      # install script below; its time said.
      if [ -d "$dir/$variant.recording" ]; then
        cmake "-DSTARTER=$build/src/starter" "-DJAR=$jar" "-DRECORDING=$dir/$variant.recording" \
          "-DTRAIN=$packaging/train.sh" "-DIMAGE=$dir/$variant.training" "-DOUTPUT=$dir/$variant/jre/lib/velmora/aot-configuration" \
          "-DSTAMP=$dir/$variant.stamp" -DTIME_LIMIT=60 -DQUIET_TIME=2 "-DTIME=$(stat -c %Y "$dir/$variant/velmora.jar")" \
          -P "$packaging/aot_configuration.cmake"
      fi
      dump_start=$(date +%s%N)
      "$PWD/$build/packaging/dump_archive.sh" "$dir/$variant"
      echo "-- $variant: the install script's dump took $((($(date +%s%N) - dump_start) / 1000000)) ms"
    done
    if [ "${#candidates[@]}" -gt 0 ]; then
      variants=("${made[@]}")
    else
      touch "$dir/stale_archive/velmora.jar"
      variants=(starter_jdk no_cds jdk_cds app_archive stale_archive)
    fi
    echo "-- the packages' archive: $(cat "$dir/app_archive/jre/lib/velmora/archive")"

    echo "-- runtime sizes (jre/; lib/server/classes.jsa; the application's archive, lib/server/velmora.jsa)"
    for variant in no_cds jdk_cds "${made[@]}"; do
      [ "$variant" != stale_archive ] || continue
      printf '  %-12s %s; %s; %s\n' "$variant" "$(size_of "$dir/$variant/jre/")" \
        "$( [ -e "$dir/$variant/jre/lib/server/classes.jsa" ] && size_of "$dir/$variant/jre/lib/server/classes.jsa" || echo none)" \
        "$( [ -f "$dir/$variant/jre/lib/server/velmora.jsa" ] && [ ! -L "$dir/$variant/jre/lib/server/velmora.jsa" ] &&
          size_of "$dir/$variant/jre/lib/server/velmora.jsa" || echo none)"
    done

    java_cp=("$home/bin/java" -Xmx512m -XX:+UseSerialGC -cp "$dir/jdk_cds/velmora.jar" "$java_launch_class"
      --base-directory "$data")
    commands=(java_cp "${java_cp[*]}")
    for mark in main window; do check java_cp "$mark" "${java_cp[@]}"; done
    references=(java_cp)
    if [ "$release" != 17 ] && [ -x "$jdk17/bin/java" ]; then
      java_cp_17=("$jdk17/bin/java" "${java_cp[@]:1}")
      for mark in main window; do check java_cp_17 "$mark" "${java_cp_17[@]}"; done
      commands+=(java_cp_17 "${java_cp_17[*]}")
      references+=(java_cp_17)
    fi
    for variant in "${variants[@]}"; do
      for mark in main window; do check "$variant" "$mark" "$dir/$variant/starter" --base-directory "$data"; done
      commands+=("$variant" "$dir/$variant/starter --base-directory $data")
    done
    for mark in main window; do
      echo "-- time to $mark (load average before: $(cut -d ' ' -f 1-3 /proc/loadavg))"
      rm -f "$results/startup-$jdk-$workload-$mark"-*.json
      export VELMORA_STARTUP_EXIT=$mark
      timed_rounds "$rounds" "$runs" "$results/startup-$jdk-$workload-$mark" -- "${commands[@]}"
      echo "-- $jdk, $workload, time to $mark, all rounds (load average after: $(cut -d ' ' -f 1-3 /proc/loadavg))"
      aggregate "${references[@]}" jdk_cds -- "$results/startup-$jdk-$workload-$mark"-*.json
      cpu_time java_cp -- "$results/startup-$jdk-$workload-$mark"-*.json
    done
    unset VELMORA_STARTUP_EXIT
    if [ -n "$steady" ]; then
      echo "-- after the window: units of fixed work in each tenth of $steady s (load average before: $(cut -d ' ' -f 1-3 /proc/loadavg))"
      for ((k = 0; k < ${#commands[@]}; k += 2)); do
        rm -f "$work/mark"
        VELMORA_STARTUP_EXIT=steady VELMORA_STARTUP_STEADY_SECONDS=$steady VELMORA_STARTUP_MARK_FILE=$work/mark \
          ${commands[k + 1]} >/dev/null 2>&1 || true
        read -r mark slices <"$work/mark" || true
        [ "${mark:-}" = steady ] || { echo "${commands[k]} did not finish its steady work" >&2; exit 1; }
        printf '  %-26s %s; the last tenth %s\n' "${commands[k]}" "$slices" "${slices##* }"
      done
    fi
    echo
  done
done
