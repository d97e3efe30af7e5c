#!/usr/bin/env bash
# Every C and C++ file of the project is laid out as .clang-format says.
# To lay a file out: clang-format -i FILE.
set -euo pipefail
cd "$(dirname "$0")/../.."

git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --style=file --dry-run --Werror
echo "== every C and C++ file is formatted"
