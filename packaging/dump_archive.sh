#!/bin/sh
# Dumps the class-data archive of the application's classes for an installed
# image, as a layer on the runtime's archive of its own classes: the runtime
# (made for this place, make_runtime.cmake's INSTALLED_AT) names the layer,
# jre/lib/server/velmora.jsa, which the package ships as a link to the
# runtime's own archive (jre/lib/server/classes.jsa) and this script replaces.
#
# Usage: dump_archive.sh IMAGE
#   IMAGE  the image's directory, as the launcher will name it: the layer
#          holds IMAGE/velmora.jar's path, size and modification time. When
#          they no longer match (the jar replaced by hand), the runtime drops
#          the layer and keeps its own archive. Made again by every install
#          of the package.
#
# The classes are those of the class list of the build's training run that
# the jar holds, loaded by the runtime's velmora.classlist module under
# -XX:ArchiveClassesAtExit. The runtime's own classes stay in its own archive,
# which holds no path of the image and so never goes stale.
#
# Never fatal for the install: on any failure velmora.jsa stays the link to
# the runtime's own archive, a message says why, and the status is 1.
set -u
unset JAVA_TOOL_OPTIONS _JAVA_OPTIONS JDK_JAVA_OPTIONS

image=$1
jre=$image/jre
list=$jre/lib/velmora/classlist
base=$jre/lib/server/classes.jsa
layer=$jre/lib/server/velmora.jsa
fresh=$layer.dumping

say() {
  echo "velmora: $*; the runtime keeps the class-data archive of its own classes" >&2
}

# What a failed dump leaves: the layer is the runtime's own archive again.
give_up() {
  say "$1"
  rm -f "$fresh" "$fresh.log"
  [ -e "$layer" ] || ln -sfn classes.jsa "$layer"
  exit 1
}

# load_classes OPTION...: the listed classes of the jar loaded with the
# same options the launcher gives, so the layer's settings match the
# application's runs, and none from the environment of whoever installs;
# the runtime's output in $fresh.log. An archive option given here names the
# archive over the runtime's own, which names the layer.
load_classes() {
  "$jre/bin/java" "$@" -Xmx512m -XX:+UseSerialGC -Djava.class.path="$image/velmora.jar" \
    --add-modules ALL-DEFAULT -m velmora.classlist/velmora.classlist.LoadClasses "$list" >"$fresh.log" 2>&1
}

[ -s "$list" ] || give_up "no class list at $list"
[ -s "$base" ] || give_up "no class-data archive at $base"

rm -f "$fresh" "$fresh.log"
load_classes -XX:SharedArchiveFile="$base" -XX:ArchiveClassesAtExit="$fresh" ||
  give_up "loading the application's classes failed: $(tail -n 3 "$fresh.log")"
# The runtime reports a failed dump at exit as a warning only.
[ -s "$fresh" ] || give_up "dumping the archive failed: $(tail -n 3 "$fresh.log")"
# Mapped on the runtime's archive, as the application will map it: a layer
# the runtime refuses is never put in place.
if ! load_classes -Xshare:on -XX:SharedArchiveFile="$fresh" -Xlog:class+load=info -Xlog:cds=warning ||
  ! grep -v ' velmora[.]classlist[.]' "$fresh.log" | grep -q 'source: shared objects file (top)'; then
  give_up "the new archive does not map: $(grep -v '\[class,load\]' "$fresh.log" | tail -n 3)"
fi
rm -f "$fresh.log"
chmod 644 "$fresh"
mv -f "$fresh" "$layer"
