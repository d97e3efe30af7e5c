#!/usr/bin/env bash
# The jar's splash screen through whole launches under Xvfb, on every JDK
# under /usr/lib/jvm with the X11 toolkit: shown before main, owned by the
# launcher's process, reachable through java.awt.SplashScreen, gone at the
# first window; and a table of the cases where it is not shown, each a
# launch with status 0 whose error log is empty or holds the one line that
# says why.
#   splash_test.sh STARTER PROBE_JAR OUT
set -euo pipefail
starter=$1
probe_jar=$2
out=$3

# shellcheck source=tests/support/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/common.sh"
trap stop_started EXIT

rm -rf "$out"
mkdir -p "$out/images"

# One X server for every case; cases that need another DISPLAY set their own.
start_display "$out"

# A display that takes the connection and never answers: an abstract socket
# that listens and nothing more, where the client library looks first.
# A display number with nothing listening refuses.
silent_number=$(python3 - <<'PY'
import os, socket
for number in range(4000 + os.getpid() % 3000, 8000):
    if os.path.exists(f"/tmp/.X11-unix/X{number}"):
        continue
    try:
        s = socket.socket(socket.AF_UNIX); s.bind(f"\0/tmp/.X11-unix/X{number}"); s.close()
    except OSError:
        continue
    print(number); break
PY
)
python3 -c "
import socket, time
s = socket.socket(socket.AF_UNIX); s.bind('\0/tmp/.X11-unix/X$silent_number'); s.listen(16)
open('$out/silent.ready', 'w').close()
time.sleep(3600)" &
started+=($!)
for _ in $(seq 100); do [ -e "$out/silent.ready" ] && break; sleep 0.05; done
[ -e "$out/silent.ready" ] || fail "the silent display did not start"
refused_number=$((silent_number + 1))

