#!/usr/bin/env bash
# Both .debs on stock systems, as a new user meets them: minimal Debian 12
# and 13 roots (mmdebstrap --variant=apt) from the archive this machine's apt
# uses, a fresh root for each package and release. In each:
# `apt-get install ./velmora_*.deb`; a new user who is not root runs
# `velmora` twice on an X server of this machine (Xvfb, with the window
# manager openbox): the window maps and the window manager closes it, status
# 0; the first run creates the data directory, the second logs into it, and
# app.log names the runtime. Then `apt-get purge velmora` and
# `apt-get autoremove --purge` leave nothing of the package's, and /opt
# stays; what the dependencies leave is listed. The bundled runtime's
# libraries all resolve inside the root. And piuparts on both .debs against
# Debian 12. Everything runs side by side.
#
#   stock_system_test.sh WORK SYSTEM_BUILD BUNDLED_BUILD
#
# The roots, piuparts' base tarball and every package downloaded for them
# are kept in $VELMORA_TEST_CACHE (/var/cache/velmora-tests), outside any
# build tree, and made again after a week. Needs root (or sudo). Skips
# (status 77) only when the archive cannot be reached.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=VELMORA_TEST_CACHE bash "$0" "$@"
fi

work=$(realpath -m "$1")
system_build=$2
bundled_build=$3
cache=${VELMORA_TEST_CACHE:-/var/cache/velmora-tests}
releases=(bookworm trixie)

# shellcheck source=tests/packaging/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

system_deb=$(one_file "$system_build" "velmora_*.deb")
bundled_deb=$(one_file "$bundled_build" "velmora_*.deb")

# The Debian archive of this machine's apt: the repository that serves the
# machine's own release, read from apt's configuration.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
# The same packages go onto the Debian 12 and 13 roots and under piuparts
# against Debian 12, and need the C library they were built against: only
# packages built on Debian 12 serve them all (built on Debian 13, the
# launcher needs glibc 2.38).
if [ "$codename" != bookworm ]; then
  echo "SKIP: the stock-system roots need packages built on Debian 12 (this is ${codename:-not Debian 12}):" \
    "the launcher needs the C library it was built against, and the Debian 12 roots and piuparts have glibc 2.36" >&2
  exit 77
fi
mirror=$(debian_mirror "$codename")
if [ -z "$mirror" ]; then
  echo "SKIP: apt's configuration names no Debian archive for $codename (apt-get update first)" >&2
  exit 77
fi
for release in "${releases[@]}"; do
  if ! timeout 60 /usr/lib/apt/apt-helper download-file "$mirror/dists/$release/InRelease" \
    "$work.$release.InRelease" >/dev/null 2>&1; then
    echo "SKIP: the archive $mirror cannot be reached ($release)" >&2
    exit 77
  fi
  rm -f "$work.$release.InRelease"
done

# Nothing here changes this machine's packages, so the machine's package
# lock is not taken. The download caches below are shared with this test in
# other trees, and apt in two roots at once would find their lock taken.
mkdir -p "$cache/roots" "$cache/archives"
exec 9>>"$cache/archives/stock-systems.lock"
flock -w 1800 9 || fail "no lock on $cache/archives/stock-systems.lock within 30 minutes"

rm -rf "$work"
mkdir -p "$work"
trap stop_started EXIT

for release in "${releases[@]}"; do
  make_root_tarball "$work/mmdebstrap-$release-apt.log" "$mirror" "$release" apt "$cache/roots/$release.tar" &
  started+=($!)
done
make_root_tarball "$work/mmdebstrap-bookworm-minbase.log" "$mirror" bookworm minbase \
  "$cache/roots/piuparts-bookworm.tar.gz" &
started+=($!)
for pid in "${started[@]}"; do wait "$pid" || fail "a root could not be made (logs in $work)"; done
started=()

# stop_in_root PID: ends an in_root started in the background as PID, a
# subshell of this script, with everything it started in the root. unshare
# ignores SIGTERM while it waits, hence SIGKILL; its child then gets one too.
stop_in_root() {
  pkill -KILL -P "$1" 2>/dev/null || true
  kill "$1" 2>/dev/null || true
}

