#!/usr/bin/env bash
# Checks the application image and the packages made of it, by launching what
# they hold on a machine state where only the bundled runtime can be found.
#
#   packaging_test.sh build WORK    configure and build a release of the project
#                                   with the bundled runtime, make its packages
#                                   and install its image into WORK/image
#                                   (needs SOURCE_DIR, CMAKE, GENERATOR,
#                                   MAKE_PROGRAM, C_COMPILER, CXX_COMPILER in
#                                   the environment)
#   packaging_test.sh image WORK    the installed image
#   packaging_test.sh deb WORK      the .deb, extracted, never installed
#   packaging_test.sh tarball WORK  the .tar.gz
#   packaging_test.sh clean WORK    removes WORK
#   packaging_test.sh modules WORK  the bundled runtime's modules follow the jar
#                                   (needs SOURCE_DIR, CMAKE, JDK_BIN and
#                                   JAVA_RELEASE in the environment)
set -euo pipefail

mode=$1
work=$2
build=$work/build
image=$work/image

# shellcheck source=tests/packaging/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The Debian package of each library (soname) on standard input, found on
# this machine from the library itself rather than from the packaging's own
# computation.
packages_of_libraries() {
  local library path package
  while IFS= read -r library; do
    path=$(ldconfig -p | awk -v name="$library" '$1 == name && $NF ~ /^\// { print $NF; exit }')
    [ -n "$path" ] || fail "no library $library on this machine (scripts/install-deps.sh installs default-jre)"
    # Debian's merged /usr: the package may list the file under either name.
    package=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null ||
      dpkg -S "${path#/usr}" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null) ||
      fail "no Debian package holds $path"
    echo "${package%%:*}"
  done | LC_ALL=C sort -u
}

# The release build with the bundled runtime, its packages, and its image
# installed into WORK/image.
build_fixture() {
  rm -rf "$work"
  mkdir -p "$work"
  # One configure and one build: that is all a packager should need.
  package_build "$build" ON "$work"
  # Stripped like the packages' copy, so that the image and the packages can
  # be compared file by file.
  logged "$work/install.log" "$CMAKE" --install "$build" --prefix "$image" --strip
}

# The installed image: what it holds, and a launch on its own runtime.
check_image() {
  entries=$(ls -A "$image" | tr '\n' ' ')
  [ "$entries" = "jre starter velmora.jar " ] || fail "the image should hold jre starter velmora.jar, it holds: $entries"
  [ -f "$image/jre/lib/server/libjvm.so" ] || fail "the bundled runtime has no lib/server/libjvm.so"
  # jlink's --no-header-files and --no-man-pages.
  for left_out in include man jmods; do
    [ ! -e "$image/jre/$left_out" ] || fail "the bundled runtime holds $left_out/"
  done

  run=$work/image-run
  new_run "$run"
  status=0
  (cd "$run/cwd" && exec timeout 120 env -i "HOME=$run/home" PATH= "$image/starter") \
    >"$run/stdout" 2>"$run/stderr" || status=$?
  expect_launched "$run" "$image/jre" "$status"
}

