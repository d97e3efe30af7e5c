#!/usr/bin/env bash
# Builds the packages a second time and checks that they are the same bytes
# as the first build's:
#
#   reproducible_test.sh WORK REFERENCE
#
# REFERENCE is a build directory of this source tree, configured like this
# one (release, the system's runtime) and its package target built. The second
# build is made in WORK/build, another directory, later, under umask 077
# where the first had the usual 022, and on a file system where
# /opt/velmora/starter exists, as where velmora is installed: the package's
# absolute links lead there. Needs SOURCE_DIR, CMAKE, GENERATOR,
# MAKE_PROGRAM, C_COMPILER, CXX_COMPILER in the environment.
set -euo pipefail

work=$(realpath -m "$1")
reference=$(realpath -m "$2")
build=$work/build

# shellcheck source=tests/packaging/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# What differs between two packages of one kind, for the reader of a failure.
explain() {
  local first=$1 second=$2 scratch=$work/explain
  rm -rf "$scratch"
  mkdir -p "$scratch/1" "$scratch/2"
  case "$first" in
  *.deb)
    (cd "$scratch/1" && ar x "$first") && (cd "$scratch/2" && ar x "$second")
    ar tv "$first" >"$scratch/1.ar" && ar tv "$second" >"$scratch/2.ar"
    diff "$scratch/1.ar" "$scratch/2.ar" || true
    for member in control.tar.gz data.tar.gz; do
      cmp -s "$scratch/1/$member" "$scratch/2/$member" && continue
      echo "$member differs:"
      diff <(tar -tvzf "$scratch/1/$member" --full-time) <(tar -tvzf "$scratch/2/$member" --full-time) || true
      diff <(tar -xOzf "$scratch/1/$member" | sha256sum) <(tar -xOzf "$scratch/2/$member" | sha256sum) ||
        echo "  (their contents differ)"
    done
    ;;
  *.tar.gz)
    diff <(tar -tvzf "$first" --full-time) <(tar -tvzf "$second" --full-time) || true
    cmp <(gzip -dc "$first") <(gzip -dc "$second") || echo "  (the gzip headers differ, or the contents)"
    ;;
  *.rpm)
    diff <(rpm -qp --dump "$first") <(rpm -qp --dump "$second") || true
    diff <(rpm -qip "$first") <(rpm -qip "$second") || true
    ;;
  esac
}

[ -d "$reference" ] || fail "no reference build in $reference"
rm -rf "$work"
mkdir -p "$work"
# A private mount namespace with an /opt of its own; nothing of this
# machine's changes.
namespace=(unshare --mount --propagation private)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount --propagation private)
in_other_opt() {
  "${namespace[@]}" -- /bin/sh -c \
    'mount -t tmpfs tmpfs /opt && mkdir /opt/velmora && head -c 300000 /dev/zero >/opt/velmora/starter && exec "$@"' \
    sh "$@"
}
(
  umask 077
  package_build "$build" OFF "$work" in_other_opt
)

differing=""
for pattern in 'velmora_*.deb' 'velmora-*.rpm' 'velmora-*.tar.gz'; do
  first=("$reference"/$pattern)
  second=("$build"/$pattern)
  [ ${#first[@]} -eq 1 ] && [ -f "${first[0]}" ] || fail "expected one $pattern in $reference, found: ${first[*]}"
  [ ${#second[@]} -eq 1 ] && [ -f "${second[0]}" ] || fail "expected one $pattern in $build, found: ${second[*]}"
  [ "$(basename "${first[0]}")" = "$(basename "${second[0]}")" ] ||
    fail "the packages are named differently: ${first[0]} ${second[0]}"
  first_hash=$(sha256sum <"${first[0]}")
  second_hash=$(sha256sum <"${second[0]}")
  echo "$(basename "${first[0]}"): ${first_hash%% *} ${second_hash%% *}"
  if [ "$first_hash" != "$second_hash" ]; then
    explain "${first[0]}" "${second[0]}" >&2
    differing+=" $(basename "${first[0]}")"
  fi
done
[ -z "$differing" ] || fail "built twice, these packages differ:$differing"

# The bundled runtime, made twice from the same jar by the same JDK, the
# second time later and under umask 077, by every JDK with jlink (the build
# takes the newest, or the one named): every file the same but one. The
# class-data archive of the runtime's own classes (lib/server/classes.jsa)
# is not the same bytes twice on JDK 17: its header checksum and the order
# of its tables vary from dump to dump (about 32,000 of 11 million bytes),
# which the JDK offers no way to fix. Any other difference fails. (The
# archive of the application's classes is dumped at install, never shipped.)
jar=("$reference"/demo/velmora.jar)
[ -f "${jar[0]}" ] || fail "no demo jar in $reference"
"$JDK_BIN/javac" --release 17 -d "$work/classlist" "$SOURCE_DIR/packaging/classlist/module-info.java" \
  "$SOURCE_DIR/packaging/classlist/velmora/classlist/LoadClasses.java"
"$JDK_BIN/jar" --create --file "$work/velmora.classlist.jar" -C "$work/classlist" .
jdks=$(jdks_with_jlink) || exit 1
mapfile -t homes <<<"$jdks"
for home in "${homes[@]}"; do
  release=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$home/release")
  make_runtime() {
    logged "$work/runtime-$1.log" "$CMAKE" "-DJAR=${jar[0]}" "-DJDEPS=$home/bin/jdeps" "-DJLINK=$home/bin/jlink" \
      "-DRELEASE=$release" "-DOUTPUT=$work/runtime-$1" "-DMODULES=$work/runtime-$1.modules" "${@:2}" \
      -P "$SOURCE_DIR/packaging/make_runtime.cmake"
  }
  rm -rf "$work"/runtime-*
  # Also the packages' runtime, made for /opt/velmora with the
  # class-loading module and a training list (here the JDK's own list).
  fixed=(-DINSTALLED_AT=/opt/velmora/jre "-DLOADER=$work/velmora.classlist.jar")
  make_runtime first
  make_runtime fixed-first "${fixed[@]}" "-DCLASS_LIST=$work/runtime-first/lib/classlist"
  sleep 1
  (umask 077 && make_runtime second)
  (umask 077 && make_runtime fixed-second "${fixed[@]}" "-DCLASS_LIST=$work/runtime-first/lib/classlist")
  for runtime in runtime fixed; do
    prefix=$runtime-
    [ "$runtime" = runtime ] && prefix=
    differences=$(cd "$work" && diff -rq --no-dereference "runtime-${prefix}first" "runtime-${prefix}second" |
      sed 's|^Files runtime-[a-z-]*first/\([^ ]*\) and .*|\1|' || true)
    echo "release $release, $runtime: files that differ: ${differences:-none}"
    [ -z "$differences" ] || [ "$differences" = "lib/server/classes.jsa" ] ||
      fail "the bundled runtime ($runtime, release $release) is not the same twice: $differences"
  done
done
rm -rf "$work"
