#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# and only when one of them is missing (apt-get update is slow and needs the network).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libbz2-dev libzstd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openjdk-17-jdk-headless
  clang clang-format clang-tidy libclang-rt-14-dev valgrind
  zip unzip hyperfine time jq
  desktop-file-utils dpkg-dev file
  default-jre rpm rpmlint cpio
  librsvg2-bin help2man man-db lintian appstream
  xvfb xdotool x11-utils imagemagick trayer libx11-dev
  openbox wmctrl mmdebstrap piuparts devscripts
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # The packaging tests install and purge packages under the same lock.
  "${sudo_cmd[@]}" flock /tmp/velmora-apt.lock apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" flock /tmp/velmora-apt.lock \
    apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi
