#!/usr/bin/env bash
# The quick start on a fresh Debian 13 (trixie) machine, from any host: in a
# minimal trixie root (mmdebstrap --variant=apt from the archive this
# machine's apt uses, as the stock-system test makes its roots), the
# committed tree's scripts/install-deps.sh installs what the build needs;
# then the plain GCC build with warnings as errors and the debug preset
# (AddressSanitizer, UndefinedBehaviorSanitizer) build and run their tests,
# and the layout and tidy stages run with the release's clang-format and
# clang-tidy (19), which must agree with Debian 12's (14).
#
# Left out of the tests here, by name below: the splash's launches on every
# JDK (an X server), the packaging tests (they install packages with
# apt-get on the machine they run on, and packaging.stock_systems makes
# roots itself) and the desktop tests (an X server, and the packages
# installed). A Debian 12 machine's own run covers them, and its
# stock-system test installs the packages on a Debian 13 root.
#
# The root with the packages installed is cached in
# $VELMORA_TEST_CACHE/roots (/var/cache/velmora-tests), under a name that
# carries a hash of install-deps.sh: a new package list makes it again from
# a fresh root, as does an age of a week. Each run then runs install-deps.sh
# again (it finds nothing missing) on a copy of the cached root. Needs root
# (or sudo); skips, saying so, when the archive cannot be reached.
#
# With --root-only, it only makes that cached root when it is missing: the
# test command starts that beside its first stages, where the downloads of a
# first run wait on the network while the processors build and test.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=VELMORA_TEST_CACHE,CMAKE_BUILD_PARALLEL_LEVEL bash "$0" "$@"
fi

# shellcheck source=tests/packaging/common.sh
source tests/packaging/common.sh

root_only=""
[ "${1:-}" != --root-only ] || root_only=1

release=trixie
cache=${VELMORA_TEST_CACHE:-/var/cache/velmora-tests}
work=$PWD/build/debian13
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# Not run in the root: the splash on every JDK (an X server), the packaging
# tests (apt-get on the machine itself, and roots of their own) and the
# desktop tests (an X server and the installed packages).
excluded='^(splash\.jdks$|packaging\.|desktop\.)'

# The Debian archive of this machine's apt, as the stock-system test finds it.
reachable_mirror "$release" "$work" || exit 0

start=$(date +%s)
root=$work/root
# in_root [--own-network] COMMAND...: COMMAND in the root, in mount and
# process namespaces of its own (with /proc and /dev), so that nothing it
# mounts or starts outlives it; the network is the machine's, for apt. With
# --own-network, a network namespace of its own with only loopback, up: the
# tests' X servers listen on abstract sockets too, which belong to the
# network namespace, and the root's empty /tmp lets them take display
# numbers that the machine's own X servers hold there (a client then
# reaches the machine's server). Without `ip` on the machine, its network.
in_root() {
  local network=() loopback=:
  if [ "$1" = --own-network ]; then
    shift
    if command -v ip >/dev/null; then
      network=(--net)
      loopback="$(command -v ip) link set lo up"
    fi
  fi
  unshare --mount --pid --fork --kill-child --propagation private "${network[@]}" -- /bin/sh -c '
    root=$1 loopback=$2
    shift 2
    $loopback && mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" && exec chroot "$root" "$@"' \
    sh "$root" "$loopback" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 "CMAKE_BUILD_PARALLEL_LEVEL=$jobs" "$@"
}
remove_root() { [ ! -e "$root" ] || rm -rf --one-file-system "$root"; }
trap remove_root EXIT
remove_root
mkdir -p "$root" "$cache/roots"

# The committed tree, as a clone: the tidy stage lists the tracked files.
copy_source() {
  rm -rf "$root/src"
  git clone --quiet --no-hardlinks "$PWD" "$root/src"
}

hash=$(git show HEAD:scripts/install-deps.sh | sha256sum | cut -c 1-12)
tarball=$cache/roots/$release-build-$hash.tar
# Runs from other trees share the cache: one at a time makes or reads it.
exec 8>>"$cache/roots/$release-build.lock"
flock -w 3600 8 || fail "no lock on $cache/roots/$release-build.lock within an hour"
if fresh "$tarball"; then
  echo "== the cached $release root with the build's packages ($(basename "$tarball"))"
  [ -n "$root_only" ] || tar -C "$root" -xf "$tarball"
else
  # A fresh root: the stock-system test's when it has one of this week,
  # otherwise one made here (its package lists kept, as there).
  if fresh "$cache/roots/$release.tar"; then
    echo "== a fresh $release root (the stock-system test's)"
    tar -C "$root" -xf "$cache/roots/$release.tar"
  else
    echo "== a fresh $release root from $mirror"
    logged "$work/mmdebstrap.log" mmdebstrap --variant=apt --skip=cleanup/apt/lists \
      "$release" "$root" "deb $mirror $release main"
  fi
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  copy_source
  echo "== install-deps.sh in the fresh root"
  logged "$work/install-deps.log" in_root /bin/sh -c 'cd /src && ./scripts/install-deps.sh'
  echo "$(grep -c . "$work/install-deps.log") lines of output (log: $work/install-deps.log)"
  in_root apt-get clean
  rm -rf "$root/src"
  # Another package list's root (another branch's) is kept for a week.
  find "$cache/roots" -maxdepth 1 -name "$release-build-*.tar" -mtime +7 -delete
  tar -C "$root" --one-file-system -cf "$cache/roots/new-$(basename "$tarball")" .
  mv "$cache/roots/new-$(basename "$tarball")" "$tarball"
fi
flock -u 8
if [ -n "$root_only" ]; then
  echo "== the $release root with the build's packages is made in $(($(date +%s) - start)) s"
  exit 0
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
copy_source
echo "== install-deps.sh (commit $(git -C "$root/src" log -1 --format=%h))"
in_root /bin/sh -c 'cd /src && ./scripts/install-deps.sh' || fail "install-deps.sh failed in the $release root"
echo "== in $release: $(in_root /bin/sh -c 'gcc --version | head -n 1; clang-tidy --version | grep -i version; cmake --version | head -n 1' | tr '\n' ';')"

# run_tests NAME COMMAND: a ctest run in the root, its output in a log; the
# summary is shown, and on a failure the failing tests' output too.
run_tests() {
  local log=$work/$1-tests.log
  if ! in_root --own-network /bin/bash -c "$2" >"$log" 2>&1; then
    tail -n 100 "$log" >&2
    fail "the $1 build's tests failed in $release (log: $log)"
  fi
  sed -n '/tests passed/,$p' "$log"
}

# The plain build: GCC, the default build type (optimized, fortified),
# warnings as errors.
echo "== plain GCC build with warnings as errors, and its tests"
in_root /bin/bash -c 'cd /src && cmake -S . -B build/plain -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null &&
  cmake --build build/plain' >"$work/plain-build.log" 2>&1 ||
  { tail -n 60 "$work/plain-build.log" >&2; fail "the plain build failed in $release (log: $work/plain-build.log)"; }
run_tests plain "cd /src && ctest --test-dir build/plain -j $jobs --output-on-failure -E '$excluded'"

echo "== debug preset, and its tests"
in_root /bin/bash -c 'cd /src && cmake --preset debug >/dev/null && cmake --build --preset debug' \
  >"$work/debug-build.log" 2>&1 ||
  { tail -n 60 "$work/debug-build.log" >&2; fail "the debug build failed in $release (log: $work/debug-build.log)"; }
run_tests debug "cd /src && export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:exitcode=86 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86 &&
  ctest --preset debug -j $jobs --output-on-failure -E '$excluded'"

echo "== layout and tidy stages"
in_root /bin/bash -c 'cd /src && bash scripts/test-stages/format.sh' || fail "the layout stage failed in $release"
in_root /bin/bash -c 'cd /src && bash scripts/test-stages/tidy.sh' >"$work/tidy.log" 2>&1 ||
  { grep -E 'error:|warning:' "$work/tidy.log" >&2; fail "the tidy stage failed in $release (log: $work/tidy.log)"; }
grep '^==' "$work/tidy.log"

echo "== $release: install-deps.sh, the plain and debug builds with their tests, layout and tidy passed" \
  "in $(($(date +%s) - start)) s"
