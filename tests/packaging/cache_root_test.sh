#!/usr/bin/env bash
# The bundled package whose archive is an AOT cache, as a new user meets it
# on a fresh Debian 13: run inside network, mount and process namespaces of
# its own (scripts/test-stages/debian13_cache.sh starts it so), with two
# roots: BUILD, the Debian 13 build root, whose X server (Xvfb), window
# manager (openbox) and X tools serve the test, and FRESH, a minimal root
# with the package installed by apt-get. As the user tester in FRESH:
# velmora's window opens twice and the window manager closes it, status 0;
# the application's classes come from the cache; then the stale table (the
# jar replaced with new code under the same class names, one byte more,
# touched; the cache deleted, truncated): status 0, the new code runs where
# there is new code, no class from the cache, nothing from the runtime in
# either log. Then `apt-get purge velmora` leaves nothing of the package's.
#
#   cache_root_test.sh BUILD FRESH WORK NEW_CODE_JAR
#
# NEW_CODE_JAR is a path inside BUILD: a jar whose main class, under the
# application's name, prints "the new code runs" and ends.
set -euo pipefail

build_root=$1
fresh_root=$2
work=$3
new_code_jar=$4

# shellcheck source=tests/packaging/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ip link set lo up
for root in "$build_root" "$fresh_root"; do
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
done
started=()
trap 'for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT

# The X server and the window manager, from the build root: this network
# namespace's abstract sockets reach them from the fresh root.
in_build() { chroot "$build_root" /usr/bin/env -i PATH=/usr/bin:/bin "DISPLAY=${display:-}" "$@"; }
rm -f "$work/display"
in_build Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
started+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(head -n 1 "$work/display")"
in_build openbox --sm-disable >"$work/openbox.log" 2>&1 &
started+=($!)
for _ in $(seq 1 100); do in_build wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
in_build wmctrl -m >/dev/null 2>&1 || fail "openbox did not start: $(cat "$work/openbox.log")"

data=$fresh_root/home/tester/.local/velmora
ids=$(awk -F : '$1 == "tester" { print "--reuid=" $3, "--regid=" $4 }' "$fresh_root/etc/passwd")
# velmora NAME [window]: the user runs velmora, the classes the runtime
# loads logged to WORK/NAME.classes; with "window", its window maps within
# 60 s and the window manager closes it. It ends with status 0.
velmora() {
  local name=$1 window=${2:-} pid id=""
  rm -f "$fresh_root/tmp/classes.log" "$data/app.log" "$data/app_err.log"
  # shellcheck disable=SC2086 # two options
  chroot "$fresh_root" /usr/bin/env -i HOME=/home/tester PATH=/usr/bin:/bin "DISPLAY=$display" \
    "JAVA_TOOL_OPTIONS=-Xlog:class+load=info:file=/tmp/classes.log" \
    setpriv $ids --init-groups -- /usr/bin/velmora >"$work/$name.out" 2>&1 &
  pid=$!
  if [ -n "$window" ]; then
    for _ in $(seq 1 600); do
      id=$(in_build xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -n 1 || true)
      [ -z "$id" ] || break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -z "$id" ]; then
      kill "$pid" 2>/dev/null || true
      cat "$work/$name.out" "$data/app_err.log" >&2 2>/dev/null || true
      fail "$name: no window titled Velmora within 60 s"
    fi
    in_build wmctrl -i -c "$id"
  fi
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill "$pid"; fail "$name: velmora still runs after 60 s"; }
  local status=0
  wait "$pid" || status=$?
  cp "$fresh_root/tmp/classes.log" "$work/$name.classes" 2>/dev/null || : >"$work/$name.classes"
  cp "$data/app.log" "$work/$name.app.log" 2>/dev/null || true
  cp "$data/app_err.log" "$work/$name.app_err.log" 2>/dev/null || true
  [ "$status" -eq 0 ] || { cat "$work/$name.out" "$data/app_err.log" >&2 2>/dev/null; fail "$name: status $status"; }
  # Nothing of the runtime's own in either log: no warning or error, no
  # word about its archive.
  local log errors
  for log in app.log app_err.log; do
    [ -f "$data/$log" ] || continue
    errors=$(grep -E -e '^(\[[^]]*\]\[(warning|error) *\]|WARNING:|OpenJDK 64-Bit Server VM warning|Error occurred|Exception in thread)' \
      -e 'shared archive|AOT cache|\[(cds|aot)[],+]' "$data/$log" || true)
    [ -z "$errors" ] || fail "$name: $log holds: $errors"
  done
}

main_class=com.nimbra.orbek.corvane.MainKt
# source NAME CLASS: where the runtime took CLASS from in the run NAME.
source_of() {
  if grep -q "\]\[class,load\] $2 source: shared objects file" "$work/$1.classes"; then
    echo cache
  elif grep -q "\]\[class,load\] $2 source:" "$work/$1.classes"; then
    echo file
  else
    fail "$1: $2 was not loaded: $(head -n 3 "$work/$1.classes")"
  fi
}
expect_source() {
  local actual
  actual=$(source_of "$1" "$2")
  [ "$actual" = "$3" ] || fail "$1: $2 came from the $actual, expected the $3"
}

velmora first window
[ -d "$data" ] || fail "the first run made no data directory"
velmora second window
grep -q '^Velmora demo: window shown' "$work/second.app.log" || fail "app.log does not say the window was shown"
expect_source second "$main_class" cache
expect_source second java.lang.Object cache
echo "the window opened twice; the application's classes came from the AOT cache"

cache=$fresh_root/opt/velmora/jre/lib/server/velmora.jsa
jar=$fresh_root/opt/velmora/velmora.jar
cp -p "$jar" "$work/velmora.jar.installed"
cp -p "$cache" "$work/velmora.jsa.installed"
for case in new-code one-byte-more touched cache-deleted cache-truncated; do
  window=window
  case $case in
  new-code)
    cp "$build_root$new_code_jar" "$jar.new"
    mv "$jar.new" "$jar"
    window=
    ;;
  one-byte-more) printf '\n' >>"$jar" ;;
  touched) touch -d '2001-02-03 04:05:06' "$jar" ;;
  cache-deleted) rm "$cache" ;;
  cache-truncated) truncate -s $(($(stat -c %s "$cache") / 2)) "$cache" ;;
  esac
  velmora "$case" $window
  expect_source "$case" "$main_class" file
  if [ "$case" = new-code ]; then
    grep -qx 'the new code runs' "$work/$case.app.log" ||
      fail "$case: the new code did not run: $(head -n 3 "$work/$case.app.log")"
  fi
  cp -p "$work/velmora.jar.installed" "$jar"
  cp -p "$work/velmora.jsa.installed" "$cache"
  echo "$case: status 0, the application's classes from the jar, nothing from the runtime in the logs"
done
velmora restored window
expect_source restored "$main_class" cache

chroot "$fresh_root" env DEBIAN_FRONTEND=noninteractive apt-get -q purge -y velmora >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; fail "apt-get purge velmora"; }
[ ! -e "$fresh_root/opt/velmora" ] || fail "the purge left $(find "$fresh_root/opt/velmora" | head)"
rm -f "$fresh_root/tmp/velmora.deb" "$fresh_root/tmp/classes.log"
left=$(cd "$fresh_root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./home \) -prune -o -iname '*velmora*' -print)
[ -z "$left" ] || fail "the purge left: $left"
echo "purged: nothing of the package's is left"
