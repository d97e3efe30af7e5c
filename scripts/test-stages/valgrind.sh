#!/usr/bin/env bash
# Runs whole launches under valgrind's memcheck against the runtime's test
# double, with a build that has no sanitizer (memcheck and the sanitizers
# cannot share a process): a success that prints through the output pump,
# an application that throws, a machine that cannot be created and a
# package that is not a ZIP archive. Any invalid access, use of an
# uninitialised value or definitely lost block fails the stage, as does a
# launch that ends other than it should.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/valgrind
cmake --preset valgrind >/dev/null
cmake --build --preset valgrind --target starter fake_jvm_destroy probe_jar
# With --build-only, the tree only: the test command builds it beside its own
# build, where nothing is timed.
[ "${1:-}" != --build-only ] || exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/fake-jdk/lib/server" "$work/data" "$work/home"
cp "$build/src/starter" "$work/app/starter"
cp "$build/tests/launch/probe.jar" "$work/app/velmora.jar"
ln -s "$(realpath "$build/tests/support/libfake_jvm_destroy.so")" "$work/fake-jdk/lib/server/libjvm.so"
ln -s "$work/fake-jdk" "$work/app/jre"

# The launcher's own failures end with status 1, so memcheck's findings get
# a status of their own.
memcheck_status=99
failures=0

# launch NAME EXPECTED_STATUS [NAME=VALUE...]: one launch under memcheck.
launch() {
  local name=$1 expected=$2
  shift 2
  local log="$work/$name.memcheck"
  local status=0
  env -i HOME="$work/home" "$@" \
    valgrind --quiet --error-exitcode=$memcheck_status --leak-check=full --errors-for-leak-kinds=definite \
    --show-leak-kinds=definite --track-origins=yes --log-file="$log" \
    "$work/app/starter" --base-directory "$work/data" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  if [ "$status" -eq "$memcheck_status" ] || [ -s "$log" ]; then
    echo "memcheck found errors in the launch '$name':" >&2
    cat "$log" >&2
    failures=$((failures + 1))
  elif [ "$status" -ne "$expected" ]; then
    echo "the launch '$name' ended with status $status instead of $expected:" >&2
    cat "$work/$name.err" >&2
    failures=$((failures + 1))
  else
    echo "== $name: status $status, no memcheck error"
  fi
}

# expect_file PATH TEXT: the launch left exactly TEXT in PATH.
expect_file() {
  if [ "$(cat "$1")" != "$2" ]; then
    echo "unexpected content in $1:" >&2
    cat "$1" >&2
    failures=$((failures + 1))
  fi
}

launch success 0 FAKE_JVM_PRINT=2000
expect_file "$work/data/app.log" "$(for i in $(seq 1 2000); do printf 'line %06d\n' "$i"; done)"

launch application-failure 1 FAKE_JVM_PRINT=3 FAKE_JVM_THROW=1
expect_file "$work/data/app_err.log" "fake.PendingException: described by the test double
[Starter] err=Unexpected exception | Launch failed"

launch creation-failure 1 FAKE_JVM_CREATE_RESULT=-1
expect_file "$work/data/app_err.log" "[Starter] err=Load JavaRuntime: Create jvm failed | Launch failed"

printf 'not a ZIP archive\n' >"$work/app/velmora.jar"
launch package-failure 1
expect_file "$work/package-failure.err" \
  "[Starter] err=Resolve app metadata: invalid Zip archive: Invalid zip header | Launch failed"

if [ "$failures" -ne 0 ]; then
  echo "valgrind stage: $failures problem(s)" >&2
  exit 1
fi
