#!/bin/sh
# What a hostile manifest costs: the package step over a jar whose 64 MiB
# manifest holds about 8.5 million distinct attribute names, and over one of
# the same size with a single long line, each in a process of its own; the
# package reader of a base commit (built from `git archive` in a temporary
# directory) against the working tree's, in alternating rounds. Prints
# every run, then the medians.
#   bench/package/manifest_cost.sh [ROUNDS [BASE_COMMIT]]
set -eu
rounds=${1:-5}
base=${2:-ba659d0}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/manifest-cost-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Each tree's package and utils sources, compiled the same way.
build() { # NAME SOURCE_ROOT
  mkdir -p "$work/$1/config"
  sed -e 's/@PROJECT_VERSION@/1.0.0/' -e 's/@STARTER_PACKAGE_FILE@/velmora.jar/' \
      -e 's|@STARTER_MANIFEST_ENTRY@|META-INF/MANIFEST.MF|' -e 's/@STARTER_EDITION_ATTRIBUTE@/Corvane-Premium/' \
      -e 's|@STARTER_ENTRY_CLASS@|x|' -e 's|@STARTER_PARAMETERS_CLASS@|x|' \
      "$2/src/config.h.in" > "$work/$1/config/config.h"
  # Older trees include from src, newer ones from each library's include.
  includes=
  for dir in "$2/src" "$2"/src/*/include; do
    [ -d "$dir" ] && includes="$includes -I$dir"
  done
  g++ -std=gnu++23 -O2 -DNDEBUG $includes -I"$work/$1/config" -o "$work/$1/manifest_cost" \
      "$root/bench/package/manifest_cost.cpp" "$2"/src/package/*.cpp "$2"/src/utils/*.cpp -lz -lbz2 -lzstd
}
mkdir -p "$work/base-tree"
git -C "$root" archive "$base" src | tar -x -C "$work/base-tree"
build base "$work/base-tree"
build new "$root"

# Stored entries, so that the time is the manifest's, not a decoder's.
python3 - "$work" <<'PY'
import sys, zipfile
size = 64 * 1024 * 1024 - 4096
head = b"Manifest-Version: 1.0\nCorvane-Premium: true\n"
def write(name, body):
    with zipfile.ZipFile(f"{sys.argv[1]}/{name}.jar", "w", zipfile.ZIP_STORED) as jar:
        jar.writestr("META-INF/MANIFEST.MF", body)
lines, count, length = [head], 0, len(head)
while length < size:
    line = b"%x:\n" % count
    lines.append(line); length += len(line); count += 1
write("many", b"".join(lines))
print(f"many names: {count} distinct attribute names, {length} bytes", file=sys.stderr)
write("one", head + b"A: " + b"x" * (size - len(head) - 4) + b"\n")
PY

printf '%-6s %-5s %10s %12s %s\n' reader jar ms peak_KiB result
for round in $(seq "$rounds"); do
  for jar in many one; do
    for reader in base new; do
      set -- $("$work/$reader/manifest_cost" "$work/$jar.jar")
      printf '%-6s %-5s %10s %12s %s\n' "$reader" "$jar" "$1" "$2" "$3" | tee -a "$work/runs"
    done
  done
done
echo "medians over $rounds rounds:"
for jar in many one; do
  for reader in base new; do
    awk -v r="$reader" -v j="$jar" '$1 == r && $2 == j { print $3, $4 }' "$work/runs" |
      jq -L "$root/bench" -r -R -s --arg reader "$reader" --arg jar "$jar" '
        include "stats";
        [split("\n")[] | select(length > 0) | split(" ") | map(tonumber)] as $runs
        | ($runs | map(.[0])) as $times
        | [$reader, $jar, ($times | median), ($times | min), ($times | max), ($runs | map(.[1]) | median)] | @tsv' |
      awk -F '\t' '{ printf "%-6s %-5s %10s ms (%s to %s) %10s KiB\n", $1, $2, $3, $4, $5, $6 }'
  done
done
