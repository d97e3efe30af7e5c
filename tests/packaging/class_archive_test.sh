#!/usr/bin/env bash
# The bundled runtime's class-data archives and launch options, checked by
# launching what the packaging build made.
#
#   class_archive_test.sh fallback WORK    the tarball's image moved elsewhere;
#                                          an image with a runtime made for its
#                                          place, before and after its install
#                                          script's dump, after its jar was
#                                          replaced, and after failed dumps:
#                                          each launch succeeds with nothing in
#                                          app_err.log and the JDK's classes
#                                          shared; the dump flushes the new
#                                          archive to disk before its rename
#                                          into place (WORK is the packaging
#                                          fixture's; needs SOURCE_DIR, CMAKE,
#                                          JDK_BIN, JAVA_RELEASE)
#   class_archive_test.sh installed WORK   the .deb installed with apt-get: its
#                                          install script dumps the archive
#                                          (layer, static or AOT cache),
#                                          purge removes it (as root, and only
#                                          when velmora is not installed)
#   class_archive_test.sh attributes WORK  Enable-Native-Access, Add-Opens and
#                                          Add-Exports of a jar's manifest reach
#                                          the application on every JDK under
#                                          /usr/lib/jvm with jlink; a jar
#                                          without them gets none (needs
#                                          SOURCE_DIR, CMAKE, STARTER)
#   class_archive_test.sh training WORK    packaging/train.sh's default run of
#                                          small applications (a splash window
#                                          then a main window; a jar naming a
#                                          SplashScreen-Image; no window):
#                                          it records up to the main window,
#                                          or runs to the limit (needs
#                                          SOURCE_DIR, STARTER)
set -euo pipefail

mode=$1
work=$2

# shellcheck source=tests/packaging/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# launch RUN COMMAND: one launch with a fresh HOME and data directory, the
# classes the runtime loads logged to RUN/classes.log. A sanitized launcher
# (the attributes check runs the test build's) leaves the runtime its own
# SIGSEGV handling and its allocations unchecked; a release one ignores that.
launch() {
  local run=$1 command=$2
  rm -rf "$run"
  mkdir -p "$run/home/.local/velmora"
  local status=0
  timeout 120 env -i "HOME=$run/home" PATH= "JAVA_TOOL_OPTIONS=-Xlog:class+load=info:file=$run/classes.log" \
    "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:halt_on_error=1" \
    "$command" >"$run/stdout" 2>"$run/stderr" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$run/stderr" "$run/home/.local/velmora/app_err.log" >&2 2>/dev/null || true
    fail "$command exited with status $status"
  fi
}

# No warning or error of the runtime in app_err.log or app.log (a sharing
# warning included, which the runtime writes to standard output); what the
# application writes there itself is its own business.
runtime_complaints='^(\[[^]]*\]\[(warning|error) *\]|WARNING:|OpenJDK 64-Bit Server VM warning|Error occurred|Exception in thread)'
check_clean() {
  local run=$1 errors log
  for log in app_err.log app.log; do
    errors=$(grep -E -e "$runtime_complaints" -e 'shared archive|\[(cds|aot)[],+]' "$run/home/.local/velmora/$log" || true)
    [ -z "$errors" ] || fail "$log of $run holds: $errors"
  done
}

# Where the runtime took CLASS from in RUN: "shared" (an archive) or "file".
class_source() {
  local run=$1 class=$2
  if grep -q "^\[.*\]\[class,load\] $class source: shared objects file" "$run/classes.log"; then
    echo shared
  elif grep -q "^\[.*\]\[class,load\] $class source:" "$run/classes.log"; then
    echo file
  else
    fail "$class was not loaded in $run: $(head -n 3 "$run/classes.log")"
  fi
}

expect_source() {
  local run=$1 class=$2 expected=$3 actual
  actual=$(class_source "$run" "$class")
  [ "$actual" = "$expected" ] || fail "$class came from '$actual' in $run, expected '$expected'"
}

# first_line FILE PATTERN: the number of FILE's first line that matches the
# extended regular expression PATTERN, or nothing.
first_line() {
  grep -n -E "$2" "$1" | head -n 1 | cut -d: -f1 || true
}

