#!/usr/bin/env bash
# Checks the packages as a user's system meets them: the .deb installed with
# apt-get, run and purged on this machine, and the .rpm's contents, metadata
# and requirements.
#
#   system_packages_test.sh build WORK      configure and build a release without
#                                           a bundled runtime and make its
#                                           packages in WORK/build (needs
#                                           SOURCE_DIR, CMAKE, GENERATOR,
#                                           MAKE_PROGRAM, C_COMPILER,
#                                           CXX_COMPILER in the environment)
#   system_packages_test.sh deb-cycle WORK system|bundled
#                                           installs WORK's .deb with apt-get,
#                                           runs velmora, purges it, and checks
#                                           that the purge left nothing
#   system_packages_test.sh rpm WORK system|bundled
#                                           the .rpm beside WORK's .deb (needs
#                                           SOURCE_DIR)
#   system_packages_test.sh rpm-java WORK   the .rpm's Java requirement, resolved
#                                           by rpm against the runtimes that
#                                           Fedora and openSUSE provide
#   system_packages_test.sh hardening WORK  hardening-check on the launcher of
#                                           each of WORK's packages
#   system_packages_test.sh lintian WORK    lintian on WORK's .deb
#   system_packages_test.sh clean WORK      removes WORK
#
# "system" is a build without a bundled runtime, "bundled" one with it.
set -euo pipefail

mode=$1
work=$(realpath -m "$2")
runtime_kind=${3:-}
build=$work/build

# shellcheck source=tests/packaging/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# Launches COMMAND... with nothing of this environment but HOME and PATH, as a
# desktop session starts it, and checks that it ran the demo on the runtime
# whose home is HOME_EXPECTED and left only its logs. DISPLAY stays unset: the
# demo writes to its log without a window then.
expect_runs_on() {
  local run=$1 home_expected=$2
  shift 2
  new_run "$run"
  local status=0
  (cd "$run/cwd" && exec timeout 120 env -i "HOME=$run/home" PATH=/usr/bin:/bin "$@") \
    >"$run/stdout" 2>"$run/stderr" || status=$?
  expect_launched "$run" "$home_expected" "$status" "$*"
}

# Every path under the places a package may touch, with its type, mode,
# owner and link target, less what changes on a running system without any
# package's doing: apt's and dpkg's own bookkeeping (dpkg's records of the
# package itself, /var/lib/dpkg/info/velmora.*, do count), and the keymaps an
# X server compiles on start (/var/lib/xkb), which tests running beside this
# one do.
file_system_list() {
  "${as_root[@]}" find /etc /opt /usr /var/lib -xdev \
    \( -path /var/lib/apt -o -path /var/lib/dpkg/updates -o -path /var/lib/dpkg/triggers \
    -o -path '/var/lib/dpkg/*-old' -o -path /var/lib/dpkg/lock -o -path /var/lib/dpkg/lock-frontend \
    -o -path /var/lib/xkb -o -path /var/lib/systemd/timers -o -path /var/lib/dhcp \) -prune \
    -o -printf '%p %y %m %u:%g %l\n' | LC_ALL=C sort
}

package_state() {
  dpkg-query -W -f='${db:Status-Abbrev}' velmora 2>/dev/null | tr -d ' ' || true
}

apt() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# The packages' file lists: "path type" with "-" for a file, "d" for a
# directory and "l target" for a link; directories only where the package
# owns them.
deb_entries() {
  dpkg-deb --fsys-tarfile "$1" | tar -tvf - |
    awk '{ path = $6; sub("^\\.", "", path); sub("/$", "", path); type = substr($1, 1, 1)
           if (path != "") print path, (type == "l" ? "l " $8 : type) }' | LC_ALL=C sort
}
rpm_entries() {
  rpm -qp --qf '[%{FILENAMES} %{FILEMODES:perms} %{FILELINKTOS}\n]' "$1" |
    awk '{ type = substr($2, 1, 1); print $1, (type == "l" ? "l " $3 : type) }' | LC_ALL=C sort
}

# The release build without a bundled runtime and its packages.
build_fixture() {
  rm -rf "$work"
  mkdir -p "$work"
  package_build "$build" OFF "$work"
}

# The .deb installed with apt-get, run and purged; the purge leaves the file
# system as it was.
deb_cycle() {
  deb=$(one_file "$build" "velmora_*.deb")
  case "$runtime_kind" in
  system)
    [ -e /usr/lib/jvm/default-java/lib/server/libjvm.so ] ||
      fail "no default-jre on this machine (scripts/install-deps.sh installs it)"
    home_expected=$(readlink -f /usr/lib/jvm/default-java)
    ;;
  bundled) home_expected=/opt/velmora/jre ;;
  *) fail "deb-cycle needs system or bundled, not '$runtime_kind'" ;;
  esac

  depends=$(dpkg-deb -f "$deb" Depends)
  if [ "$runtime_kind" = system ]; then
    grep -q -E '(^|, )default-jre \(>= 2:1\.17\)(,|$)' <<<"$depends" ||
      fail "Depends names no default-jre (>= 2:1.17): $depends"
  elif grep -q -E 'jre|jdk|java' <<<"$depends"; then
    fail "the .deb with a bundled runtime depends on a Java runtime: $depends"
  fi

  take_apt_lock

  state=$(package_state)
  if [ -n "$state" ] && [ "$state" != un ] && [ "$state" != pn ]; then
    echo "velmora is on this machine already ($state): not touched" >&2
    exit 77
  fi
  # Whatever happens from here on, the machine is left without velmora.
  trap 'if [ -n "$(package_state)" ] && [ "$(package_state)" != un ] && [ "$(package_state)" != pn ]; then
          apt purge -y velmora >/dev/null 2>&1 || echo "could not purge velmora" >&2; fi' EXIT

  # Only the package itself is to be installed: a dependency apt would bring
  # along would stay behind after the purge.
  simulated=$(apt -s install --no-install-recommends "$deb")
  others=$(awk '$1 == "Inst" && $2 != "velmora" { print $2 }' <<<"$simulated" | tr '\n' ' ')
  [ -z "$others" ] || fail "installing the .deb would also install: $others (missing from scripts/install-deps.sh?)"

  before=$work/files-before-$runtime_kind
  after=$work/files-after-$runtime_kind
  file_system_list >"$before"
  logged "$work/apt-install-$runtime_kind.log" apt install -y --no-install-recommends "$deb"
  [ "$(package_state)" = ii ] || fail "velmora is not installed after apt-get install: $(package_state)"

  if [ "$runtime_kind" = system ]; then
    [ "$(readlink /opt/velmora/jre)" = /usr/lib/jvm/default-java ] ||
      fail "/opt/velmora/jre is not a link to /usr/lib/jvm/default-java: $(ls -ld /opt/velmora/jre)"
  else
    [ -d /opt/velmora/jre ] && [ ! -L /opt/velmora/jre ] || fail "/opt/velmora/jre is not the bundled runtime"
  fi
  [ "$(command -v velmora)" = /usr/bin/velmora ] || fail "velmora is not on PATH as /usr/bin/velmora"
  expect_runs_on "$work/installed-run-$runtime_kind" "$home_expected" velmora

  logged "$work/apt-purge-$runtime_kind.log" apt purge -y velmora
  [ "$(package_state)" = un ] || [ "$(package_state)" = pn ] || [ -z "$(package_state)" ] ||
    fail "velmora is still known to dpkg after the purge: $(package_state)"
  file_system_list >"$after"
  if ! diff "$before" "$after" >"$work/files-diff-$runtime_kind"; then
    cat "$work/files-diff-$runtime_kind" >&2
    fail "install and purge changed the file system (< before, > after)"
  fi
}

