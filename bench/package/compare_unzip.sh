#!/usr/bin/env bash
# Whole-process time of `starter` reading the manifest of a jar of 100,000
# entries, beside `unzip -p` of the same entry, in one hyperfine run. The
# jar's manifest lacks Corvane-Premium, so the launch ends right after this
# step with status 1; hyperfine is told to accept that status.
# Usage: bench/package/compare_unzip.sh [hyperfine options...]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${STARTER_BENCH_BUILD:-build/bench-package}
source bench/build.sh
bench_build "$build" OFF starter write_large_jar

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/src/starter" "$work/starter"
"$build/bench/package/write_large_jar" --without-attribute "$work/velmora.jar"

# Make sure both commands do what is timed before timing them.
expected="[Starter] err=Resolve app metadata: property 'Corvane-Premium' not found | Launch failed"
status=0
report=$("$work/starter" 2>&1 >/dev/null) || status=$?
if [ "$status" -ne 1 ] || [ "$report" != "$expected" ]; then
  echo "starter did not fail after reading the manifest: status $status, '$report'" >&2
  exit 1
fi
unzip -p "$work/velmora.jar" META-INF/MANIFEST.MF | grep -q '^Created-By'

echo "jar: $(stat -c %s "$work/velmora.jar") bytes, 100,000 entries, manifest last"
hyperfine -N --warmup 20 --min-runs 300 -i "$@" \
  --command-name starter "$work/starter" \
  --command-name "unzip -p" "unzip -p $work/velmora.jar META-INF/MANIFEST.MF"
