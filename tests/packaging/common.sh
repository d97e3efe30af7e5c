# Shared by the packaging test scripts; sourced, not run.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a build step with its output in a log, shown only when it fails.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    fail "$* (log: $log)"
  fi
}

# package_build BUILD BUNDLE LOGS [WRAPPER...]: one configure and one build
# of the package target in BUILD, as a packager would make them (release, no
# tests, STARTER_BUNDLE_RUNTIME=BUNDLE), each command run through WRAPPER
# when given; the logs go to LOGS. Needs CMAKE, SOURCE_DIR, GENERATOR,
# MAKE_PROGRAM, C_COMPILER and CXX_COMPILER.
package_build() {
  local build=$1 bundle=$2 logs=$3
  shift 3
  logged "$logs/configure.log" "$@" "$CMAKE" -S "$SOURCE_DIR" -B "$build" -G "$GENERATOR" \
    "-DCMAKE_MAKE_PROGRAM=$MAKE_PROGRAM" "-DCMAKE_C_COMPILER=$C_COMPILER" "-DCMAKE_CXX_COMPILER=$CXX_COMPILER" \
    -DCMAKE_BUILD_TYPE=Release -DSTARTER_BUILD_TESTS=OFF "-DSTARTER_BUNDLE_RUNTIME=$bundle"
  logged "$logs/build.log" "$@" "$CMAKE" --build "$build" --target package
}
