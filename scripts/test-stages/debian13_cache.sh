#!/usr/bin/env bash
# The bundled package with the AOT cache, built and installed on Debian 13
# (trixie): in the Debian 13 stage's build root (the same cached root,
# debian13.sh; made here the same way when it is missing), whose
# install-deps.sh brings Debian's own JDK 25, the package is built as a
# packager would (STARTER_BUNDLE_RUNTIME=ON, one configure, one build of the
# package target): the build takes that JDK, its probe finds that the AOT
# cache refuses a replaced jar, and its training run (Xvfb in the root)
# records the AOT configuration. Then a fresh minimal trixie root (the
# stock-system test's cached one) installs it with apt-get, and
# tests/packaging/cache_root_test.sh runs it there as a new user: the window
# twice, the classes from the cache, the stale table, the purge.
#
# Needs root (or sudo); skips, saying so, when the archive cannot be reached.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=VELMORA_TEST_CACHE,CMAKE_BUILD_PARALLEL_LEVEL bash "$0" "$@"
fi

# shellcheck source=tests/packaging/common.sh
source tests/packaging/common.sh

release=trixie
cache=${VELMORA_TEST_CACHE:-/var/cache/velmora-tests}
work=$PWD/build/debian13-cache
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

reachable_mirror "$release" "$work" || exit 0

start=$(date +%s)
build_root=$work/build-root
fresh_root=$work/fresh-root
# build_in COMMAND...: COMMAND in the build root, as debian13.sh's in_root
# runs it with --own-network: the training run's X server listens on
# abstract sockets, which belong to the network namespace.
build_in() {
  unshare --mount --pid --fork --kill-child --propagation private --net -- /bin/sh -c '
    root=$1
    shift
    ip link set lo up && mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" && exec chroot "$root" "$@"' \
    sh "$build_root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 "CMAKE_BUILD_PARALLEL_LEVEL=$jobs" "$@"
}
remove_roots() {
  local root
  for root in "$build_root" "$fresh_root"; do
    [ ! -e "$root" ] || rm -rf --one-file-system "$root"
  done
}
trap remove_roots EXIT
remove_roots
mkdir -p "$build_root" "$fresh_root" "$cache/roots" "$cache/archives/$release-cache/partial"

# The Debian 13 stage's root with the build's packages, as it caches it.
hash=$(git show HEAD:scripts/install-deps.sh | sha256sum | cut -c 1-12)
tarball=$cache/roots/$release-build-$hash.tar
exec 8>>"$cache/roots/$release-build.lock"
flock -w 3600 8 || fail "no lock on $cache/roots/$release-build.lock within an hour"
if fresh "$tarball"; then
  echo "== the cached $release root with the build's packages ($(basename "$tarball"))"
  tar -C "$build_root" -xf "$tarball"
else
  make_root_tarball "$work/mmdebstrap.log" "$mirror" "$release" apt "$cache/roots/$release.tar"
  echo "== a fresh $release root, and install-deps.sh in it"
  tar -C "$build_root" -xf "$cache/roots/$release.tar"
  cp /etc/resolv.conf "$build_root/etc/resolv.conf"
  git clone --quiet --no-hardlinks "$PWD" "$build_root/src"
  logged "$work/install-deps.log" unshare --mount --pid --fork --kill-child --propagation private -- /bin/sh -c '
    mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" && exec chroot "$1" /bin/sh -c "cd /src && ./scripts/install-deps.sh && apt-get clean"' \
    sh "$build_root"
  rm -rf "$build_root/src"
  find "$cache/roots" -maxdepth 1 -name "$release-build-*.tar" -mtime +7 -delete
  tar -C "$build_root" --one-file-system -cf "$cache/roots/new-$(basename "$tarball")" .
  mv "$cache/roots/new-$(basename "$tarball")" "$tarball"
fi
flock -u 8
cp /etc/resolv.conf "$build_root/etc/resolv.conf"
rm -rf "$build_root/src"
git clone --quiet --no-hardlinks "$PWD" "$build_root/src"