# The .rpm: its metadata, its files against the .deb's, its requirements,
# rpmlint, and a launch of its unpacked launcher.
check_rpm() {
  deb=$(one_file "$build" "velmora_*.deb")
  rpm_file=$(one_file "$build" "velmora-*.x86_64.rpm")
  version=$("$build/src/starter" --version | awk '{ print $NF }')
  [ "$(rpm -qp --qf '%{NAME} %{VERSION} %{ARCH}' "$rpm_file")" = "velmora $version x86_64" ] ||
    fail "name, version, architecture: $(rpm -qp --qf '%{NAME} %{VERSION} %{ARCH}' "$rpm_file")"
  for tag in SUMMARY DESCRIPTION LICENSE PACKAGER; do
    value=$(rpm -qp --qf "%{$tag}" "$rpm_file")
    [ -n "$value" ] && [ "$value" != "(none)" ] || fail "the .rpm has no $tag"
  done
  owners=$(rpm -qp --qf '[%{FILEUSERNAME}:%{FILEGROUPNAME}\n]' "$rpm_file" | LC_ALL=C sort -u)
  [ "$owners" = root:root ] || fail "files not owned by root: $owners"

  # The same files as the .deb: the image under /opt/velmora, the command
  # link, the desktop entry and whatever else the .deb brings; only the
  # system runtime's link differs. Directories are the .rpm's only where they
  # are the application's own, not /opt or /usr/share/applications.
  rpm_list=$(rpm_entries "$rpm_file")
  owned_directories=$(awk '$2 == "d" { print $1 }' <<<"$rpm_list")
  foreign=$(grep -v -E '^/opt/velmora(/|$)|/velmora(/|$)' <<<"$owned_directories" || true)
  [ -z "$foreign" ] || fail "the .rpm owns directories of the system: $foreign"
  grep -qx /opt/velmora <<<"$owned_directories" || fail "the .rpm does not own /opt/velmora"
  deb_files=$(deb_entries "$deb" | awk '$2 != "d"' | sed 's| /usr/lib/jvm/default-java$| SYSTEM_RUNTIME|')
  rpm_files=$(awk '$2 != "d"' <<<"$rpm_list" | sed 's| /usr/lib/jvm/jre$| SYSTEM_RUNTIME|')
  [ "$deb_files" = "$rpm_files" ] ||
    fail "the .rpm's files differ from the .deb's: $(diff <(echo "$deb_files") <(echo "$rpm_files"))"
  grep -qx '/usr/bin/velmora l /opt/velmora/starter' <<<"$rpm_list" || fail "no /usr/bin/velmora link to the launcher"
  grep -qx '/usr/share/applications/velmora.desktop -' <<<"$rpm_list" || fail "no desktop entry"
  grep -qx '/opt/velmora/starter -' <<<"$rpm_list" || fail "no launcher"
  if [ "$runtime_kind" = system ]; then
    grep -qx '/opt/velmora/jre l /usr/lib/jvm/jre' <<<"$rpm_list" || fail "jre is not a link to /usr/lib/jvm/jre"
  else
    grep -qx '/opt/velmora/jre/lib/server/libjvm.so -' <<<"$rpm_list" || fail "no bundled runtime"
  fi

  # And the same bytes: both unpacked, side by side.
  rpm_root=$work/rpm-root
  deb_root=$work/rpm-deb-root
  rm -rf "$rpm_root" "$deb_root"
  mkdir -p "$rpm_root" "$deb_root"
  (cd "$rpm_root" && rpm2cpio "$rpm_file" | cpio -idm --quiet) || fail "rpm2cpio | cpio cannot unpack the .rpm"
  dpkg-deb -x "$deb" "$deb_root"
  diff -r --no-dereference -x jre "$deb_root" "$rpm_root" || fail "the .rpm's files differ from the .deb's"
  if [ "$runtime_kind" = bundled ]; then
    diff -r "$deb_root/opt/velmora/jre" "$rpm_root/opt/velmora/jre" || fail "the runtimes differ"
  fi

  # Requirements: what the image's ELF files (the launcher, the runtime's
  # programs and libraries) link against, by soname and symbol version, read
  # here from the files themselves, less what the image's own libraries
  # are; fontconfig, which the runtime's toolkit loads by name; a Java
  # runtime only without a bundled one.
  image_root=$rpm_root/opt/velmora
  own=$(image_own_libraries "$image_root")
  requires=$(rpm -qp --requires "$rpm_file" | grep -v '^rpmlib(' | LC_ALL=C sort -u)
  echo "Requires:"
  sed 's/^/  /' <<<"$requires"
  echo "Suggests: $(rpm -qp --suggests "$rpm_file" | tr '\n' ' ')"
  expected=$( (image_elf_files "$image_root" | while IFS= read -r file; do
      readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1()(64bit)/p'
      # Version references: "required from libc.so.6:" then the versions.
      objdump -p "$file" | awk '/required from/ { library = $3; sub(":$", "", library) }
        library != "" && NF == 4 && $1 ~ /^0x/ { print library "(" $NF ")(64bit)" }'
      # The loader must know GNU hash tables when they are the only ones.
      sections=$(readelf -S "$file")
      grep -q '\.gnu\.hash' <<<"$sections" && ! grep -qw '\.hash' <<<"$sections" && echo 'rtld(GNU_HASH)'
    done | grep -v -F -f <({ grep . <<<"$own" || true; } | sed 's/$/(/'; echo '##none##')
    if [ "$runtime_kind" = system ]; then echo '(java >= 1:17 or (java >= 17 with java < 1:0))'; fi
    grep -rqs --include='*.so' -F libfontconfig.so.1 "$image_root" && echo 'libfontconfig.so.1()(64bit)'
    # The install scripts run with the shell.
    [ -z "$(rpm -qp --scripts "$rpm_file")" ] || echo /bin/sh
  ) | LC_ALL=C sort -u)
  [ "$requires" = "$expected" ] ||
    fail "Requires differ from the image's libraries (< expected, > .rpm): $(diff <(echo "$expected") <(echo "$requires"))"
  if [ "$runtime_kind" = bundled ]; then
    grep -qx 'libX11.so.6()(64bit)' <<<"$requires" || fail "the .rpm does not require the toolkit's libX11"
    rpm -qp --suggests "$rpm_file" | grep -qx 'libXrandr.so.2()(64bit)' || fail "the .rpm does not suggest libXrandr"
  fi
  if [ "$runtime_kind" = bundled ] && grep -q -i -E 'java|jre|libjvm' <<<"$requires"; then
    fail "the .rpm with a bundled runtime requires a Java runtime: $requires"
  fi
  provides=$(rpm -qp --provides "$rpm_file" | grep -v '^velmora' || true)
  [ -z "$provides" ] || fail "the .rpm provides more than itself: $provides"

  # rpmlint: no errors but those velmora.rpmlintrc explains.
  rpmlint --ignore-unused-rpmlintrc -r "$SOURCE_DIR/packaging/velmora.rpmlintrc" "$rpm_file" >"$work/rpmlint-$runtime_kind.log" 2>&1 || {
    cat "$work/rpmlint-$runtime_kind.log" >&2
    fail "rpmlint reports errors"
  }
  grep -q ' 0 errors' "$work/rpmlint-$runtime_kind.log" || { cat "$work/rpmlint-$runtime_kind.log" >&2; fail "rpmlint reports errors"; }

  # The unpacked launcher runs. Without a bundled runtime its jre link to
  # /usr/lib/jvm/jre leads nowhere on Debian, /usr/bin/java on PATH leads to
  # /usr, which holds no runtime: the runtime comes from JAVA_HOME.
  if [ "$runtime_kind" = system ]; then
    if [ -e /usr/lib/jvm/jre/lib/server/libjvm.so ]; then
      home_expected=$(readlink -f /usr/lib/jvm/jre)
      java_home=/nonexistent
    else
      # A JDK other than the one /usr/bin/java is, where there is one.
      java_home=""
      default=$(readlink -f /usr/lib/jvm/default-java 2>/dev/null || true)
      for candidate in /usr/lib/jvm/*/; do
        candidate=$(readlink -f "$candidate")
        [ -e "$candidate/lib/server/libjvm.so" ] || continue
        java_home=$candidate
        [ "$candidate" = "$default" ] || break
      done
      [ -n "$java_home" ] || fail "no JDK under /usr/lib/jvm"
      home_expected=$java_home
    fi
  else
    java_home=/nonexistent
    home_expected=$rpm_root/opt/velmora/jre
  fi
  expect_runs_on "$work/rpm-run-$runtime_kind" "$home_expected" env "JAVA_HOME=$java_home" "$image_root/starter"
}

# The .rpm's Java requirement, resolved by rpm against stand-ins for the
# runtimes Fedora and openSUSE provide.
check_rpm_java() {
  rpm_file=$(one_file "$build" "velmora-*.x86_64.rpm")
  requirement=$(rpm -qp --requires "$rpm_file" | grep -i java) || fail "the .rpm requires no Java runtime"
  [ "$(wc -l <<<"$requirement")" -eq 1 ] || fail "more than one Java requirement: $requirement"
  checks=$work/rpm-java
  rm -rf "$checks"
  mkdir -p "$checks"

  # Stand-ins for the runtime packages, with the capabilities the real ones
  # provide: Fedora's carry the epoch 1 in java = 1:<version> (java-1.8.0-
  # openjdk is 1:1.8.0), and only the full runtimes, not the -headless
  # ones, provide java; openSUSE's provide java = <version>, no epoch.
  # And one package that provides everything else the .rpm requires.
  stand_in() {
    local name=$1 epoch=$2
    shift 2
    {
      echo "Name: $name"
      echo "Version: 1"
      echo "Release: 1"
      echo "Summary: stand-in"
      echo "License: none"
      echo "BuildArch: noarch"
      [ -z "$epoch" ] || echo "Epoch: $epoch"
      for capability in "$@"; do echo "Provides: $capability"; done
      printf '%%description\nstand-in\n%%files\n'
    } >"$checks/$name.spec"
    logged "$checks/$name.log" rpmbuild -bb --define "_topdir $checks/top" --define '_build_id_links none' \
      "$checks/$name.spec"
  }
  mapfile -t others < <(rpm -qp --requires "$rpm_file" | grep -v -i java | grep -v '^rpmlib(')
  stand_in system-libraries "" "${others[@]}"
  stand_in fedora-java-17-openjdk 1 "java = 1:17.0.13.0.11" "jre = 1:17.0.13.0.11" "java-17"
  stand_in fedora-java-21-openjdk 1 "java = 1:21.0.5.0.11" "jre = 1:21.0.5.0.11" "java-21"
  stand_in fedora-java-17-openjdk-headless 1 "java-headless = 1:17.0.13.0.11" "jre-headless = 1:17.0.13.0.11"
  stand_in fedora-java-1.8.0-openjdk 1 "java = 1:1.8.0.432" "jre = 1:1.8.0.432" "java-1.8.0"
  stand_in opensuse-java-17-openjdk "" "java = 17" "jre = 17" "java-17"
  stand_in opensuse-java-21-openjdk "" "java = 21" "jre = 21" "java-21"
  stand_in opensuse-java-17-openjdk-headless "" "java-headless = 17" "jre-headless = 17"
  stand_in opensuse-java-11-openjdk "" "java = 11" "jre = 11" "java-11"

  # Whether rpm would install the .rpm on a system holding only RUNTIME
  # beside the system libraries (nothing is installed: a database of its own,
  # --test).
  installable_with() {
    local db=$checks/db-$1
    rm -rf "$db"
    mkdir -p "$db"
    local packages=("$checks"/top/RPMS/noarch/system-libraries-*.rpm)
    [ "$1" = none ] || packages+=("$checks"/top/RPMS/noarch/"$1"-1-1.noarch.rpm)
    rpm --dbpath "$db" --initdb
    rpm --dbpath "$db" --force-debian -i --justdb --nodeps --ignoresize "${packages[@]}" >/dev/null 2>&1 ||
      fail "cannot record the stand-ins in $db"
    rpm --dbpath "$db" --force-debian -i --test --ignoresize "$rpm_file" >"$db.log" 2>&1
  }
  results=""
  for runtime in fedora-java-17-openjdk fedora-java-21-openjdk opensuse-java-17-openjdk opensuse-java-21-openjdk; do
    installable_with "$runtime" || { cat "$checks/db-$runtime.log" >&2; results+="not installable with $runtime; "; }
  done
  for runtime in none fedora-java-17-openjdk-headless fedora-java-1.8.0-openjdk \
    opensuse-java-17-openjdk-headless opensuse-java-11-openjdk; do
    ! installable_with "$runtime" || results+="installable with $runtime; "
    [ "$runtime" = none ] || grep -q 'is needed by' "$checks/db-$runtime.log" ||
      { cat "$checks/db-$runtime.log" >&2; results+="not refused for its Java with $runtime; "; }
  done
  [ -z "$results" ] || fail "the requirement $requirement is wrong: $results"
}

# hardening-check on the launcher of every package.
check_hardening() {
  # The launcher of every package the build made, as it ships (stripped).
  checks=$work/hardening
  rm -rf "$checks"
  mkdir -p "$checks/deb" "$checks/rpm" "$checks/tarball"
  dpkg-deb -x "$(one_file "$build" "velmora_*.deb")" "$checks/deb"
  hardening_check "$checks/deb/opt/velmora/starter" ".deb"
  if compgen -G "$build/velmora-*.x86_64.rpm" >/dev/null; then
    (cd "$checks/rpm" && rpm2cpio "$(one_file "$build" "velmora-*.x86_64.rpm")" | cpio -idm --quiet)
    hardening_check "$checks/rpm/opt/velmora/starter" ".rpm"
  fi
  tar -xzf "$(one_file "$build" "velmora-*.tar.gz")" -C "$checks/tarball"
  hardening_check "$(one_file "$checks/tarball" "velmora-*/starter")" ".tar.gz"
}

# lintian on the .deb.
check_lintian() {
  lintian_check "$(one_file "$build" "velmora_*.deb")"
}

case "$mode" in
build) build_fixture ;;
deb-cycle) deb_cycle ;;
rpm) check_rpm ;;
rpm-java) check_rpm_java ;;
hardening) check_hardening ;;
lintian) check_lintian ;;
clean) rm -rf "$work" ;;
*) fail "unknown mode $mode" ;;
esac
