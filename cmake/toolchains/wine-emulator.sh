#!/usr/bin/env bash
# wine-emulator.sh LOG WINE PROGRAM [ARGUMENT...]
#
# The windows preset's CMAKE_CROSSCOMPILING_EMULATOR: runs PROGRAM under WINE
# for CTest (each test, and the tests' discovery) and for the other commands
# the build runs through the emulator.
#
# Wine, loaded by many starts at once, now and then fails one before the
# program runs: exit status 1 and no output at all. A program of this project
# that ran cannot end so: a test program prints GoogleTest's lines, and
# Veerix.exe prints a report on every exit with 1. Such a start is made once
# more, and said so on standard error and in LOG, which .ci/steps/windows.sh
# prints. Every other ending, a failed test's too, is passed on as it came.
set -u
if [ $# -lt 3 ]; then
  echo "usage: wine-emulator.sh LOG WINE PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
log=$1
wine=$2
shift 2

work=$(mktemp -d "${TMPDIR:-/tmp}/veerix-wine.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# The output is held back until the program has ended, so that a start that
# failed leaves nothing behind and the one made after it prints alone.
for attempt in 1 2; do
  "$wine" "$@" >"$work/out" 2>"$work/err"
  status=$?
  if [ "$status" -ne 1 ] || [ -s "$work/out" ] || [ -s "$work/err" ] || [ "$attempt" = 2 ]; then
    break
  fi
  note="wine-emulator.sh: Wine failed to start $* (exit status 1, no output); started once more"
  echo "$note" >&2
  echo "$note" >>"$log"
done
if [ "$attempt" = 2 ] && [ "$status" -eq 1 ] && [ ! -s "$work/out" ] && [ ! -s "$work/err" ]; then
  echo "wine-emulator.sh: the second start failed too" | tee -a "$log" >&2
fi
cat "$work/out"
cat "$work/err" >&2
exit "$status"
