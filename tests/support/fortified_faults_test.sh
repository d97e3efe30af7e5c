#!/usr/bin/env bash
# The fault-injection library strikes the checking entry points of a
# fortified build as it strikes the plain calls: fortified_calls, built with
# _FORTIFY_SOURCE=2, must import them (else this proves nothing) and see
# each call fail as its rule says.
#
#   fortified_faults_test.sh FAULTS_LIBRARY FORTIFIED_CALLS WORK [EMULATOR]
#
# A cross build's program runs under EMULATOR, which then takes the
# preload and the rules for the program (not for itself).
set -euo pipefail
faults=$1 program=$2 work=$3 emulator=${4:-}

imports=$(nm -D --undefined-only "$program")
for entry in __open_2 __openat_2 __read_chk __pread_chk __readlink_chk; do
  grep -qw "$entry" <<<"$imports" || { echo "FAIL: $program does not call $entry" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"
echo blocked >"$work/blocked"
echo data >"$work/data"
ln -s data "$work/link"
rules="open:EACCES:path=$work/blocked;read:EIO:path=$work/data;pread:EIO:path=$work/data;readlink:EIO:path=$work/link"
if [ -n "$emulator" ]; then
  "$emulator" -E "LD_PRELOAD=$faults" -E "STARTER_FAULTS=$rules" "$program" "$work/blocked" "$work/data" "$work/link"
else
  LD_PRELOAD=$faults STARTER_FAULTS=$rules "$program" "$work/blocked" "$work/data" "$work/link"
fi