echo "== the bundled package built in $release ($(git -C "$build_root/src" log -1 --format=%h))"
build_in /bin/sh -c 'cd /src && ./scripts/install-deps.sh >/dev/null &&
  cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTARTER_BUILD_TESTS=OFF -DSTARTER_BUNDLE_RUNTIME=ON &&
  cmake --build build/package --target package' >"$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log" >&2; fail "the package build failed in $release (log: $work/build.log)"; }
grep -E '^-- (Bundled runtime|Archive of)|^train\.sh:' "$work/build.log"
grep -q "^-- Bundled runtime: JDK 25\..*/usr/lib/jvm/java-25-openjdk" "$work/build.log" ||
  fail "the build did not take Debian's JDK 25"
grep -q "^-- Archive of the application's classes: cache:" "$work/build.log" ||
  fail "the build made no AOT cache branch"
deb=$(one_file "$build_root/src/build/package" 'velmora_*.deb')
dpkg-deb -c "$deb" >"$work/contents"
grep -q '/opt/velmora/jre/lib/velmora/aot-configuration$' "$work/contents" ||
  fail "the package carries no AOT configuration"

# The jar with new code under the application's class names.
mkdir -p "$build_root/src/build/new-code/src"
cat >"$build_root/src/build/new-code/src/MainKt.java" <<'JAVA'
package com.nimbra.orbek.corvane;
public final class MainKt {
    public static void main(StartupParameters parameters) {
        System.out.println("the new code runs");
    }
}
JAVA
build_in /bin/sh -c 'cd /src/build/new-code && javac --release 17 -d classes \
    /src/demo/src/com/nimbra/orbek/corvane/StartupParameters.java src/MainKt.java &&
  printf "Corvane-Premium: true\n" >manifest && jar --create --file velmora.jar --manifest manifest -C classes .' ||
  fail "no jar of new code"

echo "== a fresh $release root: apt-get install"
make_root_tarball "$work/mmdebstrap-fresh.log" "$mirror" "$release" apt "$cache/roots/$release.tar"
tar -C "$fresh_root" -xf "$cache/roots/$release.tar"
cp /etc/resolv.conf "$fresh_root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$fresh_root/usr/sbin/policy-rc.d"
chmod 755 "$fresh_root/usr/sbin/policy-rc.d"
useradd --root "$fresh_root" --create-home --shell /bin/sh tester
cp "$deb" "$fresh_root/tmp/velmora.deb"
logged "$work/install.log" in_root "$fresh_root" "$cache/archives/$release-cache" /bin/sh -c \
  'apt-get -q update && DEBIAN_FRONTEND=noninteractive apt-get -q install -y --no-install-recommends /tmp/velmora.deb'
! grep 'velmora:' "$work/install.log" || fail "the install script complained"
[ "$(cat "$fresh_root/opt/velmora/jre/lib/velmora/archive")" = cache ] || fail "the installed runtime's archive is no cache"
[ -f "$fresh_root/opt/velmora/jre/lib/server/velmora.jsa" ] && [ ! -L "$fresh_root/opt/velmora/jre/lib/server/velmora.jsa" ] ||
  fail "the install script created no cache"
chroot "$fresh_root" dpkg --verify velmora || fail "dpkg --verify velmora"
echo "installed; the cache: $(stat -c %s "$fresh_root/opt/velmora/jre/lib/server/velmora.jsa") bytes," \
  "its configuration $(stat -c %s "$fresh_root/opt/velmora/jre/lib/velmora/aot-configuration") bytes"

echo "== as a new user in the fresh root"
mkdir -p "$work/run"
unshare --net --mount --pid --fork --kill-child --propagation private -- \
  bash tests/packaging/cache_root_test.sh "$build_root" "$fresh_root" "$work/run" /src/build/new-code/velmora.jar ||
  fail "the installed package failed in $release (logs: $work/run)"

echo "== $release: the package with the AOT cache built, installed, run and purged in $(($(date +%s) - start)) s"