# Every path of a root a package may touch, with type, mode, owner and link
# target, less what changes on a running system without a package's doing.
root_list() {
  (cd "$1" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run -o -path ./tmp \
    -o -path ./home -o -path ./var/cache -o -path ./var/log -o -path ./var/lib/apt -o -path ./var/tmp \
    -o -path ./var/lib/dpkg/updates -o -path ./var/lib/dpkg/triggers -o -path './var/lib/dpkg/*-old' \
    -o -path ./var/lib/dpkg/lock -o -path ./var/lib/dpkg/lock-frontend -o -path ./etc/ld.so.cache \) -prune \
    -o -printf '/%P %y %m %u:%g %l\n') | sed 's|^/ |/. |' | LC_ALL=C sort
}

# start_desktop DIR: an X server on a free display number, and openbox on
# it; sets display.
start_desktop() {
  local dir=$1 tries=0
  start_display "$dir"
  display=$xvfb_display
  DISPLAY=$display openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  started+=($!)
  tries=0
  until DISPLAY=$display wmctrl -m >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || fail "openbox did not start: $(cat "$dir/openbox.log")"
    sleep 0.1
  done
}

# run_window ROOT ARCHIVES DISPLAY LOG: the user runs velmora on DISPLAY
# (the X server's abstract socket is reached from the root); its window
# maps within 60 s, the window manager closes it, and velmora ends with
# status 0.
run_window() {
  local root=$1 archives=$2 display=$3 log=$4 pid window status tries=0 ids
  # By number: Debian 13's setpriv takes no group name.
  ids=$(awk -F : '$1 == "tester" { print "--reuid=" $3, "--regid=" $4 }' "$root/etc/passwd")
  # shellcheck disable=SC2086 # two options
  in_root "$root" "$archives" /usr/bin/env -i HOME=/home/tester PATH=/usr/bin:/bin "DISPLAY=$display" \
    setpriv $ids --init-groups -- /usr/bin/velmora >"$log" 2>&1 &
  pid=$!
  window=$(DISPLAY=$display find_window 60 --onlyvisible --name '^Velmora$')
  if [ -z "$window" ]; then
    stop_in_root "$pid"
    wait "$pid" || true
    cat "$log" "$root/home/tester/.local/velmora/app_err.log" >&2 2>/dev/null || true
    fail "no window titled Velmora within 60 s"
  fi
  DISPLAY=$display wmctrl -i -c "$window"
  while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 300 ]; do
    tries=$((tries + 1))
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && { stop_in_root "$pid"; fail "velmora still runs 30 s after the window manager closed it"; }
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { cat "$log" >&2; fail "velmora ended with status $status after the close"; }
}

