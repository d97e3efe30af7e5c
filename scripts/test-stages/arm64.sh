#!/usr/bin/env bash
# The launcher for 64-bit ARM: cross-built with Debian's cross compiler
# (the aarch64 presets) and run under qemu's user-mode emulator.
#  1. the unit tests and the black-box launches on the runtime double;
#  2. real launches on Debian's arm64 JDK (17 on Debian 12, 21 on 13),
#     unpacked beside the build (never installed): status, app.log, the
#     StartupParameters the application gets, the report line of a failing
#     launch, and discovery through jre, PATH and JAVA_HOME;
#  3. the arm64 packages made by the shipping commands with the
#     aarch64-release preset: the .deb on the system's Java and the tarball,
#     their architecture, dependencies, contents, lintian, the same bytes
#     from a second build, and a launch of each unpacked image.
#  4. the arm64 packages with the bundled runtime (Debian's arm64 JDK 17,
#     linked by this machine's jlink), made by the shipping commands after
#     the x86-64 ones of the same runtime version, whose training run's class
#     list they take: tests/packaging/arm64_bundled_test.sh compares them
#     with the x86-64 ones, runs them unpacked under qemu-aarch64 and
#     installs the .deb in a fresh Debian 12 arm64 root. On 4 processors or
#     more, these start first and run beside steps 1 to 3.
# The arm64 JDK's packages are kept in /var/cache/velmora-tests/arm64 (or
# VELMORA_TEST_CACHE), so only the first run downloads them; when the archive
# cannot be reached and nothing is cached, step 2 and the launches of step 3
# are skipped, saying so.
#
#   arm64.sh [--prepare]
set -euo pipefail
cd "$(dirname "$0")/../.."
prepare=""
case ${1:-} in
  "") ;;
  --prepare) prepare=1 ;;
  *) echo "usage: $0 [--prepare]" >&2 && exit 2 ;;
esac

build=build/aarch64
jobs=$(nproc)
mkdir -p "$build"
work=$(mktemp -d)
# A failing step ends the stage; step 4, when started beside the others
# (below), ends with it.
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# The arm64 JDK: Debian's packages, downloaded once into the cache and
# unpacked beside the build.
cache=${VELMORA_TEST_CACHE:-/var/cache/velmora-tests}/arm64
if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/velmora-tests/arm64
  mkdir -p "$cache"
fi

# fetch_arm64 PACKAGE [VERSION [ARCHITECTURE]]: the path of PACKAGE's .deb
# (arm64 unless ARCHITECTURE says otherwise) in the cache: of VERSION, or of
# the archive's current version, else any version cached; VERSION given, of
# that version only.
fetch_arm64() {
  local package=$1 version=${2:-} architecture=${3:-arm64} file
  [ -n "$version" ] ||
    version=$(apt-cache show --no-all-versions "$package:$architecture" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)
  if [ -n "$version" ]; then
    file="$cache/${package}_${version//:/%3a}_$architecture.deb"
    if [ -s "$file" ]; then
      echo "$file"
      return
    fi
    if (cd "$cache" && apt-get download "$package:$architecture=$version" >/dev/null 2>&1) && [ -s "$file" ]; then
      echo "$file"
      return
    fi
  fi
  [ -z "${2:-}" ] || return 0
  compgen -G "$cache/${package}_*_$architecture.deb" | sort -V | tail -n 1
}

# 4. The bundled runtime: the arm64 JDK's modules (openjdk-17-jdk-headless)
# and its release file (openjdk-17-jre-headless) unpacked into one
# directory, and this machine's JDK of the same package version, the
# installed one when it is that version, else the x86-64 packages of that
# version unpacked the same way. The arm64 packages of the installed
# version are taken when the archive still has them.
echo "== arm64: packages with the bundled runtime"
host_version=$(dpkg-query -W -f='${Version}' openjdk-17-jdk-headless:amd64 2>/dev/null || true)
target_version=$host_version
jdk_debs=()
for package in openjdk-17-jdk-headless openjdk-17-jre-headless; do
  jdk_debs+=("$(fetch_arm64 "$package" "$host_version" || true)")
