#!/usr/bin/env bash
# CI: the Windows x86-64 build (MinGW-w64, the windows preset) with its tests
# under Wine, then its ZIP package, whose Veerix.exe must rotate the bundled
# chart to the committed bytes; then the bytes table against the native
# release build, which must give the same standard output and output files
# case for case.
#
# Wine's prefix lives in build/windows/wineprefix. One Wine server runs for
# the whole step (started here, stopped at the end): without it each test's
# start pays for a server of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

export WINEPREFIX=$PWD/build/windows/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"
work=$(mktemp -d)
stop_server() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 1' INT TERM HUP
wineserver -p
# A fresh prefix is made on the first start, with messages on standard error:
# here, before any test reads standard error.
.ci/wine.sh cmd /c exit 0 >/dev/null 2>&1 || fail "Wine cannot start a program in $WINEPREFIX"

echo "-- windows preset: configure, build, tests under Wine"
# CTest starts each test program through cmake/toolchains/wine-emulator.sh,
# which starts it once more when Wine failed the start, and notes it here.
retries=build/windows/wine-retries.log
rm -f "$retries"
status=0
cmake --workflow --preset windows || status=$?
if [ -s "$retries" ]; then
  echo "-- Wine failed $(grep -c 'started once more' "$retries") starts of a test program, each started once more:"
  cat "$retries"
fi
[ "$status" -eq 0 ] || fail "the windows build or its tests failed"

echo "-- cpack -G ZIP"
cpack -G ZIP --config build/windows/CPackConfig.cmake -B "$work/package" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
zips=("$work"/package/Veerix-*-windows-x86_64.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "expected one Veerix-*-windows-x86_64.zip"
zip=${zips[0]}
echo "-- $(basename "$zip"): contents"
(cd "$work" && cmake -E tar xf "$zip")
top="$work/$(basename "$zip" .zip)"
ls -l "$top"
for file in Veerix.exe README.md LICENSE; do
  [ -f "$top/$file" ] || fail "the ZIP has no $file"
done
# Nothing but the system's own DLLs: the C++ runtime, libgcc and winpthreads
# are inside the exe.
dlls=$(x86_64-w64-mingw32-objdump -p "$top/Veerix.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
echo "Veerix.exe imports: $dlls"
for dll in $dlls; do
  case "$dll" in
    kernel32.dll | advapi32.dll | bcrypt.dll | msvcrt.dll | user32.dll | shell32.dll) ;;
    *) fail "Veerix.exe needs $dll, which a Windows machine does not bring" ;;
  esac
done

echo "-- the packaged Veerix.exe rotates examples/chart.bmp"
status=0
.ci/wine.sh "$top/Veerix.exe" 30 examples/chart.bmp "$work/chart.bmp" -m2 '-b(255,255,255)' '-d(255,255,255)' \
  >"$work/run.log" 2>"$work/run.err" || status=$?
[ "$status" -eq 0 ] || { cat "$work/run.log" "$work/run.err"; fail "Veerix.exe exited with $status"; }
[ ! -s "$work/run.err" ] || { cat "$work/run.err"; fail "Veerix.exe wrote to standard error"; }
cmp -s "$work/chart.bmp" examples/chart-30-m2.bmp || fail "Veerix.exe's picture differs from examples/chart-30-m2.bmp"
# The banner is a fixed text of the command, not the library's version.
printf 'Veerix v1.00 - turns 24-bit BMP pictures by any angle \n\rRotating %s\n\r' \
  "$(printf '*%.0s' $(seq 46))" | cmp -s - "$work/run.log" || { od -c "$work/run.log" | head; fail "Veerix.exe's console bytes differ from Linux's"; }
echo "-- the bytes table: Veerix.exe under Wine against the native release build"
# The native side; .ci/run has built it already.
if [ ! -x build/release/Veerix ] || [ ! -x build/release/bench/make_photo ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target Veerix make_photo
fi
# Wine, loaded by many starts at once, now and then fails one before the
# program runs (exit status 1, no output at all; the tests' runner sees it as
# ERROR_INTERNAL_ERROR and tries again). A real difference in the bytes
# comes back on every run, so a failed table is run once more, and only a
# second failure fails the step.
table() {
  bash tests/cross_bytes/compare_builds.sh build/release/bench/make_photo build/release/Veerix \
    bash .ci/wine.sh build/windows/Veerix.exe
}
table || { echo "-- the bytes table once more, in case Wine failed a start"; table; } ||
  fail "Veerix.exe gave other bytes than the native build"

echo "windows build, tests, package and bytes table passed"