# cycle RELEASE KIND DEB: one package on one fresh root.
cycle() {
  local release=$1 kind=$2 deb=$3
  local dir=$work/$release-$kind root=$work/$release-$kind/root archives=$cache/archives/$release-$kind
  trap stop_started EXIT
  mkdir -p "$root" "$archives/partial"
  tar -xf "$cache/roots/$release.tar" -C "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # Services are not started inside a root.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  useradd --root "$root" --create-home --shell /bin/sh tester
  cp "$deb" "$root/tmp/velmora.deb"
  logged "$dir/update.log" in_root "$root" "$archives" apt-get -q update

  root_list "$root" >"$dir/before"
  chroot "$root" dpkg-query -W -f '${Package}\n' | LC_ALL=C sort >"$dir/packages-before"
  local options=()
  # The bundled package's Depends alone must do for a window.
  [ "$kind" = system ] || options=(--no-install-recommends)
  logged "$dir/install.log" in_root "$root" "$archives" env DEBIAN_FRONTEND=noninteractive \
    apt-get -q install -y "${options[@]}" /tmp/velmora.deb
  echo "$release $kind: $(grep -c '^Setting up' "$dir/install.log") packages set up"

  local java_home
  if [ "$kind" = bundled ]; then
    java_home=/opt/velmora/jre
    # Every library of the runtime resolves here, as the launcher loads it
    # (the runtime library first, from lib/server).
    in_root "$root" "$archives" /bin/sh -c 'cd /opt/velmora/jre/lib && for library in *.so server/*.so; do
        echo "== $library"; LD_LIBRARY_PATH=/opt/velmora/jre/lib/server ldd "$library"; done' >"$dir/ldd.log" 2>&1
    ! grep -q 'not found' "$dir/ldd.log" ||
      fail "$release: libraries of the runtime do not resolve: $(grep -B 30 'not found' "$dir/ldd.log" | grep -E '^==|not found' | tr '\n' ' ')"
  else
    java_home=$(chroot "$root" readlink -f /usr/lib/jvm/default-java)
  fi

  local display
  start_desktop "$dir"
  run_window "$root" "$archives" "$display" "$dir/run-1.log"
  [ -d "$root/home/tester/.local/velmora" ] || fail "$release $kind: the first run made no data directory"
  run_window "$root" "$archives" "$display" "$dir/run-2.log"
  local log=$root/home/tester/.local/velmora/app.log
  awk -v want="$java_home" 'tolower($0) ~ /home/ && $NF == want { found = 1 } END { exit !found }' "$log" ||
    { cat "$log" >&2; fail "$release $kind: app.log does not report the runtime home $java_home"; }
  grep -q '^Velmora demo: window shown' "$log" || fail "$release $kind: app.log does not say the window was shown"

  logged "$dir/purge.log" in_root "$root" "$archives" env DEBIAN_FRONTEND=noninteractive apt-get -q purge -y velmora
  logged "$dir/autoremove.log" in_root "$root" "$archives" env DEBIAN_FRONTEND=noninteractive \
    apt-get -q autoremove --purge -y
  root_list "$root" >"$dir/after"
  chroot "$root" dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 != "un" { print $2 }' |
    LC_ALL=C sort >"$dir/packages-after"

  [ -d "$root/opt" ] || fail "$release $kind: /opt is gone after the purge"
  # Nothing of the package's: no path of its own, none named after it.
  local left="" path
  left=$(grep -i velmora "$dir/after" || true)
  while read -r path; do
    [ -e "$root$path" ] || [ -L "$root$path" ] || continue
    grep -q "^$path " "$dir/before" && continue
    chroot "$root" dpkg -S "$path" >/dev/null 2>&1 && continue
    left+="$path "
  done < <(dpkg-deb -c "$deb" | awk '{ path = $6; sub("^\\.", "", path); sub("/$", "", path); if (path != "") print path }')
  [ -z "$left" ] || fail "$release $kind: the purge left the package's $left"
  local others
  others=$(diff "$dir/before" "$dir/after" | grep '^>' | cut -c3- || true)
  if [ -n "$others" ]; then
    # Kept by autoremove because a package of the stock system recommends
    # them (apt recommends ca-certificates), or their configuration.
    echo "$release $kind: left by the dependencies after autoremove: $(wc -l <<<"$others") paths;" \
      "packages: $(LC_ALL=C comm -13 "$dir/packages-before" "$dir/packages-after" | tr '\n' ' ')"
  fi
  echo "$release $kind: installed, window opened and closed twice, purged: ok"
}

piuparts_run() {
  local kind=$1 deb=$2
  mkdir -p "$work/piuparts-$kind"
  if ! piuparts --basetgz "$cache/roots/piuparts-bookworm.tar.gz" --distribution bookworm \
    --mirror "$mirror main" --no-upgrade-test --tmpdir "$work/piuparts-$kind" \
    --log-file "$work/piuparts-$kind.log" "$deb" >/dev/null 2>&1; then
    grep -E 'FAIL|ERROR' "$work/piuparts-$kind.log" | tail -n 20 >&2
    fail "piuparts fails on the $kind .deb (log: $work/piuparts-$kind.log)"
  fi
  echo "piuparts bookworm $kind: $(tail -n 1 "$work/piuparts-$kind.log")"
}

jobs=()
names=()
for release in "${releases[@]}"; do
  for kind in system bundled; do
    deb=$system_deb
    [ "$kind" = system ] || deb=$bundled_deb
    mkdir -p "$work/$release-$kind"
    (cycle "$release" "$kind" "$deb") >"$work/$release-$kind.out" 2>&1 &
    jobs+=($!)
    names+=("$release-$kind")
  done
done
for kind in system bundled; do
  deb=$system_deb
  [ "$kind" = system ] || deb=$bundled_deb
  (piuparts_run "$kind" "$deb") >"$work/piuparts-$kind.out" 2>&1 &
  jobs+=($!)
  names+=("piuparts-$kind")
done

failed=""
for i in "${!jobs[@]}"; do
  status=0
  wait "${jobs[$i]}" || status=$?
  echo "== ${names[$i]}: $([ "$status" -eq 0 ] && echo ok || echo "FAILED ($status)")"
  cat "$work/${names[$i]}.out"
  [ "$status" -eq 0 ] || failed+="${names[$i]} "
done
[ -z "$failed" ] || fail "failed: $failed"
# The roots are large; the cache keeps what a next run needs.
rm -rf "$work"/*/root