done
if [ -z "${jdk_debs[0]}" ] || [ -z "${jdk_debs[1]}" ]; then
  target_version=$(apt-cache show --no-all-versions openjdk-17-jdk-headless:arm64 2>/dev/null |
    sed -n 's/^Version: //p' | head -n 1)
  [ -n "$target_version" ] || target_version=$(compgen -G "$cache/openjdk-17-jdk-headless_*_arm64.deb" |
    sort -V | tail -n 1 | sed 's/.*headless_\(.*\)_arm64.deb/\1/; s/%3a/:/')
  jdk_debs=()
  for package in openjdk-17-jdk-headless openjdk-17-jre-headless; do
    for architecture in arm64 amd64; do
      jdk_debs+=("$(fetch_arm64 "$package" "$target_version" "$architecture" || true)")
    done
  done
fi
missing_deb=0
for file in "${jdk_debs[@]}"; do [ -n "$file" ] || missing_deb=1; done
bundled=1
if [ -z "$target_version" ] || [ "$missing_deb" -eq 1 ]; then
  bundled=""
  echo "== arm64: SKIPPED the packages with the bundled runtime: neither the archive nor $cache has Debian's" \
    "openjdk-17 arm64 packages of this machine's version ($host_version), nor those and the x86-64 ones of" \
    "one version"
fi
# unpack_jdk DIRECTORY DEB...: the packages unpacked into DIRECTORY, again
# only when they changed; the runtime's links into /etc point at the copy.
unpack_jdk() {
  local directory=$1
  shift
  if [ "$(cat "$directory/.from" 2>/dev/null)" != "$*" ]; then
    rm -rf "$directory"
    mkdir -p "$directory"
    for file in "$@"; do dpkg-deb -x "$file" "$directory"; done
    find "$directory/usr/lib/jvm" -type l -lname '/etc/*' -print0 |
      while IFS= read -r -d '' link; do ln -sfn "$directory$(readlink "$link")" "$link"; done
    echo "$*" >"$directory/.from"
  fi
}
if [ -n "$bundled" ]; then
  arm64_debs=()
  host_debs=()
  for file in "${jdk_debs[@]}"; do
    case $file in *_arm64.deb) arm64_debs+=("$file") ;; *) host_debs+=("$file") ;; esac
  done
  unpack_jdk "$PWD/$build/arm64-target-jdk" "${arm64_debs[@]}"
  target_jdk=$PWD/$build/arm64-target-jdk/usr/lib/jvm/java-17-openjdk-arm64
  host_jdk=/usr/lib/jvm/java-17-openjdk-amd64
  if [ ${#host_debs[@]} -gt 0 ]; then
    unpack_jdk "$PWD/$build/amd64-host-jdk" "${host_debs[@]}"
    host_jdk=$PWD/$build/amd64-host-jdk/usr/lib/jvm/java-17-openjdk-amd64
  fi
  echo "== arm64: bundled runtime of Debian's openjdk-17 $target_version, linked by $host_jdk/bin/jlink"
fi

# x86_bundled_packages: the x86-64 packages of step 4.
x86_ship=build/x86-64-bundled
x86_bundled_packages() {
  cmake -S . -B "$x86_ship" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTARTER_BUILD_TESTS=OFF \
    -DSTARTER_BUNDLE_RUNTIME=ON "-DSTARTER_RUNTIME_JDK=$host_jdk" >/dev/null
  cmake --build "$x86_ship" -j "$jobs" --target package >/dev/null
}
# With --prepare, only what step 4 needs first and holds no test: the JDK's
# packages fetched and unpacked, and the x86-64 packages built. The test
# command runs that beside its build, and then runs the stage with
# STARTER_ARM64_PREPARED set, which takes those packages as they are (a
# second build of the package target would make them again).
if [ -n "$prepare" ]; then
  [ -z "$bundled" ] || x86_bundled_packages
  echo "== arm64: prepared (the arm64 JDK's packages, the x86-64 packages of the bundled runtime)"
  exit 0
fi

# bundled_packages: the shipping commands of docs/shipping.md: the x86-64
# packages, then the arm64 ones with the x86-64 training run's class list;
# then the arm64 ones again elsewhere under another umask; then their test.
bundled_packages() {
  [ -n "${STARTER_ARM64_PREPARED:-}" ] || x86_bundled_packages
  arm64_ship=build/aarch64-bundled
  arm64_configure=(-DSTARTER_BUNDLE_RUNTIME=ON "-DSTARTER_RUNTIME_JDK=$host_jdk" "-DSTARTER_TARGET_JDK=$target_jdk"
    "-DSTARTER_CLASS_LIST=$PWD/$x86_ship/packaging/velmora.classlist")
  cmake --preset aarch64-release -B "$arm64_ship" "${arm64_configure[@]}" >/dev/null
  # The second arm64 build beside the first: most of each is the runtime's
  # dump under the emulator, one processor apiece. (Whether a build made
  # later differs is packaging.reproducible's question, on this machine's
  # packages, which share every script with these.)
  again_bundled=$work/again-bundled
  (umask 077 && cmake --preset aarch64-release -B "$again_bundled" "${arm64_configure[@]}" >/dev/null &&
    cmake --build "$again_bundled" -j "$jobs" --target package >/dev/null) &
  local again_pid=$!
  cmake --build "$arm64_ship" -j "$jobs" --target package >/dev/null
  wait "$again_pid"
  for package in "$arm64_ship"/velmora*; do
    [ -f "$package" ] && echo "   $(basename "$package"): $(stat -c %s "$package") bytes"
  done
  bash tests/packaging/arm64_bundled_test.sh "$PWD/$build/arm64-bundled-test" "$x86_ship" "$arm64_ship" \
    "$again_bundled"
  echo "== arm64: the packages with the bundled runtime are built and checked"
}

# Step 4 starts here: on 4 processors or more, beside steps 1 to 3, whose
# emulated tests and launches keep fewer than half of 8 processors busy; on
# fewer, after them. Its output comes whole at the end.
bundled_pid=""
if [ -n "$bundled" ] && [ "$jobs" -ge 4 ]; then
  bundled_packages >"$build/bundled-packages.log" 2>&1 &
  bundled_pid=$!
fi

cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 -j "$jobs"

# What the emulator cannot show, left out with the reason:
#  - MissingProcFailsWithItsOwnMessage: qemu answers /proc/self/exe itself,
#    so the launcher still finds its executable with /proc unmounted;
#  - AClosedDescriptorThatCannotBeFilledAborts: qemu holds descriptors of its
#    own, so a descriptor the test closed is not free in the emulated process;
#  - HostilePackageTest: it measures peak memory with /usr/bin/time, which
#    would measure the emulator (and cannot start an arm64 program itself);
#  - InstalledJdksTest, JdkLaunchTest: the machine's JDKs are x86-64; step 2
#    runs these tests on the arm64 JDK.
echo "== arm64: unit tests and launches on the runtime double, under qemu-aarch64"
ctest --preset aarch64 -j "$jobs" -E \
  'MissingProcFailsWithItsOwnMessage|AClosedDescriptorThatCannotBeFilledAborts|HostilePackageTest|InstalledJdksTest|JdkLaunchTest'

# The release's own JDK: 17 on Debian 12, 21 on Debian 13.
jdk=$(. /etc/os-release && case "${VERSION_CODENAME:-}" in bookworm) echo 17 ;; trixie) echo 21 ;; esac)
jre_deb=""
[ -z "$jdk" ] || jre_deb=$(fetch_arm64 "openjdk-$jdk-jre-headless" || true)
jvm_root=$PWD/$build/arm64-jvm
arm64_home=""
if [ -z "$jdk" ]; then
  echo "== arm64: SKIPPED the launches on Debian's arm64 JDK: this is neither Debian 12 nor 13"
