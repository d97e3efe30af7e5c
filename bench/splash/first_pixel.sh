#!/usr/bin/env bash
# Time to the first pixel: the launcher against `java -jar` with the same
# jar and manifest (SplashScreen-Image, and a Main-Class for java that hands
# the demo the same StartupParameters) on the same JDK, under Xvfb, in
# alternating rounds; for the demo's own splash (480x300) and a large one
# (2560x1600). Also the time to the demo's first window, with and without
# the splash. Medians with the spread (the lowest and highest run).
# With BASELINE=<another starter> (one built from an earlier commit, say),
# that launcher runs in every round too, for the splashes.
#   bench/splash/first_pixel.sh [--rounds N] [--jdk PATTERN] [--splashes "demo large none"]
# 15 rounds by default, on every JDK under /usr/lib/jvm with a splash library
# (--jdk: only those whose name matches the shell pattern), for each splash
# named (all three by default): the longer runs that one JDK's figure needs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=build/bench-splash
source bench/build.sh
source packaging/xvfb.sh
rounds=15
jdk_pattern='*'
splashes="demo large none"
bench_options --rounds=rounds --jdk=jdk_pattern --splashes=splashes -- "$@"
for jar in $splashes; do
  case $jar in
  demo | large | none) ;;
  *) echo "--splashes takes demo, large and none, not $jar" >&2 && exit 2 ;;
  esac
done
bench_build "$build" OFF starter velmora_demo_jar launch_bench_jar map_watch

work=$(mktemp -d /tmp/starter-bench-splash-XXXXXX)
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid"; rm -rf "$work"' EXIT
start_xvfb "$work" 2880x1800x24 || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=$xvfb_display

# The demo's jar with JavaLaunch and a Main-Class for java; one variant per
# splash: the demo's, a large one, none.
python3 - "$build/demo/velmora.jar" "$build/bench/launch/velmora.jar" "$work" <<'PY'
import sys, zipfile, zlib, struct
demo, bench, work = sys.argv[1:4]
def png(width, height):
    raw = bytearray()
    for y in range(height):
        raw += b"\0" + bytes((x * 255 // width, y * 255 // height, (x ^ y) & 255)[i] for x in range(width) for i in range(3))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))
large = png(2560, 1600)
launch_class = "com/nimbra/orbek/corvane/bench/JavaLaunch.class"
for name, image in [("demo", "images/splash.png"), ("large", "images/large.png"), ("none", None)]:
    manifest = "Manifest-Version: 1.0\r\nCorvane-Premium: true\r\nMain-Class: com.nimbra.orbek.corvane.bench.JavaLaunch\r\n"
    if image: manifest += f"SplashScreen-Image: {image}\r\n"
    with zipfile.ZipFile(demo) as old, zipfile.ZipFile(bench) as extra, \
         zipfile.ZipFile(f"{work}/{name}.jar", "w", zipfile.ZIP_DEFLATED) as new:
        new.writestr("META-INF/MANIFEST.MF", manifest + "\r\n")
        for item in old.infolist():
            if item.filename != "META-INF/MANIFEST.MF": new.writestr(item, old.read(item))
        new.writestr(launch_class, extra.read(launch_class))
        new.writestr("images/large.png", large)
PY

watch=$PWD/$build/bench/splash/map_watch
runs=$work/runs
# who_runs ROUND JAR WHO: one launch on the JDK of $jdk, its first pixel
# and first window.
who_runs() {
  local app=$work/app-$(basename "$jdk")-$2 command
  case $3 in
  starter) command=("$app/starter") ;;
  baseline) command=("$app/baseline") ;;
  java) command=("$jdk/bin/java" -Xmx512m -XX:+UseSerialGC -jar "$app/velmora.jar") ;;
  esac
  echo "$1 $(basename "$jdk") $2 $3 $("$watch" Java Velmora "${command[@]}" --base-directory "$work/data")" >>"$runs"
}
who=(starter)
[ -z "${BASELINE:-}" ] || who+=(baseline)
who+=(java)
for jdk in /usr/lib/jvm/*/; do
  jdk=${jdk%/}
  [ -L "$jdk" ] || [ ! -f "$jdk/lib/libsplashscreen.so" ] && continue
  # shellcheck disable=SC2053 # a pattern on purpose
  [[ $(basename "$jdk") == $jdk_pattern ]] || continue
  for jar in demo large none; do
    app=$work/app-$(basename "$jdk")-$jar
    mkdir -p "$app"
    cp "$build/src/starter" "$app/starter"
    [ -z "${BASELINE:-}" ] || cp "$BASELINE" "$app/baseline"
    cp "$work/$jar.jar" "$app/velmora.jar"
    ln -sfn "$jdk" "$app/jre"
  done
  for round in $(seq "$rounds"); do
    for jar in $splashes; do
      if [ "$jar" = none ]; then
        who_runs "$round" "$jar" starter
        continue
      fi
      # Each launcher takes each place in the round in turn: the one
      # after the previous launch's end would otherwise always be the same.
      for i in "${!who[@]}"; do
        who_runs "$round" "$jar" "${who[(i + round) % ${#who[@]}]}"
      done
    done
  done
done
python3 - "$runs" "$rounds" <<'PY'
import sys, statistics, collections
groups = collections.defaultdict(lambda: ([], []))
by_round = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    round_number, jdk, jar, who, pixel, window = line.split()
    groups[(jdk, jar, who)][0].append(float(pixel)); groups[(jdk, jar, who)][1].append(float(window))
    by_round[(jdk, jar, round_number)][who] = float(pixel)
def show(values):
    shown = [v for v in values if v >= 0]
    if not shown: return "none"
    missed = len(values) - len(shown)
    return f"{statistics.median(shown):7.1f} ({min(shown):.0f}-{max(shown):.0f})" + (f" {missed} without" if missed else "")
print(f"{sys.argv[2]} rounds; ms since the start, median (lowest-highest)")
print(f"{'runtime':30} {'splash':6} {'launcher':8} {'first pixel':>30} {'first window':>22}")
for (jdk, jar, who), (pixel, window) in sorted(groups.items()):
    print(f"{jdk:30} {jar:6} {who:8} {show(pixel):>30} {show(window):>22}")
def median_shown(values): return statistics.median([v for v in values if v >= 0])
for (jdk, jar, who), (pixel, _) in sorted(groups.items()):
    if who in ("starter", "baseline") and jar != "none":
        java = groups[(jdk, jar, "java")][0]
        name = "launcher" if who == "starter" else "baseline"
        # Each round's own ratio as well: the machine drifts between rounds,
        # and a launch and the java -jar beside it drift together.
        paired = [r[who] / r["java"] for (j, s, _), r in by_round.items()
                  if j == jdk and s == jar and r.get(who, -1) >= 0 and r.get("java", -1) > 0]
        print(f"{jdk} {jar}: first pixel {name} / java -jar = {median_shown(pixel) / median_shown(java):.3f}"
              f", by round {statistics.median(paired):.3f}")
PY
