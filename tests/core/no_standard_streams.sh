#!/usr/bin/env bash
# The launcher never builds the standard stream objects: setting them up
# (std::ios_base::Init) costs every launch the C++ locale and eight streams
# before main, and no file of the launcher includes <iostream>. Code that used
# std::cout or its kin would find them unbuilt, so no reference may exist.
# Usage: no_standard_streams.sh STARTER
set -euo pipefail
symbols=$(nm "$1" 2>&1) || { echo "nm failed: $symbols" >&2; exit 1; }
if [ -z "$symbols" ] || grep -q "no symbols" <<<"$symbols"; then
  echo "$1 has no symbol table to check" >&2
  exit 1
fi
found=$(grep -E ' (_ZNSt8ios_base4InitC[12]Ev|_ZSt4cout|_ZSt4cerr|_ZSt4clog|_ZSt3cin|_ZSt5wcout|_ZSt5wcerr|_ZSt5wclog|_ZSt4wcin)$' <<<"$symbols" || true)
if [ -n "$found" ]; then
  echo "the launcher refers to the standard streams:" >&2
  echo "$found" >&2
  exit 1
fi
echo "no standard stream in $1"
