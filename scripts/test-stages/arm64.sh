#!/usr/bin/env bash
# The launcher for 64-bit ARM: cross-built with Debian's cross compiler
# (the aarch64 presets) and run under qemu's user-mode emulator.
#  1. the unit tests and the black-box launches on the runtime double;
#  2. real launches on Debian's arm64 JDK 17, unpacked beside the build (never
#     installed): status, app.log, the StartupParameters the application
#     gets, the report line of a failing launch, and discovery through jre,
#     PATH and JAVA_HOME;
#  3. the arm64 packages made by the shipping commands with the
#     aarch64-release preset: the .deb on the system's Java and the tarball,
#     their architecture, dependencies, contents, lintian, the same bytes
#     from a second build, and a launch of each unpacked image.
# The arm64 JDK's packages are kept in /var/cache/velmora-tests/arm64 (or
# VELMORA_TEST_CACHE), so only the first run downloads them; when the archive
# cannot be reached and nothing is cached, step 2 and the launches of step 3
# are skipped, saying so.
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$PWD

build=build/aarch64
jobs=$(nproc)
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 -j "$jobs"

# What the emulator cannot show, left out with the reason:
#  - MissingProcFailsWithItsOwnMessage: qemu answers /proc/self/exe itself,
#    so the launcher still finds its executable with /proc unmounted;
#  - AClosedDescriptorThatCannotBeFilledAborts: qemu holds descriptors of its
#    own, so a descriptor the test closed is not free in the emulated process;
#  - HostilePackageTest: it measures peak memory with /usr/bin/time, which
#    would measure the emulator (and cannot start an arm64 program itself);
#  - JdkLaunchTest: the machine's JDKs are x86-64; step 2 runs these tests
#    on the arm64 JDK.
echo "== arm64: unit tests and launches on the runtime double, under qemu-aarch64"
ctest --preset aarch64 -j "$jobs" -E \
  'MissingProcFailsWithItsOwnMessage|AClosedDescriptorThatCannotBeFilledAborts|HostilePackageTest|JdkLaunchTest'

# The arm64 JDK 17: Debian's packages, downloaded once into the cache and
# unpacked beside the build.
cache=${VELMORA_TEST_CACHE:-/var/cache/velmora-tests}/arm64
if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/velmora-tests/arm64
  mkdir -p "$cache"
fi

# fetch_arm64 PACKAGE: the path of PACKAGE's arm64 .deb in the cache, the
# archive's current version when it can be had, else any version cached.
fetch_arm64() {
  local package=$1 version file
  version=$(apt-cache show --no-all-versions "$package:arm64" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)
  if [ -n "$version" ]; then
    file="$cache/${package}_${version//:/%3a}_arm64.deb"
    if [ -s "$file" ]; then
      echo "$file"
      return
    fi
    if (cd "$cache" && apt-get download "$package:arm64=$version" >/dev/null 2>&1) && [ -s "$file" ]; then
      echo "$file"
      return
    fi
  fi
  compgen -G "$cache/${package}_*_arm64.deb" | sort -V | tail -n 1
}

jre_deb=$(fetch_arm64 openjdk-17-jre-headless || true)
jvm_root=$PWD/$build/arm64-jvm
arm64_home=""
if [ -z "$jre_deb" ]; then
  echo "== arm64: SKIPPED the launches on Debian's arm64 JDK 17: the archive cannot be reached and" \
    "$cache holds no openjdk-17-jre-headless arm64 package"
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
  arm64_home=$unpacked/usr/lib/jvm/java-17-openjdk-arm64
  rm -rf "$jvm_root"
  mkdir -p "$jvm_root"
  ln -s "$arm64_home" "$jvm_root/java-17-openjdk-arm64"

  echo "== arm64: launches on Debian's arm64 JDK 17 ($(basename "$jre_deb")), under qemu-aarch64"
  # The tests that start a child process from Java are left out: the JDK
  # starts it through its own arm64 helper program (jspawnhelper), which
  # this machine's kernel cannot run without the emulator registered
  # system-wide. ManyLinesPrintedJustBeforeReturningAreAllKept is 50
  # launches, minutes under the emulator; the output pump it checks is the
  # same code the runtime double's launches run above.
  STARTER_TEST_JVM_ROOT=$jvm_root qemu-aarch64 "$build/tests/launch/launch_tests" \
    --gtest_filter='InstalledJdksTest.*:InstalledJdks/JdkLaunchTest.*-*Child*:*ManyLinesPrinted*'
fi

