#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source of src/;
# any finding fails the stage. It reads the compile commands of a clang
# configuration, which is not built: clang 14 cannot compile libstdc++ 12's
# <expected>, so the fuzz build's stand-in for it is put in front.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset tidy >/dev/null
git ls-files -z 'src/*.cpp' |
  xargs -0 -P "$(nproc)" -n 4 clang-tidy -p build/tidy --quiet \
    "--extra-arg-before=-isystem$PWD/tests/fuzz/compat"
echo "== clang-tidy found nothing in src/"
