#!/usr/bin/env bash
# Builds the launcher and shows its help (the demo application lands later).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release
cmake --build --preset release
./build/release/src/starter --help
