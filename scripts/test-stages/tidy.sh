#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source of src/;
# any finding fails the stage. It reads the compile commands of a clang
# configuration, which is not built. clang 14 cannot compile libstdc++ 12's
# <expected> (Debian 12), so there the fuzz build's stand-in for it is put
# in front; a clang that can (Debian 13's 19) reads the real one.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset tidy >/dev/null
# A .clang-tidy that this release cannot read is only reported, and the
# checks then fall back to its defaults: the stage would pass without ours.
if clang-tidy --dump-config 2>&1 >/dev/null | grep .; then
  echo "clang-tidy cannot read .clang-tidy" >&2
  exit 1
fi
extra=()
if ! echo '#include <expected>
int main() { std::expected<int, int> value = 1; return *value; }' |
  clang++ -std=c++23 -fsyntax-only -x c++ - 2>/dev/null; then
  extra=("--extra-arg-before=-isystem$PWD/tests/fuzz/compat")
fi
echo "== $(clang-tidy --version | grep -i 'version' | sed 's/^ *//'), ${extra[*]:-the real <expected>}"
git ls-files -z 'src/*.cpp' |
  xargs -0 -P "$(nproc)" -n 4 clang-tidy -p build/tidy --quiet "${extra[@]}"
echo "== clang-tidy found nothing in src/"
