#!/usr/bin/env bash
# Builds the launcher and the demo application (release preset), puts them
# side by side in a temporary installation directory with the machine's JDK
# linked as `jre`, launches the demo there and shows what the launch wrote to
# app.log and app_err.log. Extra arguments go to the launcher (for example
# --no-shortcut or --hide-window).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target starter velmora_demo_jar

build=build/release
install_dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo.XXXXXX")
trap 'rm -rf "$install_dir"' EXIT
cp "$build/src/starter" "$install_dir/starter"
cp "$build/demo/velmora.jar" "$install_dir/velmora.jar"
# The JDK that built the demo: javac lives in <home>/bin.
java_home=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
ln -s "$java_home" "$install_dir/jre"
data="$install_dir/data"
mkdir "$data"

echo "== $install_dir/starter --base-directory $data $*"
status=0
"$install_dir/starter" --base-directory "$data" "$@" || status=$?
echo "== exit status $status"
for log in app.log app_err.log; do
  echo "== $log"
  if [ -f "$data/$log" ]; then
    cat "$data/$log"
    # The launcher's report line ends without a newline.
    [ -z "$(tail -c 1 "$data/$log")" ] || echo
  fi
done
exit "$status"