# The .deb, extracted: its fields, Depends, files, desktop entry, icons,
# metadata, manual page, lintian, and a launch through its command.
check_deb() {
  deb=$(one_file "$build" "velmora_*.deb")
  version=$("$build/src/starter" --version | awk '{ print $NF }')
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = velmora ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the launcher says $version"
  [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
  [ -n "$(field Maintainer)" ] || fail "no Maintainer"
  [ -n "$(field Description)" ] || fail "no Description"

  root=$work/deb-root
  rm -rf "$root"
  dpkg-deb -x "$deb" "$root"

  # Depends names exactly the packages of the libraries that the image's ELF
  # files (the launcher, the runtime's programs and libraries) link against,
  # less the runtime's own, and fontconfig, which the toolkit loads by name;
  # no Java runtime. What else the toolkit may load by name is recommended
  # or suggested, never depended on.
  needed=$(image_needed_libraries "$root/opt/velmora")
  expected_depends=$( (packages_of_libraries <<<"$needed"
    grep -rqs --include='*.so' -F libfontconfig.so.1 "$root/opt/velmora/jre" && echo libfontconfig1) | LC_ALL=C sort -u)
  actual_depends=$(field Depends | tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g' | grep -v '^$' | LC_ALL=C sort -u)
  echo "Depends: $(field Depends)"
  echo "Recommends: $(field Recommends)"
  echo "Suggests: $(field Suggests)"
  [ "$actual_depends" = "$expected_depends" ] ||
    fail "Depends differs from the image's libraries (< expected, > Depends): $(diff <(echo "$expected_depends") <(echo "$actual_depends"))"
  # The fixture's runtime has the X11 toolkit: the check above covers it.
  grep -qx libX11.so.6 <<<"$needed" || fail "the image's runtime does not link against libX11.so.6: $needed"
  recommended=$(field Recommends)$(field Suggests)
  if grep -q -E 'jre|jdk|java|libfontconfig1' <<<"$recommended"; then
    fail "Recommends or Suggests names a Java runtime or what Depends names: $recommended"
  fi

  # The C library it depends on is new enough to start the launcher: every
  # GLIBC_x.y version the launcher requires, and 2.36 for packed relocations.
  launcher=$root/opt/velmora/starter
  needed_glibc=$( (objdump -p "$launcher" | awk '$NF ~ /^GLIBC_[0-9.]+$/ { sub("GLIBC_", "", $NF); print $NF }'
    grep -q 'GLIBC_ABI_DT_RELR$' <<<"$(objdump -p "$launcher")" && echo 2.36) | sort -V | tail -1)
  declared_glibc=$(field Depends | grep -o 'libc6 (>= [0-9.]*)' | grep -o '[0-9.]*)' | tr -d ')')
  [ -n "$declared_glibc" ] || fail "Depends names no libc6 version: $(field Depends)"
  [ "$(printf '%s\n' "$needed_glibc" "$declared_glibc" | sort -V | tail -1)" = "$declared_glibc" ] ||
    fail "Depends: libc6 (>= $declared_glibc), but the launcher needs glibc $needed_glibc"

  # The file list: the image under /opt/velmora, the command, the desktop
  # entry; not /opt itself, which dpkg would remove with the package.
  listing=$(dpkg-deb -c "$deb")
  if awk '$2 != "root/root"' <<<"$listing" | grep -q .; then
    fail "files not owned by root: $(awk '$2 != "root/root"' <<<"$listing")"
  fi
  paths=$(awk '{ print $6 }' <<<"$listing" | grep -v '^\./opt/velmora/jre/.' | LC_ALL=C sort)
  expected_paths=$(printf '%s\n' ./opt/velmora/ ./opt/velmora/jre/ ./opt/velmora/starter \
    ./opt/velmora/velmora.jar ./usr/ ./usr/bin/ ./usr/bin/velmora ./usr/share/ ./usr/share/applications/ \
    ./usr/share/applications/velmora.desktop ./usr/share/doc/ ./usr/share/doc/velmora/ \
    ./usr/share/doc/velmora/changelog.gz ./usr/share/doc/velmora/copyright ./usr/share/icons/ \
    ./usr/share/icons/hicolor/ ./usr/share/icons/hicolor/scalable/ ./usr/share/icons/hicolor/scalable/apps/ \
    ./usr/share/icons/hicolor/scalable/apps/velmora.svg \
    ./usr/share/icons/hicolor/{48x48,128x128,256x256}/ ./usr/share/icons/hicolor/{48x48,128x128,256x256}/apps/ \
    ./usr/share/icons/hicolor/{48x48,128x128,256x256}/apps/velmora.png ./usr/share/lintian/ \
    ./usr/share/lintian/overrides/ ./usr/share/lintian/overrides/velmora ./usr/share/man/ ./usr/share/man/man1/ \
    ./usr/share/man/man1/velmora.1.gz ./usr/share/metainfo/ ./usr/share/metainfo/com.nimbra.velmora.metainfo.xml |
    LC_ALL=C sort)
  [ "$paths" = "$expected_paths" ] || fail "the .deb holds, outside the runtime: $paths"
  grep -q '^-rwxr-xr-x .* \./opt/velmora/starter$' <<<"$listing" || fail "the launcher is not mode 755"
  [ "$(readlink "$root/usr/bin/velmora")" = /opt/velmora/starter ] ||
    fail "usr/bin/velmora should link to /opt/velmora/starter, it is: $(ls -l "$root/usr/bin/velmora")"
  # The image, but for the runtime: the .deb's is made for /opt/velmora, with
  # the install script's class list and the layer of the application's
  # classes a link to the JDK's archive until that script dumps it.
  diff -r -x jre "$image" "$root/opt/velmora" || fail "the .deb's /opt/velmora differs from the installed image"
  diff -r -x velmora "$build/packaging/jre-fixed" "$root/opt/velmora/jre" ||
    fail "the .deb's runtime is not the one made for /opt/velmora"
  cmp "$build/packaging/velmora.classlist" "$root/opt/velmora/jre/lib/velmora/classlist" ||
    fail "the .deb's class list is not the training run's"
  [ -x "$root/opt/velmora/jre/lib/velmora/dump_archive.sh" ] || fail "the .deb has no dump_archive.sh"
  [ "$(readlink "$root/opt/velmora/jre/lib/server/velmora.jsa")" = classes.jsa ] ||
    fail "the .deb's velmora.jsa is not a link to classes.jsa"
  grep -q velmora.classlist "$root/opt/velmora/jre/release" || fail "the .deb's runtime lacks velmora.classlist"

  desktop=$root/usr/share/applications/velmora.desktop
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects velmora.desktop"
  grep -qx 'Icon=velmora' "$desktop" || fail "the desktop entry names no Icon=velmora"

  # The icon at each size its directory says, drawn from the one SVG.
  for size in 48 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x$size/apps/velmora.png
    [ "$(identify -format '%m %wx%h' "$png")" = "PNG ${size}x$size" ] ||
      fail "$png is $(identify -format '%m %wx%h' "$png")"
  done
  metainfo=$root/usr/share/metainfo/com.nimbra.velmora.metainfo.xml
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"
  grep -q '<launchable type="desktop-id">velmora.desktop</launchable>' "$metainfo" ||
    fail "the metadata does not launch velmora.desktop"

  # The manual page renders without a warning and lists every option the
  # launcher's help does.
  page=$root/usr/share/man/man1/velmora.1.gz
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/velmora.1.txt") ||
    fail "man cannot render $page: $warnings"
  [ -z "$warnings" ] || fail "man warns about $page: $warnings"
  for option in $("$build/src/starter" --help | grep -o -- '--[a-z-]*' | sort -u); do
    grep -q -- "$option" "$work/velmora.1.txt" || fail "velmora(1) does not list $option"
  done
  for section in 'EXIT STATUS' FILES ENVIRONMENT 'JAVA RUNTIME SEARCH'; do
    grep -q "^$section" "$work/velmora.1.txt" || fail "velmora(1) has no $section section"
  done

  # Debian's own checks (each override says why).
  lintian_check "$deb"
  command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ "$command" = velmora ] || [ "$command" = /usr/bin/velmora ] ||
    fail "the desktop entry starts $command, not the velmora command"

  # Launch through the extracted link. Its target is the absolute
  # /opt/velmora/starter, so a private mount namespace shows the extracted
  # /opt there; nothing is installed on this machine.
  namespace=(unshare --mount --propagation private)
  [ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount --propagation private)
  run=$work/deb-run
  new_run "$run"
  status=0
  (cd "$run/cwd" && exec timeout 120 "${namespace[@]}" -- /bin/sh -c \
    'mount --bind "$1/opt" /opt && exec env -i "HOME=$2" PATH= "$1/usr/bin/velmora"' \
    sh "$root" "$run/home") >"$run/stdout" 2>"$run/stderr" || status=$?
  expect_launched "$run" /opt/velmora/jre "$status"
}

# The tarball: one directory, the installed image.
check_tarball() {
  tarball=$(one_file "$build" "velmora-*.tar.gz")
  top=$(basename "$tarball" .tar.gz)
  # One directory, the image itself.
  outside=$(tar -tzf "$tarball" | grep -v "^$top/" || true)
  [ -z "$outside" ] || fail "the tarball holds entries outside $top/: $outside"
  unpacked=$work/tarball
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  tar -xzf "$tarball" -C "$unpacked"
  diff -r "$image" "$unpacked/$top" || fail "the tarball differs from the installed image"
}

# The bundled runtime's modules follow the jar: what it needs, nothing more,
# and no runtime for a jar that cannot be read.
check_modules() {
  rm -rf "$work"
  mkdir -p "$work/src/p" "$work/classes"
  # java.sql requires java.logging in turn: the runtime must follow that too.
  cat >"$work/src/p/Uses.java" <<'EOF_JAVA'
package p;
public final class Uses {
  public static void main(String[] arguments) {
    java.util.logging.Logger.getLogger("p").fine("not shown");
    System.out.println("sql date " + java.sql.Date.valueOf("2024-02-29"));
  }
}
EOF_JAVA
  "$JDK_BIN/javac" -d "$work/classes" "$work/src/p/Uses.java"
  "$JDK_BIN/jar" cf "$work/uses.jar" -C "$work/classes" .
  printf 'Manifest-Version: 1.0\n' >"$work/manifest.txt"
  "$JDK_BIN/jar" cfm "$work/empty.jar" "$work/manifest.txt"
  printf 'not a zip archive\n' >"$work/corrupt.jar"

  make_runtime() {
    "$CMAKE" "-DJAR=$1" "-DJDEPS=$JDK_BIN/jdeps" "-DJLINK=$JDK_BIN/jlink" "-DRELEASE=$JAVA_RELEASE" \
      "-DOUTPUT=$2" "-DMODULES=$2.modules" -P "$SOURCE_DIR/packaging/make_runtime.cmake" >"$work/make.log" 2>&1
  }
  modules_of() { "$1/bin/java" --list-modules | sed 's/@.*//' | LC_ALL=C sort | tr '\n' ' '; }

  runtime=$work/jre
  make_runtime "$work/uses.jar" "$runtime" || { cat "$work/make.log" >&2; fail "no runtime for uses.jar"; }
  modules=$(modules_of "$runtime")
  for wanted in java.base java.logging java.sql; do
    [[ " $modules" == *" $wanted "* ]] || fail "the runtime for uses.jar lacks $wanted: $modules"
  done
  # Trimmed: a module the jar does not need stays out.
  [[ " $modules" != *" java.desktop "* ]] || fail "the runtime for uses.jar holds java.desktop: $modules"
  [ "$("$runtime/bin/java" -cp "$work/uses.jar" p.Uses)" = "sql date 2024-02-29" ] ||
    fail "uses.jar does not run on its runtime"

  # Made again over the previous one, for a jar that needs nothing.
  make_runtime "$work/empty.jar" "$runtime" || { cat "$work/make.log" >&2; fail "no runtime for empty.jar"; }
  [ "$(modules_of "$runtime")" = "java.base " ] || fail "the runtime for empty.jar holds: $(modules_of "$runtime")"

  # An unreadable jar stops the build instead of shipping a guess.
  if make_runtime "$work/corrupt.jar" "$work/corrupt-jre"; then fail "a runtime was made for a corrupt jar"; fi
  grep -q 'jdeps cannot read' "$work/make.log" || { cat "$work/make.log" >&2; fail "no reason given for the corrupt jar"; }
  [ ! -e "$work/corrupt-jre" ] || fail "a corrupt jar left a runtime directory"
  rm -rf "$work"
}

case "$mode" in
build) build_fixture ;;
image) check_image ;;
deb) check_deb ;;
tarball) check_tarball ;;
clean) rm -rf "$work" ;;
modules) check_modules ;;
*) fail "unknown mode $mode" ;;
esac
