#!/usr/bin/env bash
# The layout of the tree: every C and C++ file of the project is laid out as
# .clang-format says (to lay a file out: clang-format -i FILE), and every
# relative link in its Markdown files resolves (scripts/check-links.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."

git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --style=file --dry-run --Werror
echo "== every C and C++ file is formatted"

bash scripts/check-links.sh