# check_written_durably TRACE: in TRACE, the system calls of a dump that
# succeeded (strace -y, file descriptors with their paths), the new archive
# is flushed to disk before its rename to velmora.jsa, and the directory
# after: otherwise a crash soon after an install can leave a truncated
# archive under the name, which release 17 maps at every launch and dies of.
check_written_durably() {
  local trace=$1 file_flush rename directory_flush
  file_flush=$(first_line "$trace" '(fsync|fdatasync)\([0-9]+<[^>]*/lib/server/velmora[.]jsa[.]dumping>\) += 0$')
  rename=$(first_line "$trace" 'rename(at2?)?\(.*/lib/server/velmora[.]jsa[.]dumping", .*/lib/server/velmora[.]jsa"(, [A-Z_]+)?\) += 0$')
  [ -n "$rename" ] || fail "the dump renamed no new archive to velmora.jsa: $(cat "$trace")"
  [ -n "$file_flush" ] && [ "$file_flush" -lt "$rename" ] ||
    fail "the new archive was not flushed to disk before its rename: $(cat "$trace")"
  directory_flush=$(tail -n +"$rename" "$trace" | grep -c -E '(fsync|fdatasync)\([0-9]+<[^>]*/lib/server>\) += 0$' || true)
  [ "$directory_flush" -gt 0 ] || fail "the archive's directory was not flushed to disk after the rename: $(cat "$trace")"
}

