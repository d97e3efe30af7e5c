#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# and only when one of them is missing (apt-get update is slow and needs the network).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libbz2-dev libzstd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format clang-tidy valgrind
  zip unzip hyperfine time jq
  desktop-file-utils dpkg-dev file
  default-jre rpm rpmlint cpio
  librsvg2-bin help2man man-db lintian appstream
  xvfb xdotool x11-utils imagemagick trayer libx11-dev
  python3
  # The splash test of a display forwarded by ssh runs an sshd of its own on
  # a free loopback port (the system's sshd is kept from starting, below).
  openssh-server
  # The format and tidy stages list the tracked files; a benchmark takes an
  # older commit's reader from the history.
  git
  # The stock-system test: a window manager to close the window, minimal
  # Debian roots, piuparts; hardening-check (devscripts) for the packages.
  openbox wmctrl mmdebstrap piuparts devscripts
  # The failure notification's test: a private session bus (dbus-daemon),
  # dbus-monitor and dbus-send to record its calls (dbus-bin), a real
  # notification server (dunst), and script to start from a terminal (bsdutils).
  dbus-daemon dbus-bin dunst bsdutils
  # The splash test: a German locale compiled into the test's own directory
  # (the definitions localedef reads), the order of a failed launch's system
  # calls (strace, which also shows the class-data archive test that the
  # install script's dump flushes the new archive before its rename); the
  # training run's X server takes a cookie.
  locales strace xauth
  # The arm64 build (scripts/test-stages/arm64.sh): Debian's cross compiler,
  # qemu's user-mode emulator that runs its programs, and the arm64 builds of
  # the libraries the launcher and its tests link against.
  crossbuild-essential-arm64 qemu-user
  zlib1g-dev:arm64 libbz2-dev:arm64 libzstd-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
  libc6:arm64 libstdc++6:arm64
  # The arm64 packages with the bundled runtime: dpkg-shlibdeps reads the
  # arm64 builds of the libraries the runtime's own libraries link against
  # (each listed with the machine's own build, to keep the pair at one
  # version); the arm64 root of their test is made by mmdebstrap, which needs
  # arch-test for a foreign architecture, and entered through the kernel's
  # binfmt_misc, where qemu-user-static and binfmt-support register qemu.
  libx11-6 libx11-6:arm64 libxext6 libxext6:arm64 libxi6 libxi6:arm64 libxrender1 libxrender1:arm64
  libxtst6 libxtst6:arm64 libasound2 libasound2:arm64 libfreetype6 libfreetype6:arm64 libgif7 libgif7:arm64
  libharfbuzz0b libharfbuzz0b:arm64 libjpeg62-turbo libjpeg62-turbo:arm64 liblcms2-2 liblcms2-2:arm64
  libpng16-16 libpng16-16:arm64
  qemu-user-static binfmt-support arch-test
)

# What differs between the releases, read from the system itself: the JDK
# that builds the demo and gives jni.h, and the runtime library of the
# release's default clang (the fuzzers' and the sanitizers' support).
release=$( (. /etc/os-release && echo "${ID:-}:${VERSION_ID:-}:${VERSION_CODENAME:-}") 2>/dev/null || true)
case $release in
  debian:12:* | debian:*:bookworm)
    packages+=(openjdk-17-jdk-headless libclang-rt-14-dev) ;;
  debian:13:* | debian:*:trixie)
    # Debian 13's own JDK 25 (its jmods included) makes the bundled runtime
    # there: a release whose AOT cache refuses a replaced jar. Its full
    # runtime (openjdk-25-jre) brings the X11 library of AWT that the
    # headless one leaves out, for the benchmarks' `java -cp` windows.
    packages+=(openjdk-21-jdk-headless openjdk-25-jdk-headless openjdk-25-jre libclang-rt-19-dev) ;;
  *)
    # Another system's names differ: install nothing, and say what the build
    # needs, so that whoever has the equivalents can go on.
    name=$( (. /etc/os-release && echo "${PRETTY_NAME:-}") 2>/dev/null || true)
    echo "install-deps.sh: ${name:-this system} is not Debian 12 or 13; installing nothing." \
      "The build and the tests need the equivalents of Debian's:" >&2
    echo "  ${packages[*]} openjdk-17-jdk-headless (or later) libclang-rt-dev" >&2
    exit 0 ;;
esac

# A name without an architecture means the machine's own (or "all"): dpkg-query
# would also answer for the arm64 build of the same package.
native=$(dpkg --print-architecture)
installed() {
  local name=${1%%:*} arch=${1#*:}
  [ "$arch" != "$1" ] || arch=$native
  dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null |
    grep -Eq "^($arch|all) install ok installed$"
}

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
# Both builds of a multiarch library must stay at one version: installing one
# of them alone at a newer version can make apt remove the other, so the pair
# is always installed together.
if [ ${#missing[@]} -gt 0 ]; then
  for package in "${missing[@]}"; do
    for other in "${packages[@]}"; do
      if [ "${other%%:*}" = "${package%%:*}" ] && [ "$other" != "$package" ]; then
        missing+=("$other")
      fi
    done
  done
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  # The arm64 packages come from the archive's arm64 part, which dpkg must
  # know before apt-get update reads its lists.
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "Adding the arm64 architecture" >&2
    "${sudo_cmd[@]}" flock /tmp/velmora-apt.lock dpkg --add-architecture arm64
  fi
  # No service a package brings starts here (openssh-server's would listen
  # on port 22): what the tests need they start themselves. A policy the
  # machine already has is left as it is.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
  fi
  echo "Installing: ${missing[*]}" >&2
  # The packaging tests install and purge packages under the same lock.
  "${sudo_cmd[@]}" flock /tmp/velmora-apt.lock apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" flock /tmp/velmora-apt.lock \
    apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi
