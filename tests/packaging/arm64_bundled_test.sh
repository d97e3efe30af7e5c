#!/usr/bin/env bash
# The arm64 packages with the bundled runtime, made by a cross build, against
# the x86-64 ones of the same runtime version:
#  - the .deb: Architecture arm64, an arm64 (stripped) libjvm.so in
#    /opt/velmora/jre, lintian silent, and the same paths, modes, owners and
#    links as the x86-64 .deb, with dependencies on the same packages; the
#    .rpm and the tarball hold the same files as the x86-64 ones too; a second
#    build (AGAIN) gives the same bytes but for the class-data archive's
#    (below);
#  - unpacked, under qemu-aarch64: the runtimes map their class-data archives
#    (-Xshare:on), the install script's dump makes the layer of the
#    application's classes and maps it, and the launcher runs the demo on its
#    own runtime (status 0, the runtime named in app.log);
#  - in a fresh minimal Debian 12 arm64 root (mmdebstrap --arch=arm64, run
#    through qemu's binfmt_misc registration): `apt-get install ./x.deb`
#    resolves every dependency, the demo runs as a new user without a display
#    (its console fallback), and the purge leaves nothing of the package's.
#    Skipped, saying so, where this machine's kernel has no qemu-aarch64
#    registration.
#
#   arm64_bundled_test.sh WORK X86_BUILD ARM64_BUILD AGAIN_BUILD
#
# The root's tarball and the packages downloaded for it are kept in
# $VELMORA_TEST_CACHE/roots and .../archives (/var/cache/velmora-tests).
# Needs root (the root is made and entered with chroot).
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=VELMORA_TEST_CACHE bash "$0" "$@"
fi

work=$(realpath -m "$1")
x86_build=$2
arm64_build=$3
again_build=$4
cache=${VELMORA_TEST_CACHE:-/var/cache/velmora-tests}

# shellcheck source=tests/packaging/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

rm -rf "$work"
mkdir -p "$work"
trap stop_started EXIT

deb=$(one_file "$arm64_build" "velmora_*_arm64.deb")
x86_deb=$(one_file "$x86_build" "velmora_*_amd64.deb")
tarball=$(one_file "$arm64_build" "velmora-*-Linux-aarch64.tar.gz")
x86_tarball=$(one_file "$x86_build" "velmora-*-Linux.tar.gz")

# --- The packages ---
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"
dpkg-deb -x "$deb" "$work/deb"
image=$work/deb/opt/velmora
libjvm=$(file -b "$image/jre/lib/server/libjvm.so")
[[ "$libjvm" == "ELF 64-bit LSB shared object, ARM aarch64,"*", stripped"* ]] ||
  fail "the .deb's libjvm.so: $libjvm"
lintian_check "$deb"

# Path, mode, owner and link target of every entry; the sizes are the
# machine code's.
deb_entries() { dpkg-deb -c "$1" | awk '{ print $1, $2, $6, $7, $8 }'; }
diff -u <(deb_entries "$x86_deb") <(deb_entries "$deb") >"$work/deb-entries.diff" ||
  fail "the arm64 .deb's files differ from the x86-64 one's: $(cat "$work/deb-entries.diff")"
# The same packages named in each field, whatever versions each
# architecture's libraries ask for.
for field in Depends Recommends Suggests; do
  names() { dpkg-deb -f "$1" "$field" | tr ',|' '\n' | sed 's/(.*//; s/ //g' | grep . | LC_ALL=C sort -u; }
  [ "$(names "$deb")" = "$(names "$x86_deb")" ] ||
    fail "$field: arm64 '$(dpkg-deb -f "$deb" "$field")', x86-64 '$(dpkg-deb -f "$x86_deb" "$field")'"
done
echo "arm64 bundled .deb: $(dpkg-deb -c "$deb" | wc -l) entries as the x86-64 one's; Depends: $(dpkg-deb -f "$deb" Depends)"

tar_entries() { tar -tvzf "$1" | awk '{ sub("^[^/]*", "", $6); print $1, $2, $6, $7, $8 }'; }
diff -u <(tar_entries "$x86_tarball") <(tar_entries "$tarball") >"$work/tar-entries.diff" ||
  fail "the arm64 tarball's files differ from the x86-64 one's: $(cat "$work/tar-entries.diff")"

packages=("$deb" "$tarball")
rpm_file=$(compgen -G "$arm64_build/velmora-*.aarch64.rpm" || true)
if command -v rpm >/dev/null && [ -n "$rpm_file" ]; then
  x86_rpm=$(one_file "$x86_build" "velmora-*.x86_64.rpm")
  [ "$(rpm -qp --qf '%{ARCH}' "$rpm_file")" = aarch64 ] || fail "the .rpm's architecture"
  rpm_entries() { rpm -qp --qf '[%{FILEMODES:perms} %{FILEUSERNAME}/%{FILEGROUPNAME} %{FILENAMES} %{FILELINKTOS}\n]' "$1"; }
  diff -u <(rpm_entries "$x86_rpm") <(rpm_entries "$rpm_file") >"$work/rpm-entries.diff" ||
    fail "the arm64 .rpm's files differ from the x86-64 one's: $(cat "$work/rpm-entries.diff")"
  packages+=("$rpm_file")