elif [ -z "$jre_deb" ]; then
  echo "== arm64: SKIPPED the launches on Debian's arm64 JDK $jdk: the archive cannot be reached and" \
    "$cache holds no openjdk-$jdk-jre-headless arm64 package"
else
  # Unpacked afresh when the package changed. The runtime's configuration
  # links point into /etc, where the machine's own runtime keeps its files:
  # they are pointed at the unpacked copy instead.
  unpacked=$PWD/$build/arm64-jdk
  if [ "$(cat "$unpacked/.from" 2>/dev/null)" != "$jre_deb" ]; then
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    dpkg-deb -x "$jre_deb" "$unpacked"
    find "$unpacked/usr/lib/jvm" -type l -lname '/etc/*' -print0 |
      while IFS= read -r -d '' link; do ln -sfn "$unpacked$(readlink "$link")" "$link"; done
    echo "$jre_deb" >"$unpacked/.from"
  fi
  arm64_home=$unpacked/usr/lib/jvm/java-$jdk-openjdk-arm64
  rm -rf "$jvm_root"
  mkdir -p "$jvm_root"
  ln -s "$arm64_home" "$jvm_root/java-$jdk-openjdk-arm64"

  echo "== arm64: launches on Debian's arm64 JDK $jdk ($(basename "$jre_deb")), under qemu-aarch64"
  # The tests that start a child process from Java are left out: the JDK
  # starts it through its own arm64 helper program (jspawnhelper), which
  # this machine's kernel cannot run without the emulator registered
  # system-wide. ManyLinesPrintedJustBeforeReturningAreAllKept is 50
  # launches, minutes under the emulator; the output pump it checks is the
  # same code the runtime double's launches run above.
  # Each launch keeps one processor busy under the emulator for seconds:
  # the tests are split into shards (googletest's own sharding), one a
  # processor, and each shard's output is shown whole once it has ended.
  shards=$((jobs < 8 ? jobs : 8))
  pids=()
  for ((shard = 0; shard < shards; shard++)); do
    STARTER_TEST_JVM_ROOT=$jvm_root GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
      qemu-aarch64 "$build/tests/launch/launch_tests" \
      --gtest_filter='InstalledJdksTest.*:InstalledJdks/JdkLaunchTest.*-*Child*:*ManyLinesPrinted*' \
      >"$build/arm64-jdk-shard-$shard.log" 2>&1 &
    pids+=($!)
  done
  shards_failed=0
  for ((shard = 0; shard < shards; shard++)); do
    wait "${pids[shard]}" || shards_failed=1
    cat "$build/arm64-jdk-shard-$shard.log"
  done
  [ "$shards_failed" -eq 0 ] || { echo "arm64: a launch on Debian's arm64 JDK failed (above)" >&2 && exit 1; }
fi


# The arm64 packages, made as docs/shipping.md's commands make them, with the
# aarch64-release preset.
echo "== arm64: packages of the aarch64-release preset"
ship=build/aarch64-release
cmake --preset aarch64-release >/dev/null
cmake --build --preset aarch64-release --target package >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$ship/CMakeCache.txt")
deb=$ship/velmora_${version}_arm64.deb
tarball=$ship/velmora-$version-Linux-aarch64.tar.gz
failures=0
fail() {
  echo "arm64 packages: $*" >&2
  failures=$((failures + 1))
}
[ -f "$deb" ] || fail "no $deb"
[ -f "$tarball" ] || fail "no $tarball"
[ "$failures" -eq 0 ] || exit 1

is_arm64_executable() { file -b "$1" | grep -q '^ELF 64-bit LSB pie executable, ARM aarch64'; }

[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"
# Every library the launcher needs is named by the package that holds its
# arm64 build, and nothing of this machine's own architecture is.
depends=$(dpkg-deb -f "$deb" Depends)
dpkg-deb -x "$deb" "$work/deb"
is_arm64_executable "$work/deb/opt/velmora/starter" || fail "the .deb's launcher: $(file -b "$work/deb/opt/velmora/starter")"
for library in $(aarch64-linux-gnu-readelf -d "$work/deb/opt/velmora/starter" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  owner=$(dpkg -S "*/aarch64-linux-gnu/$library" 2>/dev/null | sed -n 's/^\([^:]*\):arm64: .*/\1/p' | head -n 1)
  if [ -z "$owner" ]; then
    fail "no arm64 package holds $library"
  elif ! grep -Eq "(^|, )$owner( |,|$)" <<<"$depends"; then
    fail "Depends does not name $owner, which holds $library: $depends"
  fi
done
grep -q 'default-jre (>= 2:1.17)' <<<"$depends" || fail "Depends names no default-jre: $depends"
[ "$(readlink "$work/deb/opt/velmora/jre")" = /usr/lib/jvm/default-java ] || fail "the .deb's jre link"
[ "$(readlink "$work/deb/usr/bin/velmora")" = /opt/velmora/starter ] || fail "the .deb's command link"
# help2man ran the launcher under the emulator: the page has its options.
manual=$(zcat "$work/deb/usr/share/man/man1/velmora.1.gz" 2>/dev/null || true)
grep -q '^\\fB\\-\\-base\\-directory\\fR' <<<"$manual" || fail "the manual page lists no --base-directory"
# lintian: no error or warning that the package does not override.
lintian_status=0
lintian_output=$(lintian --fail-on error,warning "$deb" 2>&1) || lintian_status=$?
lintian_output=$(grep -v -e 'running with root privileges' -e '^N: ' <<<"$lintian_output" || true)
[ -z "$lintian_output" ] || fail "lintian ($lintian_status): $lintian_output"

mkdir -p "$work/tar"
tar -xzf "$tarball" -C "$work/tar"
image=$work/tar/velmora-$version-Linux-aarch64
[ "$(cd "$image" && find . | LC_ALL=C sort | tr '\n' ' ')" = ". ./starter ./velmora.jar " ] ||
  fail "the tarball holds: $(tar -tzf "$tarball" | tr '\n' ' ')"
is_arm64_executable "$image/starter" || fail "the tarball's launcher: $(file -b "$image/starter")"

# The .rpm, made where rpmbuild is installed, is for aarch64 too.
rpm_file=$ship/velmora-$version-1.aarch64.rpm
if command -v rpm >/dev/null && [ -f "$rpm_file" ]; then
  [ "$(rpm -qp --qf '%{ARCH}' "$rpm_file" 2>/dev/null)" = aarch64 ] || fail "the .rpm's architecture"
  rpm2cpio "$rpm_file" | (mkdir -p "$work/rpm" && cd "$work/rpm" && cpio -idm --quiet ./opt/velmora/starter)
  is_arm64_executable "$work/rpm/opt/velmora/starter" || fail "the .rpm's launcher"
fi

# The same commit built again elsewhere, under another umask: the same bytes.
again=$work/again
(umask 077 && cmake --preset aarch64-release -B "$again" >/dev/null &&
  cmake --build "$again" --target package >/dev/null)
for package in "$deb" "$tarball" $([ -f "$rpm_file" ] && echo "$rpm_file"); do
  cmp -s "$package" "$again/$(basename "$package")" || fail "$(basename "$package") differs when built again"
done

# The unpacked images launched under the emulator: the tarball's through
# JAVA_HOME, and without a runtime (the report line); the .deb's through its
# jre link, pointed at the arm64 runtime (this machine's default one is
# x86-64).
if [ -n "$arm64_home" ]; then
  emulator=$(command -v qemu-aarch64)
  # launch_image STARTER EXPECTED_STATUS NAME=VALUE...: the demo with a data
  # directory of its own, $data.
  launch_image() {
    local starter=$1 expected=$2 status=0
    shift 2
    data=$(mktemp -d "$work/data.XXXXXX")
    env -i HOME="$work" PATH="$work/empty" "$@" "$emulator" "$starter" --base-directory "$data" \
      >"$data/out" 2>"$data/err" || status=$?
    touch "$data/app.log" "$data/app_err.log"
    [ "$status" -eq "$expected" ] ||
      fail "$starter ended with $status, not $expected: $(cat "$data/err" "$data/app_err.log")"
  }
  demo_started='Velmora demo started by the launcher'
  launch_image "$image/starter" 0 JAVA_HOME="$arm64_home"
  grep -qx "$demo_started" "$data/app.log" || fail "the tarball's demo on JAVA_HOME: $(cat "$data/app.log")"
  grep -qx "  Java home: *$arm64_home" "$data/app.log" || fail "the tarball's runtime: $(cat "$data/app.log")"
  launch_image "$image/starter" 1
  [ "$(cat "$data/app_err.log")" = "[Starter] err=Load JavaRuntime: JavaRuntime not found | Launch failed" ] ||
    fail "the tarball without a runtime: $(cat "$data/app_err.log")"
  ln -sfn "$arm64_home" "$work/deb/opt/velmora/jre"
  launch_image "$work/deb/opt/velmora/starter" 0
  grep -qx "$demo_started" "$data/app.log" || fail "the .deb's demo on its jre: $(cat "$data/app.log")"
  # Neither PATH nor JAVA_HOME names a runtime here: the jre link is the way.
  grep -qx "  Java home: *$arm64_home" "$data/app.log" || fail "the .deb's runtime: $(cat "$data/app.log")"
else
  echo "== arm64: SKIPPED the launches of the packages' images: no arm64 runtime (above)"
fi

[ "$failures" -eq 0 ] || exit 1
echo "== arm64: the .deb ($(dpkg-deb -f "$deb" Depends)) and the tarball are built and checked"

if [ -n "$bundled_pid" ]; then
  status=0
  wait "$bundled_pid" || status=$?
  cat "$build/bundled-packages.log"
  exit "$status"
elif [ -n "$bundled" ]; then
  bundled_packages
fi