jdks=()
for jdk in /usr/lib/jvm/*/; do
  jdk=${jdk%/}
  [ -L "$jdk" ] && continue
  [ -f "$jdk/lib/libawt_xawt.so" ] && jdks+=("$jdk")
done
[ ${#jdks[@]} -gt 0 ] || fail "no JDK with the X11 toolkit under /usr/lib/jvm"

# For the sanitizer build, whatever the test command exports: the machine
# owns SIGSEGV, and its allocations are not ours to leak-check (the leak
# checker's thread stopper trips over the machine's guard pages). A report
# still ends the launch with the sanitizer's own status.
asan_options=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:halt_on_error=1:exitcode=86
"${jdks[0]}/bin/java" -Djava.awt.headless=true -cp "$probe_jar" com.nimbra.orbek.corvane.MakeImages "$out/images"

# make_jar NAME SPLASH_LINE [ENTRY FILE]...: the probe jar with a manifest
# that holds SPLASH_LINE (none when empty) and the given entries.
make_jar() {
  python3 - "$probe_jar" "$out/jars/$1.jar" "$2" "${@:3}" <<'PY'
import sys, zipfile
source, target, line, extra = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
manifest = "Manifest-Version: 1.0\r\nCorvane-Premium: true\r\n" + (line + "\r\n" if line else "") + "\r\n"
with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as new:
    new.writestr("META-INF/MANIFEST.MF", manifest)
    for item in old.infolist():
        if item.filename != "META-INF/MANIFEST.MF":
            new.writestr(item, old.read(item))
    for entry, path in zip(extra[::2], extra[1::2]):
        new.write(path, entry)
PY
}

# Images the library cannot decode, behind headers that pass: a PNG, a JPEG
# and a GIF whose data after the header is noise, and a PNG that declares
# more pixels than the limit.
python3 - "$out/images" <<'PY'
import sys, struct, zlib
d = sys.argv[1]
noise = bytes((i * 73 + 41) % 256 for i in range(4000))
png = open(f"{d}/splash.png", "rb").read()
open(f"{d}/corrupt.png", "wb").write(png[:33] + b"\0\0\0\x20IDAT" + noise)
jpg = open(f"{d}/splash.jpg", "rb").read()
sof = jpg.index(b"\xff\xc0")
open(f"{d}/corrupt.jpg", "wb").write(b"\xff\xd8" + jpg[sof:sof + 19] + b"\xff\xda\x00\x0c" + noise)
gif = open(f"{d}/splash.gif", "rb").read()
table = 3 << ((gif[10] & 7) + 1) if gif[10] & 0x80 else 0
open(f"{d}/corrupt.gif", "wb").write(gif[:13 + table] + b"\x2c\0\0\0\0\xf0\0\x96\0\0\x08" + b"\xff" + noise[:255] + b"\0;")
ihdr = b"IHDR" + struct.pack(">IIBBBBB", 5000, 5000, 8, 2, 0, 0, 0)
open(f"{d}/large.png", "wb").write(b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + ihdr
                                   + struct.pack(">I", zlib.crc32(ihdr)) + noise)
PY

mkdir -p "$out/jars"
images=$out/images
make_jar plain ""
make_jar png "SplashScreen-Image: images/splash.png" images/splash.png "$images/splash.png"
make_jar jpeg "splashscreen-image: images/splash.jpg" images/splash.jpg "$images/splash.jpg"
make_jar gif "SPLASHSCREEN-IMAGE: images/splash.gif" images/splash.gif "$images/splash.gif"
make_jar missing "SplashScreen-Image: images/none.png" images/splash.png "$images/splash.png"
make_jar corrupt_png "SplashScreen-Image: bad.png" bad.png "$images/corrupt.png"
make_jar corrupt_jpeg "SplashScreen-Image: bad.jpg" bad.jpg "$images/corrupt.jpg"
make_jar corrupt_gif "SplashScreen-Image: bad.gif" bad.gif "$images/corrupt.gif"
make_jar large "SplashScreen-Image: large.png" large.png "$images/large.png"

# launch CASE JDK JAR EXPECTED_ERR_LOG [ENV=VALUE]... [-- ARGUMENTS]: one
# launch of an installed launcher whose jar is JAR, on JDK through
# JAVA_HOME, with a cleared environment; checks the status and the error
# log, leaves app.log in $case_dir.
launch() {
  local name=$1 jdk=$2 jar=$3 expected_err=$4
  shift 4
  local environment=() arguments=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do environment+=("$1"); shift; done
  [ $# -gt 0 ] && shift && arguments=("$@")
  case_dir=$out/cases/$(basename "$jdk")/$name
  mkdir -p "$case_dir/data"
  install_image "$case_dir/app" "$starter" "$out/jars/$jar.jar"
  local status=0
  timeout 60 env -i HOME="$case_dir" PATH=/usr/bin:/bin JAVA_HOME="$jdk" DISPLAY="$xvfb_display" \
    ASAN_OPTIONS="$asan_options" "${environment[@]}" \
    "$case_dir/app/starter" --base-directory "$case_dir/data" "${arguments[@]}" >"$case_dir/stdout" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$name on $jdk: status $status; $(cat "$case_dir/data/app_err.log" 2>/dev/null)"
  local got_err
  got_err=$(cat "$case_dir/data/app_err.log")
  [ "$got_err" = "$expected_err" ] || fail "$name on $jdk: app_err.log is [$got_err], expected [$expected_err]"
}

# expect KEY=VALUE...: lines that app.log of the last launch must hold.
expect() {
  local line
  for line in "$@"; do
    grep -qxF "$line" "$case_dir/data/app.log" || fail "$case_dir: no line '$line' in app.log: $(cat "$case_dir/data/app.log")"
  done
}

not_shown() { echo "[Starter] Splash screen $1 not shown: $2"; }

# A German locale, compiled into a directory of the test's own that LOCPATH
# names, so that nothing is installed on the machine. In it a decimal point
# is a comma: a machine created in that locale refuses "12.5".
locales=$out/locales
mkdir -p "$locales"
localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" >/dev/null 2>&1 ||
  fail "localedef could not make de_DE.UTF-8 (the locales package has its definitions)"
german=(LANG=de_DE.UTF-8 LOCPATH="$locales" JAVA_TOOL_OPTIONS=-XX:MaxRAMPercentage=12.5)
picked_up="Picked up JAVA_TOOL_OPTIONS: -XX:MaxRAMPercentage=12.5"

for jdk in "${jdks[@]}"; do
  echo "== $jdk"
  # Shown: before main, through SplashScreen, gone at the first window.
  for format in png jpeg gif; do
    entry=images/splash.${format/jpeg/jpg}
    launch "shown_$format" "$jdk" "$format" "" STARTER_SPLASH_WINDOW=1
    expect libraryAtMain=true windowAtMain=mapped splash=true "url=jar:file:$case_dir/app/velmora.jar!/$entry" \
      size=240x150 update=ok "afterWindow=closed windows=none"
  done

  # A path longer than a manifest line: the jar tool wraps it at 72 bytes
  # onto a continuation line, and the splash shows all the same.
  wrapped_entry=images/a-directory-named-long-enough/for-the-jar-tool-to-wrap-the-line/splash.png
  if [ ! -f "$out/jars/wrapped.jar" ]; then
    mkdir -p "$out/wrapped/classes/$(dirname "$wrapped_entry")"
    (cd "$out/wrapped/classes" && "${jdks[0]}/bin/jar" --extract --file "$probe_jar")
    rm -rf "$out/wrapped/classes/META-INF"
    cp "$images/splash.png" "$out/wrapped/classes/$wrapped_entry"
    printf 'Corvane-Premium: true\nSplashScreen-Image: %s\n' "$wrapped_entry" >"$out/wrapped/manifest"
    "${jdks[0]}/bin/jar" --create --file "$out/jars/wrapped.jar" --manifest "$out/wrapped/manifest" \
      -C "$out/wrapped/classes" .
    python3 -c 'import sys, zipfile; sys.exit("\n " not in zipfile.ZipFile(sys.argv[1]).read("META-INF/MANIFEST.MF").decode())' \
      "$out/jars/wrapped.jar" || fail "the jar tool did not wrap the splash line"
  fi
  launch wrapped_path "$jdk" wrapped "" STARTER_SPLASH_WINDOW=1
  expect splash=true "url=jar:file:$case_dir/app/velmora.jar!/$wrapped_entry"

  # The order of the libraries: a splash library that needs nothing of the
  # runtime loads before libjvm.so, which then loads while the image is
  # decoded; one linked to libjvm.so (Debian's) loads after it.
  launch load_order "$jdk" png "" LD_DEBUG=files LD_DEBUG_OUTPUT="$out/cases/$(basename "$jdk")/ld"
  expect splash=true
  order=$(cat "$case_dir/../ld".* | grep -oE 'file=[^ ]*/lib(splashscreen|jvm)[.]so' | sed 's|.*/||' | awk '!seen[$0]++' |
    tr '\n' ' ')
  if readelf -d "$jdk/lib/libsplashscreen.so" | grep -qE 'NEEDED.*\[lib(jvm|java)[.]so\]'; then
    [ "$order" = "libjvm.so libsplashscreen.so " ] || fail "load order on $jdk: [$order], expected libjvm.so first"
  else
    [ "$order" = "libsplashscreen.so libjvm.so " ] || fail "load order on $jdk: [$order], expected libsplashscreen.so first"
  fi

  # Owned by the launcher's process: the splash window goes with it.
  rm -f "$out/go"
  owner=$out/cases/$(basename "$jdk")/owner
  mkdir -p "$owner/data"
  install_image "$owner/app" "$starter" "$out/jars/png.jar"
  env -i HOME="$owner" PATH=/usr/bin:/bin JAVA_HOME="$jdk" DISPLAY="$xvfb_display" STARTER_SPLASH_WAIT="$out/go" \
    ASAN_OPTIONS="$asan_options" "$owner/app/starter" --base-directory "$owner/data" &
  launcher=$!
  started+=($launcher)
  window=$(DISPLAY=$xvfb_display timeout 20 xdotool search --sync --onlyvisible --name '^Java$' | head -n 1) ||
    fail "owner on $jdk: no splash window"
  [ -z "$(pgrep -P "$launcher" || true)" ] || fail "owner on $jdk: the launcher has child processes"
  kill -KILL "$launcher"
  wait "$launcher" 2>/dev/null || true
  gone=no
  for _ in $(seq 50); do
    DISPLAY=$xvfb_display xwininfo -id "$window" >/dev/null 2>&1 || { gone=yes; break; }
    sleep 0.1
  done
  [ "$gone" = yes ] || fail "owner on $jdk: the splash window outlived the launcher"

  # Not shown, and the launch goes on as without a splash.
  launch no_attribute "$jdk" plain ""
  expect libraryAtMain=false windowAtMain=none splash=false
  launch no_display "$jdk" png "" DISPLAY=
  expect libraryAtMain=false splash=headless
  launch refused_display "$jdk" png "" DISPLAY=":$refused_number" STARTER_SPLASH_NO_X=1
  expect libraryAtMain=false splash=false
  launch silent_display "$jdk" png "" DISPLAY=":$silent_number" STARTER_SPLASH_NO_X=1
  expect libraryAtMain=false splash=false
  launch missing_entry "$jdk" missing ""
  expect libraryAtMain=false windowAtMain=none splash=false
  launch hide_window "$jdk" png "" -- --hide-window
  expect libraryAtMain=false windowAtMain=none splash=false
  launch corrupt_png "$jdk" corrupt_png "$(not_shown bad.png "the image cannot be decoded")"
  expect windowAtMain=none splash=false
  launch corrupt_jpeg "$jdk" corrupt_jpeg "$(not_shown bad.jpg "the image cannot be decoded")"
  expect windowAtMain=none splash=false
  launch corrupt_gif "$jdk" corrupt_gif "$(not_shown bad.gif "the image cannot be decoded")"
  expect windowAtMain=none splash=false
  launch large "$jdk" large "$(not_shown large.png "5000x5000 pixels, more than 4194304")"
  expect libraryAtMain=false windowAtMain=none splash=false

  # A runtime without the splash library: the JDK's files, less that one;
  # the application finds no splash library either.
  headless=$out/headless/$(basename "$jdk")
  mkdir -p "$headless/lib"
  for item in "$jdk"/*; do [ "$(basename "$item")" = lib ] || ln -sfn "$item" "$headless/"; done
  for item in "$jdk"/lib/*; do
    case $(basename "$item") in
      libsplashscreen.so) ;;
      # A copy: the machine takes its home from the real path of libjvm.so.
      server) cp -rL "$item" "$headless/lib/" ;;
      *) ln -sfn "$item" "$headless/lib/" ;;
    esac
  done
  launch headless_runtime "$headless" png ""
  expect libraryAtMain=false windowAtMain=none splash=unavailable

  # A runtime library that does not load, beside a splash library that
  # loads before it: the launch fails with its one report line, and the
  # refused image adds none.
  broken=$out/broken/$(basename "$jdk")
  mkdir -p "$broken/lib/server"
  for item in "$jdk"/*; do [ "$(basename "$item")" = lib ] || ln -sfn "$item" "$broken/"; done
  for item in "$jdk"/lib/*; do [ "$(basename "$item")" = server ] || ln -sfn "$item" "$broken/lib/"; done
  : >"$broken/lib/server/libjvm.so"
  case_dir=$out/cases/$(basename "$jdk")/broken_runtime
  mkdir -p "$case_dir/data"
  install_image "$case_dir/app" "$starter" "$out/jars/corrupt_png.jar"
  status=0
  timeout 60 env -i HOME="$case_dir" PATH=/usr/bin:/bin JAVA_HOME="$broken" DISPLAY="$xvfb_display" \
    ASAN_OPTIONS="$asan_options" "$case_dir/app/starter" --base-directory "$case_dir/data" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "broken_runtime on $jdk: status $status"
  report=$(cat "$case_dir/data/app_err.log")
  [[ $report == "[Starter] err=Load JavaRuntime: "*" | Launch failed" && $report != *$'\n'* ]] ||
    fail "broken_runtime on $jdk: app_err.log is [$report], expected the one report line"

  # The machine is created in the locale the launcher found, splash or not:
  # the splash library sets the locale from the environment to read the
  # image's names and does not put back the one it found.
  launch german_locale_plain "$jdk" plain "$picked_up" "${german[@]}"
  expect splash=false
  launch german_locale "$jdk" png "$picked_up" "${german[@]}"
  expect splash=true

  # A launch that fails with the splash up (the machine refuses an option):
  # status 1, the report line last, and the splash taken down before it,
  # which the system calls show: the splash's display connection, the last
  # one made to the X server, is closed before the report is written.
  for run in 1 2 3 4 5; do
    case_dir=$out/cases/$(basename "$jdk")/failed_with_splash_$run
    mkdir -p "$case_dir/data"
    install_image "$case_dir/app" "$starter" "$out/jars/png.jar"
    status=0
    timeout 60 env -i HOME="$case_dir" PATH=/usr/bin:/bin JAVA_HOME="$jdk" DISPLAY="$xvfb_display" \
      ASAN_OPTIONS="$asan_options" JAVA_TOOL_OPTIONS=-XX:+NoSuchOptionAnywhere \
      strace -f -qq -o "$case_dir/trace" -e trace=connect,close,write \
      "$case_dir/app/starter" --base-directory "$case_dir/data" >/dev/null 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "failed_with_splash on $jdk, run $run: status $status"
    report=$(cat "$case_dir/data/app_err.log")
    [[ $report == *"[Starter] err=Load JavaRuntime: Create jvm failed | Launch failed" ]] ||
      fail "failed_with_splash on $jdk, run $run: app_err.log does not end with the report: [$report]"
    [ "$(grep -o '\[Starter\]' <<<"$report" | wc -l)" -eq 1 ] ||
      fail "failed_with_splash on $jdk, run $run: more than one [Starter] line: [$report]"
    python3 - "$case_dir/trace" <<'PY' || fail "failed_with_splash on $jdk, run $run: the splash was not closed before the report"
import re, sys
display_fd, connections = None, 0
for line in open(sys.argv[1], errors="replace"):
    if "[Starter] err=" in line and "write(2," in line:
        sys.exit(0 if connections and display_fd is None else 1)
    connected = re.search(r'connect\((\d+), \{sa_family=AF_UNIX, sun_path=@?"/tmp/\.X11-unix/X', line)
    if connected and (line.rstrip().endswith("= 0") or "<unfinished" in line):
        display_fd = connected.group(1)
        connections += 1
    elif display_fd is not None and re.search(r'close\(' + display_fd + r'\)', line):
        display_fd = None
sys.exit(1)
PY
  done
done
echo "all splash cases passed on ${#jdks[@]} JDKs"