fi
# Built again: the same bytes, or, where the runtime's class-data archives
# differ, everything else the same. Java 17 lays out an archive by where its
# symbols landed in memory and stores identity hashes computed while threads
# race, so two dumps differ in some thousands of bytes in the same size
# (tests/packaging/reproducible_test.sh says the same of the x86-64
# runtime); jre/lib/server/classes.jsa is then compared by size alone.
archive_pattern='/jre/lib/server/classes[.]jsa'
# package_manifest PACKAGE DIR: every entry of PACKAGE with its metadata, and
# the digest of every file but the archive, from its contents unpacked into
# DIR.
package_manifest() {
  local package=$1 dir=$2
  rm -rf "$dir"
  mkdir -p "$dir"
  case $package in
  *.deb)
    dpkg-deb -R "$package" "$dir"
    dpkg-deb -c "$package"
    (cd "$dir/DEBIAN" && grep -v "$archive_pattern" md5sums && sha256sum control ./*inst ./*rm 2>/dev/null || true)
    ;;
  *.rpm)
    rpm2cpio "$package" | (cd "$dir" && cpio -idm --quiet)
    rpm -qp --dump "$package" | awk -v archive="$archive_pattern" '$1 ~ archive { $4 = "-" } { print }'
    rpm -qpi --requires --provides --scripts "$package" | grep -v -e '^Signature' -e '^Build Host'
    ;;
  *)
    tar -xzf "$package" -C "$dir"
    tar -tvzf "$package" --full-time
    ;;
  esac
  (cd "$dir" && find . -type f ! -path ./DEBIAN/\* -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) |
    grep -v "$archive_pattern"
}
for package in "${packages[@]}"; do
  name=$(basename "$package")
  cmp -s "$package" "$again_build/$name" && continue
  package_manifest "$package" "$work/first" >"$work/first.manifest"
  package_manifest "$again_build/$name" "$work/again" >"$work/again.manifest"
  diff -u "$work/first.manifest" "$work/again.manifest" >"$work/again.diff" ||
    fail "$name differs when built again, beyond the class-data archive: $(head -n 40 "$work/again.diff")"
  archives=$(cd "$work/first" && find . -type f | grep "$archive_pattern" || true)
  [ -n "$archives" ] || fail "$name differs when built again, and holds no class-data archive"
  echo "$name built again: the same but the bytes of $(echo "$archives" | sed 's|^[.]/||' | tr '\n' ' ')($(
    cmp -l "$work/first/${archives#./}" "$work/again/${archives#./}" | wc -l) of $(stat -c %s "$work/first/${archives#./}") bytes)"
  rm -rf "$work/first" "$work/again"
done
echo "arm64 bundled packages: the same files as the x86-64 ones, the same contents built again"

# --- Unpacked, under the emulator ---
emulator=$(command -v qemu-aarch64)
mkdir -p "$work/tar"
tar -xzf "$tarball" -C "$work/tar"
tar_image=$(echo "$work"/tar/velmora-*)
# java_on IMAGE ARGUMENT...: the image's runtime under the emulator; its
# output in $work/java.log.
java_on() {
  local jre=$1/jre
  shift
  env -i PATH=/usr/bin:/bin "$emulator" "$jre/bin/java" "$@" >"$work/java.log" 2>&1
}
java_on "$tar_image" -Xshare:on -version ||
  fail "the tarball's runtime does not map its archive: $(cat "$work/java.log")"
# The .deb's runtime names the layer at its installed place: here, its own
# archive is named instead.
java_on "$image" -Xshare:on "-XX:SharedArchiveFile=$image/jre/lib/server/classes.jsa" -version ||
  fail "the .deb's runtime does not map its archive: $(cat "$work/java.log")"

# launch IMAGE: the demo on the image's own runtime, with a data directory
# of its own, $data; status 0 and the runtime named in app.log.
launch() {
  local image=$1 status=0
  data=$(mktemp -d "$work/data.XXXXXX")
  env -i HOME="$work" PATH="$work/empty" "$emulator" "$image/starter" --base-directory "$data" \
    >"$data/out" 2>"$data/err" || status=$?
  [ "$status" -eq 0 ] || fail "$image/starter ended with $status: $(cat "$data/err" "$data/app_err.log" 2>/dev/null)"
  grep -qx 'Velmora demo started by the launcher' "$data/app.log" || fail "$image: $(cat "$data/app.log")"
  grep -qx "  Java home: *$image/jre" "$data/app.log" || fail "$image: app.log names another runtime: $(cat "$data/app.log")"
}
launch "$tar_image"
launch "$image"
echo "arm64 bundled images: the runtimes map their archives, the demo runs on each image's own runtime"

# The kernel runs arm64 programs through qemu once binfmt_misc is mounted and
# qemu-user-static's registration imported (binfmt-support does both at boot
# where systemd runs, which a container may not).
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
fi
if [ -e "$binfmt/register" ] && [ ! -e "$binfmt/qemu-aarch64" ] && command -v update-binfmts >/dev/null; then
  update-binfmts --import qemu-aarch64 >/dev/null 2>&1 || update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 || true
fi
if ! grep -qx enabled "$binfmt/qemu-aarch64" 2>/dev/null; then
  echo "== arm64 bundled: SKIPPED the layer's dump and the arm64 root: this kernel runs no arm64 program" \
    "(no qemu-aarch64 in $binfmt; qemu-user-static and binfmt-support register it)"
  exit 0
fi

# The install script's dump of the layer, on the unpacked image: it maps the
# new layer itself before putting it in place.
"$image/jre/lib/velmora/dump_archive.sh" "$image" >"$work/dump.log" 2>&1 ||
  fail "dump_archive.sh: $(cat "$work/dump.log")"
[ -f "$image/jre/lib/server/velmora.jsa" ] && [ ! -L "$image/jre/lib/server/velmora.jsa" ] ||
  fail "dump_archive.sh left no layer: $(cat "$work/dump.log")"
echo "arm64 bundled .deb: the install script's dump makes a layer of $(stat -c %s "$image/jre/lib/server/velmora.jsa") bytes that maps"

# --- A fresh Debian 12 arm64 root ---
codename=bookworm
mirror=$(debian_mirror "$codename")
[ -n "$mirror" ] || fail "apt's configuration names no Debian archive for $codename"
tarball_root=$cache/roots/$codename-arm64.tar
archives=$cache/archives/$codename-arm64
mkdir -p "$cache/roots" "$archives/partial"
make_root_tarball "$work/mmdebstrap.log" "$mirror" "$codename" apt "$tarball_root" --arch=arm64

root=$work/root
mkdir -p "$root"
tar -xf "$tarball_root" -C "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
useradd --root "$root" --create-home --shell /bin/sh tester
cp "$deb" "$root/tmp/velmora.deb"
root_list() {
  (cd "$1" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run -o -path ./tmp \
    -o -path ./home -o -path ./var/cache -o -path ./var/log -o -path ./var/lib/apt -o -path ./var/tmp \
    -o -path ./var/lib/dpkg \) -prune -o -printf '/%P %y %m %u:%g %l\n') | LC_ALL=C sort
}
logged "$work/update.log" in_root "$root" "$archives" apt-get -q update
root_list "$root" >"$work/before"
# The package's Depends alone must do.
logged "$work/install.log" in_root "$root" "$archives" env DEBIAN_FRONTEND=noninteractive \
  apt-get -q install -y --no-install-recommends /tmp/velmora.deb
echo "arm64 root: $(grep -c '^Setting up' "$work/install.log") packages set up"
[ -f "$root/opt/velmora/jre/lib/server/velmora.jsa" ] && [ ! -L "$root/opt/velmora/jre/lib/server/velmora.jsa" ] ||
  fail "the install made no layer of the application's classes: $(cat "$work/install.log")"

# Twice: the first run makes the data directory, the second logs into it.
ids=$(awk -F : '$1 == "tester" { print "--reuid=" $3, "--regid=" $4 }' "$root/etc/passwd")
for run in 1 2; do
  status=0
  # shellcheck disable=SC2086 # two options
  in_root "$root" "$archives" /usr/bin/env -i HOME=/home/tester PATH=/usr/bin:/bin \
    setpriv $ids --init-groups -- /usr/bin/velmora \
    >"$work/run-$run.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "velmora ended with $status in the arm64 root: $(cat "$work/run-$run.log" \
    "$root/home/tester/.local/velmora/app_err.log" 2>/dev/null)"
done
[ -d "$root/home/tester/.local/velmora" ] || fail "the first run in the arm64 root made no data directory"
app_log=$root/home/tester/.local/velmora/app.log
grep -qx 'Velmora demo started by the launcher' "$app_log" && grep -qx '  Java home: */opt/velmora/jre' "$app_log" ||
  fail "the arm64 root's app.log: $(cat "$app_log" 2>/dev/null)"

logged "$work/purge.log" in_root "$root" "$archives" env DEBIAN_FRONTEND=noninteractive \
  apt-get -q purge -y velmora
logged "$work/autoremove.log" in_root "$root" "$archives" env DEBIAN_FRONTEND=noninteractive \
  apt-get -q autoremove --purge -y
root_list "$root" >"$work/after"
left=$(grep -i velmora "$work/after" || true)
[ -z "$left" ] || fail "the purge left: $left"
[ -d "$root/opt" ] || fail "/opt is gone after the purge"
others=$(diff "$work/before" "$work/after" | grep '^>' || true)
[ -z "$others" ] || echo "arm64 root: left by the dependencies after autoremove: $(wc -l <<<"$others") paths"
echo "arm64 root: installed, the demo ran as a new user on /opt/velmora/jre, purged: ok"
rm -rf "$root"
