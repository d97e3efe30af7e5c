# shellcheck shell=bash
# Shared by the packaging test scripts; sourced, not run.

# shellcheck source=tests/support/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/common.sh"

# one_file DIR PATTERN: the one file in DIR whose path below it matches
# PATTERN (a glob); fails when there is none or more than one.
one_file() {
  local files=("$1"/$2)
  [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] || fail "expected one file $1/$2, found: ${files[*]}"
  echo "${files[0]}"
}

# jdks_with_jlink [TOOL]...: the JDKs under /usr/lib/jvm with jlink (and
# each TOOL in bin/ too), one home per line, each once however many links
# name it; fails when there is none.
jdks_with_jlink() {
  local entry home tool homes=()
  for entry in /usr/lib/jvm/*; do
    home=$(readlink -f "$entry")
    for tool in jlink "$@"; do [ -x "$home/bin/$tool" ] || continue 2; done
    [[ " ${homes[*]} " == *" $home "* ]] || homes+=("$home")
  done
  [ ${#homes[@]} -gt 0 ] || fail "no JDK with jlink $* under /usr/lib/jvm"
  printf '%s\n' "${homes[@]}"
}

# debian_mirror CODENAME: the Debian archive of this machine's apt that
# serves CODENAME, read from apt's configuration; nothing when none does.
debian_mirror() {
  local mirror
  mirror=$(apt-get indextargets --format '$(REPO_URI)|$(LABEL)|$(CODENAME)' 'Identifier: Packages' 2>/dev/null |
    awk -F '|' -v codename="$1" '$2 == "Debian" && $3 == codename { print $1; exit }')
  echo "${mirror%/}"
}

# reachable_mirror RELEASE DIRECTORY: sets `mirror` to the Debian archive of
# this machine's apt (as debian_mirror finds it) once RELEASE's InRelease
# file has come from it into DIRECTORY; otherwise says why on standard
# error, as a skip, and fails.
reachable_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  mirror=$(debian_mirror "$codename")
  mkdir -p "$2"
  if [ -z "$mirror" ]; then
    echo "SKIP: apt's configuration names no Debian archive for ${codename:-this system} (apt-get update first)" >&2
    return 1
  fi
  if ! timeout 60 /usr/lib/apt/apt-helper download-file "$mirror/dists/$1/InRelease" \
    "$2/InRelease" >/dev/null 2>&1; then
    echo "SKIP: the archive $mirror cannot be reached ($1)" >&2
    return 1
  fi
}

# fresh FILE: FILE is there, not empty, and made within the last week.
fresh() { [ -s "$1" ] && [ -n "$(find "$1" -mtime -7)" ]; }

# make_root_tarball LOG MIRROR RELEASE VARIANT TARBALL [OPTION]...: a cached
# root of RELEASE from MIRROR (mmdebstrap --variant=VARIANT, with OPTIONs),
# made again when missing or older than a week. The package lists stay in
# it: each root's update then only fetches what changed. mmdebstrap knows
# the output's format from its name's ending. Tests of other trees may want
# the same root at the same time: one makes it, under TARBALL.lock, and the
# others then find it made.
make_root_tarball() {
  local log=$1 mirror=$2 release=$3 variant=$4 tarball=$5 new lock
  shift 5
  fresh "$tarball" && return 0
  exec {lock}>>"$tarball.lock"
  flock -w 3600 "$lock" || fail "no lock on $tarball.lock within an hour"
  if ! fresh "$tarball"; then
    new=$(dirname "$tarball")/new-$(basename "$tarball")
    rm -rf "$new"
    logged "$log" mmdebstrap "$@" --variant="$variant" --skip=cleanup/apt/lists \
      "$release" "$new" "deb $mirror $release main"
    mv "$new" "$tarball"
  fi
  exec {lock}>&-
}

# in_root ROOT ARCHIVES COMMAND...: COMMAND in ROOT, in mount and process
# namespaces of its own (with /proc, /dev and apt's download cache), so that
# nothing it mounts or starts outlives it, nor outlives unshare when that is
# killed (stop_in_root).
in_root() {
  local root=$1 archives=$2
  shift 2
  unshare --mount --pid --fork --kill-child --propagation private -- /bin/sh -c '
    root=$1 archives=$2
    shift 2
    mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
      mount --bind "$archives" "$root/var/cache/apt/archives" && exec chroot "$root" "$@"' \
    sh "$root" "$archives" "$@"
}

# take_apt_lock: waits for the machine's package lock of these tests (the
# tests of other build trees install and purge too), held on descriptor 9
# until the script ends.
take_apt_lock() {
  exec 9>>/tmp/velmora-apt.lock
  flock -w 1800 9 || fail "no lock on /tmp/velmora-apt.lock within 30 minutes"
}

# Runs a build step with its output in a log, shown only when it fails.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    fail "$* (log: $log)"
  fi
}

# package_build BUILD BUNDLE LOGS [WRAPPER...]: one configure and one build
# of the package target in BUILD, as a packager would make them (release, no
# tests, STARTER_BUNDLE_RUNTIME=BUNDLE), each command run through WRAPPER
# when given; the logs go to LOGS. Needs CMAKE, SOURCE_DIR, GENERATOR,
# MAKE_PROGRAM, C_COMPILER and CXX_COMPILER.
package_build() {
  local build=$1 bundle=$2 logs=$3
  shift 3
  logged "$logs/configure.log" "$@" "$CMAKE" -S "$SOURCE_DIR" -B "$build" -G "$GENERATOR" \
    "-DCMAKE_MAKE_PROGRAM=$MAKE_PROGRAM" "-DCMAKE_C_COMPILER=$C_COMPILER" "-DCMAKE_CXX_COMPILER=$CXX_COMPILER" \
    -DCMAKE_BUILD_TYPE=Release -DSTARTER_BUILD_TESTS=OFF "-DSTARTER_BUNDLE_RUNTIME=$bundle"
  logged "$logs/build.log" "$@" "$CMAKE" --build "$build" --target package
}

# The ELF files of an unpacked image directory, links left aside.
image_elf_files() {
  find "$1" -type f -print0 | LC_ALL=C sort -z | while IFS= read -r -d '' file; do
    if [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then echo "$file"; fi
  done
}

# The file names of the shared libraries of an image: its own, found beside
# the files that need them, never a dependency.
image_own_libraries() {
  image_elf_files "$1" | { grep -E '\.so(\.[0-9]+)*$' || true; } | xargs -r -n 1 basename | LC_ALL=C sort -u
}

# The libraries the ELF files of an image need (DT_NEEDED) that the image
# does not hold itself, one soname a line.
image_needed_libraries() {
  local image=$1 own
  own=$(image_own_libraries "$image")
  image_elf_files "$image" | while IFS= read -r file; do
    readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
  done | LC_ALL=C sort -u | grep -vxF -f <(echo "$own"; echo '') || true
}

# hardening_check LAUNCHER NAME: hardening-check on a package's launcher;
# PIE, the stack protector, read-only relocations and immediate binding are
# required. Fortify and control-flow protection are shown as found: a
# toolchain whose own start files carry no control-flow markers cannot give
# an executable them, and fortify has nothing to protect where no call
# writes into a buffer of a size the compiler knows.
hardening_check() {
  local launcher=$1 name=$2 report status=0
  report=$(hardening-check --nofortify --nocfprotection "$launcher") || status=$?
  echo "$name: $(grep -E 'Fortify|Control flow|Stack clash' <<<"$report" | sed 's/^ *//' | tr '\n' ';')"
  [ "$status" -eq 0 ] || fail "$name: hardening-check: $report"
  for line in 'Position Independent Executable: yes' 'Stack protected: yes' 'Read-only relocations: yes' \
    'Immediate binding: yes'; do
    grep -qF "$line" <<<"$report" || fail "$name: hardening-check does not say '$line': $report"
  done
}

# lintian_check DEB: Debian's own checks on DEB: no error or warning that
# the package does not override.
lintian_check() {
  local status=0 output
  output=$(lintian --fail-on error,warning "$1" 2>&1) || status=$?
  output=$(grep -v 'running with root privileges' <<<"$output" || true)
  [ "$status" -eq 0 ] && [ -z "$output" ] || fail "lintian ($status): $output"
}
