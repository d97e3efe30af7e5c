#!/bin/sh
# Dumps the class-data archive of an installed application image for where
# it is installed: the runtime's own classes and the application's, from the
# class list of a training run, into the runtime's default archive
# (jre/lib/server/classes.jsa), which the runtime maps without any option.
#
# Usage: dump_archive.sh IMAGE
#   IMAGE  the image's directory, as the launcher will name it: the archive
#          holds IMAGE/velmora.jar's path, size and modification time, and the
#          runtime uses none of it (not even its own classes) when they no
#          longer match. Made again by every install of the package.
#
# On a runtime from release 24 on, the classes are also linked ahead of time
# (-XX:+AOTClassLinking, JEP 483).
#
# Never fatal for the install: on any failure the runtime's archive of its
# own classes stays as it was, a message says why, and the status is 1.
set -u
unset JAVA_TOOL_OPTIONS _JAVA_OPTIONS JDK_JAVA_OPTIONS

image=$1
jre=$image/jre
list=$jre/lib/velmora/classlist
archive=$jre/lib/server/classes.jsa
fresh=$archive.dumping

say() {
  echo "velmora: $*; the runtime keeps the class-data archive of its own classes" >&2
}

if [ ! -s "$list" ]; then
  say "no class list at $list"
  exit 1
fi
release=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$jre/release" 2>/dev/null)
case "$release" in
'' | *[!0-9]*)
  say "no release in $jre/release"
  exit 1
  ;;
esac
linking=
[ "$release" -lt 24 ] || linking=-XX:+AOTClassLinking

# The classes of the runtime's own archive (the JDK's list, which jlink
# dumped it from) stay in, so that a path the training run did not take is
# no slower than with that archive.
rm -f "$fresh" "$fresh.list"
{
  [ ! -f "$jre/lib/classlist" ] || cat "$jre/lib/classlist"
  cat "$list"
} | awk '!seen[$0]++' >"$fresh.list"
# The same options the launcher gives, so the archive's settings match the
# application's runs, and none from the environment of whoever installs.
if ! "$jre/bin/java" -Xshare:dump -XX:SharedClassListFile="$fresh.list" -XX:SharedArchiveFile="$fresh" $linking \
  -Xmx512m -XX:+UseSerialGC -Djava.class.path="$image/velmora.jar" >"$fresh.log" 2>&1; then
  say "dumping the archive failed: $(tail -n 3 "$fresh.log")"
  rm -f "$fresh" "$fresh.log" "$fresh.list"
  exit 1
fi
# Mapped with sharing required, as the application will be: an archive the
# runtime refuses is never put in place.
if ! "$jre/bin/java" -Xshare:on -XX:SharedArchiveFile="$fresh" -Xmx512m -XX:+UseSerialGC \
  -Djava.class.path="$image/velmora.jar" -version >"$fresh.log" 2>&1; then
  say "the new archive does not map: $(tail -n 3 "$fresh.log")"
  rm -f "$fresh" "$fresh.log" "$fresh.list"
  exit 1
fi
rm -f "$fresh.log" "$fresh.list"
chmod 644 "$fresh"
mv -f "$fresh" "$archive"
