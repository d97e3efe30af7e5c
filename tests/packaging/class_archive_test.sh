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
#                                          shared (WORK is the packaging
#                                          fixture's; needs SOURCE_DIR, CMAKE,
#                                          JDK_BIN, JAVA_RELEASE)
#   class_archive_test.sh installed WORK   the .deb installed with apt-get: its
#                                          install script dumps the layer,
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

# No warning or error of the runtime in app_err.log (a sharing warning
# included); what the application writes there itself is its own business.
runtime_complaints='^(\[[^]]*\]\[(warning|error) *\]|WARNING:|OpenJDK 64-Bit Server VM warning|Error occurred|Exception in thread)'
check_clean() {
  local run=$1 errors
  errors=$(grep -E "$runtime_complaints" "$run/home/.local/velmora/app_err.log" || true)
  [ -z "$errors" ] || fail "app_err.log of $run holds: $errors"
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
  # On every JDK with jlink: how a runtime treats a layer that no longer
  # matches is its own (release 25 also reports it as an error).
  homes=()
  for entry in /usr/lib/jvm/*; do
    home=$(readlink -f "$entry")
    [ -x "$home/bin/jlink" ] || continue
    [[ " ${homes[*]} " == *" $home "* ]] || homes+=("$home")
  done
  [ ${#homes[@]} -gt 0 ] || fail "no JDK with jlink under /usr/lib/jvm"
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
    "$installed/jre/lib/velmora/dump_archive.sh" "$installed" || fail "dump_archive.sh failed"
    [ -f "$installed/jre/lib/server/velmora.jsa" ] && [ ! -L "$installed/jre/lib/server/velmora.jsa" ] ||
      fail "no layer was dumped"
    [ "$(cksum <"$installed/jre/lib/server/classes.jsa")" = "$jdk_archive" ] || fail "the dump changed the JDK's archive"
    if ls "$installed/jre/lib/server" | grep -q dumping; then fail "the dump left files behind"; fi
    launch "$here/$jdk-run-installed" "$installed/starter"
    check_clean "$here/$jdk-run-installed"
    expect_source "$here/$jdk-run-installed" java.lang.Object shared
    expect_source "$here/$jdk-run-installed" "$main_class" shared

    # The jar replaced by another copy (a new modification time): the layer
    # no longer matches and the runtime drops it, and it alone: the JDK's
    # classes still come from its archive, as without the layer.
    cp "$installed/velmora.jar" "$here/velmora.jar.new"
    touch -d '2001-02-03 04:05:06' "$here/velmora.jar.new"
    mv "$here/velmora.jar.new" "$installed/velmora.jar"
    launch "$here/$jdk-run-replaced" "$installed/starter"
    check_clean "$here/$jdk-run-replaced"
    expect_source "$here/$jdk-run-replaced" java.lang.Object shared
    expect_source "$here/$jdk-run-replaced" "$main_class" file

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

# The .deb installed with apt-get: its install script dumps the layer, the
# purge removes it.
check_installed() {
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package needs root"; exit 77; }
  take_apt_lock
  if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q installed; then
    echo "SKIP: velmora is installed on this machine; it is left alone"
    exit 77
  fi
  debs=("$work/build"/velmora_*.deb)
  [ -f "${debs[0]}" ] || fail "no .deb in $work/build"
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

  launch "$here/run" /usr/bin/velmora
  check_clean "$here/run"
  expect_source "$here/run" java.lang.Object shared
  expect_source "$here/run" com.nimbra.orbek.corvane.MainKt shared

  # The jar replaced: the launch goes on with the JDK's archive alone.
  cp /opt/velmora/velmora.jar "$here/velmora.jar"
  touch "$here/velmora.jar"
  cp "$here/velmora.jar" /opt/velmora/velmora.jar
  launch "$here/run-replaced" /usr/bin/velmora
  check_clean "$here/run-replaced"
  expect_source "$here/run-replaced" java.lang.Object shared
  expect_source "$here/run-replaced" com.nimbra.orbek.corvane.MainKt file

  apt-get -o DPkg::Lock::Timeout=600 purge -y velmora >"$here/purge.log" 2>&1 || { cat "$here/purge.log" >&2; fail "apt-get purge"; }
  trap - EXIT
  [ ! -e /opt/velmora ] || fail "purge left /opt/velmora: $(find /opt/velmora)"
  rm -rf "$here"
}

# The manifest's Enable-Native-Access, Add-Opens and Add-Exports on every JDK
# with jlink, and the values that stop the build.
check_attributes() {
  rm -rf "$work"
  mkdir -p "$work"
  compiler=
  homes=()
  for entry in /usr/lib/jvm/*; do
    home=$(readlink -f "$entry")
    [ -x "$home/bin/jlink" ] && [ -x "$home/bin/javac" ] || continue
    [[ " ${homes[*]} " == *" $home "* ]] || homes+=("$home")
  done
  [ ${#homes[@]} -gt 0 ] || fail "no JDK with jlink under /usr/lib/jvm"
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
attributes) check_attributes ;;
training) check_training ;;
*) fail "unknown mode $mode" ;;
esac