# The tarball's image moved, and an image with a runtime made for its place
# before and after its dump, after its jar was replaced and after failed
# dumps.
check_fallback() {
  build=$work/build
  tarballs=("$build"/velmora-*.tar.gz)
  [ -f "${tarballs[0]}" ] || fail "no tarball in $build"
  here=$work/archive-fallback
  rm -rf "$here"
  mkdir -p "$here/unpacked"
  tar -xzf "${tarballs[0]}" -C "$here/unpacked"
  image=$(echo "$here/unpacked"/*)
  [ -s "$image/jre/lib/server/classes.jsa" ] || fail "the tarball's runtime has no class-data archive"

  # The tarball's archive holds the runtime's classes and no path: it serves
  # where the image was unpacked and after a move.
  launch "$here/run-unpacked" "$image/starter"
  check_clean "$here/run-unpacked"
  expect_source "$here/run-unpacked" java.lang.Object shared
  mv "$image" "$here/moved"
  launch "$here/run-moved" "$here/moved/starter"
  check_clean "$here/run-moved"
  expect_source "$here/run-moved" java.lang.Object shared

  # An image at a place of its own, with a runtime made for that place as
  # the packages' is for /opt/velmora: the layer of the application's classes
  # is a link to the JDK's archive until the install script dumps it.
  fixed_image() {
    local image=$1 home=$2 release
    release=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$home/release")
    install_image "$image" "$work/image/starter" "$work/image/velmora.jar"
    "$CMAKE" "-DJAR=$image/velmora.jar" "-DJDEPS=$home/bin/jdeps" "-DJLINK=$home/bin/jlink" "-DRELEASE=$release" \
      "-DOUTPUT=$image/jre" "-DMODULES=$here/fixed.modules" "-DINSTALLED_AT=$image/jre" \
      "-DLOADER=$build/packaging/velmora.classlist.jar" "-DCLASS_LIST=$build/packaging/velmora.classlist" \
      -P "$SOURCE_DIR/packaging/make_runtime.cmake" \
      >"$here/fixed.log" 2>&1 || { cat "$here/fixed.log" >&2; fail "no runtime for $image"; }
    mkdir -p "$image/jre/lib/velmora"
    cp "$build/packaging/velmora.classlist" "$image/jre/lib/velmora/classlist"
    cp "$build/packaging/dump_archive.sh" "$image/jre/lib/velmora/"
  }
  main_class=com.nimbra.orbek.corvane.MainKt
  # The jar with new code under the application's class names.
  new_code=$here/new-code
  mkdir -p "$new_code/src"
  cat >"$new_code/src/MainKt.java" <<'JAVA'
package com.nimbra.orbek.corvane;
public final class MainKt {
    public static void main(StartupParameters parameters) {
        System.out.println("the new code runs");
    }
}
JAVA
  "$JDK_BIN/javac" --release 17 -d "$new_code/classes" "$SOURCE_DIR/demo/src/com/nimbra/orbek/corvane/StartupParameters.java" \
    "$new_code/src/MainKt.java"
  printf 'Corvane-Premium: true\n' >"$new_code/manifest"
  "$JDK_BIN/jar" --create --file "$new_code/velmora.jar" --manifest "$new_code/manifest" -C "$new_code/classes" .
  # On every JDK with jlink: how a runtime treats a layer that no longer
  # matches is its own (release 25 also reports it as an error).
  jdks=$(jdks_with_jlink) || exit 1
  mapfile -t homes <<<"$jdks"
  for home in "${homes[@]}"; do
    jdk=$(basename "$home")
    installed=$here/$jdk-installed
    fixed_image "$installed" "$home"
    [ "$(readlink "$installed/jre/lib/server/velmora.jsa")" = classes.jsa ] || fail "the layer is not a link to the JDK's archive"
    launch "$here/$jdk-run-undumped" "$installed/starter"
    check_clean "$here/$jdk-run-undumped"
    expect_source "$here/$jdk-run-undumped" java.lang.Object shared
    expect_source "$here/$jdk-run-undumped" "$main_class" file

    jdk_archive=$(cksum <"$installed/jre/lib/server/classes.jsa")
    strace -f --seccomp-bpf -qq -y -e signal=none -o "$here/$jdk-dump.strace" \
      -e trace=fsync,fdatasync,rename,renameat,renameat2 \
      "$installed/jre/lib/velmora/dump_archive.sh" "$installed" || fail "dump_archive.sh failed"
    check_written_durably "$here/$jdk-dump.strace"
    [ -f "$installed/jre/lib/server/velmora.jsa" ] && [ ! -L "$installed/jre/lib/server/velmora.jsa" ] ||
      fail "no layer was dumped"
    [ "$(cksum <"$installed/jre/lib/server/classes.jsa")" = "$jdk_archive" ] || fail "the dump changed the JDK's archive"
    if ls "$installed/jre/lib/server" | grep -q dumping; then fail "the dump left files behind"; fi
    launch "$here/$jdk-run-installed" "$installed/starter"
    check_clean "$here/$jdk-run-installed"
    expect_source "$here/$jdk-run-installed" java.lang.Object shared
    expect_source "$here/$jdk-run-installed" "$main_class" shared

    # What a jar or an archive changed by hand costs: the launch succeeds, the
    # runtime says nothing about its archive in either log, and no class of
    # the archive runs for a jar that no longer matches (the new code runs).
    # A layer goes alone, and the JDK's classes still come from its archive;
    # a static archive goes whole.
    kind=$(cat "$installed/jre/lib/velmora/archive")
    archive=$installed/jre/lib/server/velmora.jsa
    cp -p "$installed/velmora.jar" "$here/velmora.jar.dumped"
    cp -p "$archive" "$here/velmora.jsa.dumped"
    # Release 17 maps a truncated layer without checking its size and dies
    # of SIGBUS relocating it, whatever its options: that case is left to
    # the static archive, whose runtime checks.
    cases=(new-code one-byte-more touched archive-deleted)
    [ "$kind" = layer ] || cases+=(archive-truncated)
    for case in "${cases[@]}"; do
      case $case in
      new-code)
        cp "$new_code/velmora.jar" "$here/velmora.jar.new"
        mv "$here/velmora.jar.new" "$installed/velmora.jar"
        ;;
      one-byte-more) printf '\n' >>"$installed/velmora.jar" ;;
      touched) touch -d '2001-02-03 04:05:06' "$installed/velmora.jar" ;;
      archive-deleted) rm "$archive" ;;
      archive-truncated) truncate -s $(($(stat -c %s "$archive") / 2)) "$archive" ;;
      esac
      run=$here/$jdk-run-$case
      launch "$run" "$installed/starter"
      check_clean "$run"
      expect_source "$run" "$main_class" file
      if [ "$kind" = layer ] && [[ "$case" != archive-* ]]; then
        expect_source "$run" java.lang.Object shared
      fi
      if [ "$case" = new-code ]; then
        grep -qx 'the new code runs' "$run/home/.local/velmora/app.log" ||
          fail "$case on $jdk: the new code did not run: $(head -n 3 "$run/home/.local/velmora/app.log")"
      fi
      cp -p "$here/velmora.jar.dumped" "$installed/velmora.jar"
      cp -p "$here/velmora.jsa.dumped" "$archive"
    done
    # Put back as dumped, the archive serves again.
    launch "$here/$jdk-run-restored" "$installed/starter"
    expect_source "$here/$jdk-run-restored" "$main_class" shared

    # A dump that fails leaves the link to the JDK's archive, nothing beside
    # it, and says why: the layer cannot be written whole (a file size limit,
    # as on a full disk); the class list is gone; the layer was deleted and
    # the class list is gone (the link comes back).
    failing=$installed
    cp "$failing/jre/lib/velmora/classlist" "$here/classlist"
    for case in full-disk no-list no-list-no-layer; do
      cp "$here/classlist" "$failing/jre/lib/velmora/classlist"
      ln -sfn classes.jsa "$failing/jre/lib/server/velmora.jsa"
      limit=unlimited
      case $case in
      full-disk) limit=64 ;;
      no-list) rm "$failing/jre/lib/velmora/classlist" ;;
      no-list-no-layer) rm "$failing/jre/lib/velmora/classlist" "$failing/jre/lib/server/velmora.jsa" ;;
      esac
      status=0
      (ulimit -f "$limit" && exec "$failing/jre/lib/velmora/dump_archive.sh" "$failing") 2>"$here/failing.err" || status=$?
      [ "$status" -ne 0 ] || fail "$case: dump_archive.sh succeeded"
      grep -q 'keeps the class-data archive of its own classes' "$here/failing.err" ||
        fail "$case: no reason given: $(cat "$here/failing.err")"
      [ "$(readlink "$failing/jre/lib/server/velmora.jsa")" = classes.jsa ] ||
        fail "$case: the layer is not the link to the JDK's archive: $(ls -l "$failing/jre/lib/server")"
      if ls "$failing/jre/lib/server" | grep -q dumping; then fail "$case: the failed dump left files behind"; fi
      launch "$here/$jdk-run-$case" "$failing/starter"
      check_clean "$here/$jdk-run-$case"
      expect_source "$here/$jdk-run-$case" java.lang.Object shared
    done
  done
  rm -rf "$here"
}

# The .deb installed with apt-get: its install script dumps the archive, a
# launch takes the application's classes from it, the purge removes it.
# With BUILD, the packages of that build (default: the fixture's), whose
# runtime is of JDK release RELEASE (default: the newest under /usr/lib/jvm
# whose jlink makes one), with an archive of KIND (default: that release's).
check_installed() {
  local build=${1:-$work/build} expected_release=${2:-} expected_kind=${3:-}
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package needs root"; exit 77; }
  take_apt_lock
  if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q installed; then
    echo "SKIP: velmora is installed on this machine; it is left alone"
    exit 77
  fi
  if [ -z "$expected_release" ]; then
    # The newest JDK whose jlink makes a runtime of java.base, of this
    # machine and not a pre-release build ("28-ea", "28-ea+18").
    for entry in /usr/lib/jvm/*/; do
      [ -x "$entry/bin/jlink" ] && [ -f "$entry/release" ] || continue
      release_file=$(tr -d '\r' <"$entry/release")
      grep -qx "OS_ARCH=\"$(uname -m)\"" <<<"$release_file" || continue
      ! grep -Eq '^JAVA_(RUNTIME_)?VERSION="[0-9.]+-' <<<"$release_file" || continue
      version=$(sed -n 's/^JAVA_VERSION="\(.*\)"$/\1/p' <<<"$release_file")
      rm -rf "$work/jlink-check"
      "$entry/bin/jlink" --add-modules java.base --output "$work/jlink-check" >/dev/null 2>&1 || continue
      if [ -z "$expected_release" ] || dpkg --compare-versions "$version" gt "$expected_release"; then
        expected_release=$version
      fi
    done
    rm -rf "$work/jlink-check"
  fi
  if [ -z "$expected_kind" ]; then
    # Before 24 a layer; then the static archive, and the AOT cache from
    # the releases that refuse it for a replaced jar (25.0.4 on).
    expected_kind=layer
    [ "${expected_release%%.*}" -lt 24 ] || expected_kind=static
    ! dpkg --compare-versions "$expected_release" ge 25.0.4 || expected_kind=cache
  fi
  debs=("$build"/velmora_*.deb)
  [ -f "${debs[0]}" ] || fail "no .deb in $build"
  here=$work/archive-installed
  rm -rf "$here"
  mkdir -p "$here"
  trap 'apt-get purge -y velmora >/dev/null 2>&1 || true' EXIT
  apt-get -o DPkg::Lock::Timeout=600 install -y "${debs[0]}" >"$here/install.log" 2>&1 || { cat "$here/install.log" >&2; fail "apt-get install"; }
  grep -q 'velmora:' "$here/install.log" && fail "the install script complained: $(grep 'velmora:' "$here/install.log")"
  layer=/opt/velmora/jre/lib/server/velmora.jsa
  [ -f "$layer" ] && [ ! -L "$layer" ] || fail "the install script dumped no layer: $(ls -l "$layer")"
  # The layer replaced a link, which dpkg keeps no checksum of.
  dpkg --verify velmora >"$here/verify.log" 2>&1 || fail "dpkg --verify: $(cat "$here/verify.log")"
  release=$(sed -n 's/^JAVA_VERSION="\(.*\)"$/\1/p' /opt/velmora/jre/release)
  [ "$release" = "$expected_release" ] || fail "the runtime is of JDK $release, not $expected_release"
  kind=$(cat /opt/velmora/jre/lib/velmora/archive)
  [ "$kind" = "$expected_kind" ] || fail "the archive is a $kind, not a $expected_kind"

  launch "$here/run" /usr/bin/velmora
  check_clean "$here/run"
  expect_source "$here/run" java.lang.Object shared
  expect_source "$here/run" com.nimbra.orbek.corvane.MainKt shared

  # The jar replaced: the launch goes on without the archive (a layer's
  # runtime keeps its own).
  cp /opt/velmora/velmora.jar "$here/velmora.jar"
  touch "$here/velmora.jar"
  cp "$here/velmora.jar" /opt/velmora/velmora.jar
  launch "$here/run-replaced" /usr/bin/velmora
  check_clean "$here/run-replaced"
  [ "$kind" != layer ] || expect_source "$here/run-replaced" java.lang.Object shared
  expect_source "$here/run-replaced" com.nimbra.orbek.corvane.MainKt file

  apt-get -o DPkg::Lock::Timeout=600 purge -y velmora >"$here/purge.log" 2>&1 || { cat "$here/purge.log" >&2; fail "apt-get purge"; }
  trap - EXIT
  [ ! -e /opt/velmora ] || fail "purge left /opt/velmora: $(find /opt/velmora)"
  rm -rf "$here"
}

# A build told to take JDK 17 (STARTER_RUNTIME_JDK) makes packages whose
# runtime is JDK 17's with the layer, and the .deb installed works with it.
check_jdk17() {
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package needs root"; exit 77; }
  local jdk17=/usr/lib/jvm/java-17-openjdk-amd64
  [ -x "$jdk17/bin/jlink" ] || fail "no JDK 17 at $jdk17"
  rm -rf "$work"
  mkdir -p "$work"
  logged "$work/configure.log" "$CMAKE" -S "$SOURCE_DIR" -B "$work/build" -G "$GENERATOR" \
    "-DCMAKE_MAKE_PROGRAM=$MAKE_PROGRAM" "-DCMAKE_C_COMPILER=$C_COMPILER" "-DCMAKE_CXX_COMPILER=$CXX_COMPILER" \
    -DCMAKE_BUILD_TYPE=Release -DSTARTER_BUILD_TESTS=OFF -DSTARTER_BUNDLE_RUNTIME=ON "-DSTARTER_RUNTIME_JDK=$jdk17"
  grep -q "Bundled runtime: JDK 17.* named by STARTER_RUNTIME_JDK" "$work/configure.log" ||
    fail "the configure did not say it took JDK 17: $(grep 'Bundled runtime' "$work/configure.log")"
  logged "$work/build.log" "$CMAKE" --build "$work/build" --target package
  tarball_release=$(tar -xzOf "$(one_file "$work/build" 'velmora-*.tar.gz')" --wildcards '*/jre/release' |
    sed -n 's/^JAVA_VERSION="\(.*\)"$/\1/p')
  [ "${tarball_release%%.*}" = 17 ] || fail "the tarball's runtime is of JDK $tarball_release"
  check_installed "$work/build" "$(sed -n 's/^JAVA_VERSION="\(.*\)"$/\1/p' "$jdk17/release")" layer
  rm -rf "$work"
}

# The manifest's Enable-Native-Access, Add-Opens and Add-Exports on every JDK
# with jlink, and the values that stop the build.
check_attributes() {
  rm -rf "$work"
  mkdir -p "$work"
  compiler=
  jdks=$(jdks_with_jlink javac) || exit 1
  mapfile -t homes <<<"$jdks"
  compiler=${homes[0]}
  "$compiler/bin/javac" --release 17 -d "$work/classes" \
    "$SOURCE_DIR/demo/src/com/nimbra/orbek/corvane/StartupParameters.java" \
    "$SOURCE_DIR/tests/packaging/attributes/com/nimbra/orbek/corvane/MainKt.java"
  # A line that starts with a space continues the one before (the space
  # itself goes): the manifest's own syntax for a long value.
  printf '%s\n' 'Corvane-Premium: true' 'Enable-Native-Access: ALL-UNNAMED' 'Add-Opens: java.base/java.lang' \
    'Add-Exports: java.base/jdk.internal.misc' '  java.base/jdk.internal.access' >"$work/attributes.mf"
  printf 'Corvane-Premium: true\n' >"$work/plain.mf"
  for jar in attributes plain; do
    "$compiler/bin/jar" --create --file "$work/$jar.jar" --manifest "$work/$jar.mf" -C "$work/classes" .
  done

  make_runtime() {
    "$CMAKE" "-DJAR=$1" "-DJDEPS=$3/bin/jdeps" "-DJLINK=$3/bin/jlink" "-DRELEASE=$4" "-DOUTPUT=$2" \
      "-DMODULES=$2.modules" "-DOPTIONS=$2.options" -P "$SOURCE_DIR/packaging/make_runtime.cmake" >"$work/make.log" 2>&1
  }

  for home in "${homes[@]}"; do
    release=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$home/release")
    for jar in attributes plain; do
      image=$work/$release-$jar
      install_image "$image" "$STARTER" "$work/$jar.jar"
      make_runtime "$work/$jar.jar" "$image/jre" "$home" "$release" ||
        { cat "$work/make.log" >&2; fail "no runtime for $jar.jar on $home"; }
      launch "$work/run-$release-$jar" "$image/starter"
      said=$(cat "$work/run-$release-$jar/home/.local/velmora/app.log")
      errors=$(grep -v '^Picked up JAVA_TOOL_OPTIONS:' "$work/run-$release-$jar/home/.local/velmora/app_err.log" || true)
      if [ "$jar" = attributes ]; then
        [ "$said" = "opened=true exported=true loaded=true" ] || fail "release $release, $jar.jar: $said"
        [ -z "$errors" ] || fail "release $release, $jar.jar: app_err.log holds: $errors"
        [ "$(cat "$image/jre.options")" = "$(printf '%s\n' --enable-native-access=ALL-UNNAMED \
          --add-opens=java.base/java.lang=ALL-UNNAMED --add-exports=java.base/jdk.internal.misc=ALL-UNNAMED \
          --add-exports=java.base/jdk.internal.access=ALL-UNNAMED)" ] ||
          fail "release $release: the runtime's options are: $(cat "$image/jre.options")"
      else
        [ "$said" = "opened=false exported=false loaded=true" ] || fail "release $release, $jar.jar: $said"
        [ ! -s "$image/jre.options" ] || fail "release $release: a plain jar got options: $(cat "$image/jre.options")"
        # What the options keep out: the warning of release 24 on.
        if [ "$release" -ge 24 ]; then
          grep -q 'restricted method' <<<"$errors" || fail "release $release: no warning without native access: $errors"
        fi
      fi
    done
  done

  # Values that are not module/package pairs stop the build: none of them
  # may become an option of its own.
  bad_values=(
    'Add-Opens: java.base/java.lang=ALL-UNNAMED'
    'Add-Opens: java.base/java.lang --add-modules=ALL-SYSTEM'
    'Add-Exports: "java.base/java.lang"'
    'Add-Exports: java.base'
    'Add-Opens: java.base/java.lang\t-Xshare:off'
    'Enable-Native-Access: ALL-UNNAMED -XX:+PrintFlagsFinal'
    'Enable-Native-Access: java.base'
  )
  for value in "${bad_values[@]}"; do
    printf '%b\n' "$value" >"$work/bad.mf"
    rm -f "$work/bad.jar"
    "$compiler/bin/jar" --create --file "$work/bad.jar" --manifest "$work/bad.mf" -C "$work/classes" .
    if make_runtime "$work/bad.jar" "$work/bad-jre" "$compiler" 17; then
      fail "a runtime was made for the manifest line: $value"
    fi
    # CMake wraps its messages: the reason is looked for with the lines joined.
    tr -s ' \n' '  ' <"$work/make.log" | grep -q -e 'is not a module/package pair' -e 'must be ALL-UNNAMED' ||
      { cat "$work/make.log" >&2; fail "no reason given for: $value"; }
    [ ! -e "$work/bad-jre" ] || fail "a refused manifest left a runtime: $value"
  done
  rm -rf "$work"
}

# train.sh's default run of small applications.
check_training() {
  rm -rf "$work"
  mkdir -p "$work"
  home=
  for entry in /usr/lib/jvm/*; do
    [ -x "$entry/bin/javac" ] && [ -x "$entry/bin/jar" ] && { home=$(readlink -f "$entry"); break; }
  done
  [ -n "$home" ] || fail "no JDK under /usr/lib/jvm"
  # The steps between the splash window and the main one: 3 s of class
  # loading, longer than the quiet time, with gaps far shorter.
  sources=("$SOURCE_DIR/demo/src/com/nimbra/orbek/corvane/StartupParameters.java"
    "$SOURCE_DIR/tests/packaging/training/com/nimbra/orbek/corvane/"*.java)
  mkdir -p "$work/src"
  for step in $(seq 0 29); do
    printf 'package com.nimbra.orbek.corvane;\nfinal class Step%d { static int loaded = %d; }\n' "$step" "$step" \
      >"$work/src/Step$step.java"
    sources+=("$work/src/Step$step.java")
  done
  "$home/bin/javac" --release 17 -d "$work/classes" "${sources[@]}"
  convert -size 240x120 xc:steelblue "$work/splash.png"

  # Each case: the jar's mode, its manifest, the limit, and how the run
  # must end. The quiet time is 1 s in all.
  cases=(
    "splash|Corvane-Premium: true|30|settled"
    "steps|Corvane-Premium: true\nSplashScreen-Image: splash.png|30|settled"
    "headless|Corvane-Premium: true|4|limit"
  )
  for entry in "${cases[@]}"; do
    IFS='|' read -r name manifest limit ending <<<"$entry"
    image=$work/$name
    mkdir -p "$work/$name-jar"
    cp -r "$work/classes/." "$work/$name-jar/"
    printf '%s\n' "$name" >"$work/$name-jar/training-mode"
    cp "$work/splash.png" "$work/$name-jar/"
    printf '%b\n' "$manifest" >"$work/$name.mf"
    "$home/bin/jar" --create --file "$work/$name.jar" --manifest "$work/$name.mf" -C "$work/$name-jar" .
    install_image "$image" "$STARTER" "$work/$name.jar" "$home"
    status=0
    ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:halt_on_error=1 \
      "$SOURCE_DIR/packaging/train.sh" "$image" "$work/$name.classlist" "$limit" 1 >"$work/$name.out" 2>&1 || status=$?
    said=$(tail -n 1 "$work/$name.out")
    [ "$status" -eq 0 ] || fail "$name: train.sh exited with status $status: $(cat "$work/$name.out")"
    [[ "$said" == "train.sh: "*" classes recorded (ended: $ending"* ]] || fail "$name: expected to end by $ending: $said"
    grep -Eq '^com/nimbra/orbek/corvane/MainKt( |$)' "$work/$name.classlist" || fail "$name: MainKt not recorded"
    if [ "$name" = headless ]; then
      if grep -q 'MainWindow' "$work/$name.classlist"; then fail "$name: a window class was recorded"; fi
    else
      grep -Eq '^com/nimbra/orbek/corvane/MainWindow( |$)' "$work/$name.classlist" ||
        fail "$name: the main window's class was not recorded ($said)"
    fi
  done
  rm -rf "$work"
}

case "$mode" in
fallback) check_fallback ;;
installed) check_installed ;;
jdk17) check_jdk17 ;;
attributes) check_attributes ;;
training) check_training ;;
*) fail "unknown mode $mode" ;;
esac
