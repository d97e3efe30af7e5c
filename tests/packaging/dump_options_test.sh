#!/usr/bin/env bash
# The packages' class-data archive is dumped by the configured
# dump_archive.sh, and a runtime maps it only for a machine made with the
# same options: so the options the launcher hands the runtime and the ones
# the script hands java must be the same. Both run here, side by side in one
# image: the launcher against the runtime's test double, which records the
# options it gets, and the script against a java that records its arguments.
# Usage: dump_options_test.sh STARTER FAKE_JVM DUMP_SCRIPT JAR
set -euo pipefail
starter=$1 fake_jvm=$2 dump_script=$3 jar=$4

# shellcheck source=tests/support/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/common.sh"
work=$(mktemp -d /tmp/starter-dump-options-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The image as the launcher names it: its own directory, links resolved.
mkdir -p "$work/image/jre/lib/server" "$work/image/jre/lib/velmora" "$work/image/jre/bin" "$work/data"
image=$(cd "$work/image" && pwd -P)
install_image "$image" "$starter" "$jar"
ln -s "$fake_jvm" "$image/jre/lib/server/libjvm.so"
# What the script checks for before it runs java.
echo java.lang.Object >"$image/jre/lib/velmora/classlist"
echo configuration >"$image/jre/lib/velmora/aot-configuration"
echo archive >"$image/jre/lib/server/classes.jsa"
cat >"$image/jre/bin/java" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" >>"$work/java.arguments"
SCRIPT
chmod +x "$image/jre/bin/java"

FAKE_JVM_RECORD=$work/launch.record "$image/starter" --base-directory "$work/data" ||
  fail "the launch against the runtime double failed: $(cat "$work/data/app_err.log" 2>/dev/null)"
sed -n 's/^option "\(.*\)" extraInfo=null$/\1/p' "$work/launch.record" >"$work/launcher.options"
[ -s "$work/launcher.options" ] || fail "the runtime double recorded no option: $(cat "$work/launch.record")"

# For each kind of archive, the script then fails, as the double's java
# dumps nothing; its first run of java is the one with the options.
for kind in layer static cache; do
  echo "$kind" >"$image/jre/lib/velmora/archive"
  rm -f "$work/java.arguments"
  sh "$dump_script" "$image" 2>"$work/dump.err" && fail "$kind: the dump succeeded without a runtime"
  [ -s "$work/java.arguments" ] || fail "$kind: the dump script ran no java: $(cat "$work/dump.err")"

  # Each of the launcher's options among java's arguments, and each of
  # java's machine options (those that are not the archive's settings) among
  # the launcher's.
  while IFS= read -r option; do
    grep -qxF -- "$option" "$work/java.arguments" ||
      fail "$kind: the launcher gives the runtime '$option', the dump script does not: $(tr '\n' ' ' <"$work/java.arguments")"
  done <"$work/launcher.options"
  while IFS= read -r argument; do
    case "$argument" in
    -XX:SharedArchiveFile=* | -XX:ArchiveClassesAtExit=* | -XX:SharedClassListFile=* | -XX:+AOTClassLinking | \
      -Xshare:dump | -XX:AOTMode=* | -XX:AOTConfiguration=* | -XX:AOTCache=* | -Xlog:*) ;;
    -D* | -X*)
      grep -qxF -- "$argument" "$work/launcher.options" ||
        fail "$kind: the dump script gives java '$argument', the launcher does not: $(tr '\n' ' ' <"$work/launcher.options")"
      ;;
    esac
  done <"$work/java.arguments"
done
echo "the launcher and the dump script give the runtime the same options:" $(cat "$work/launcher.options")
