#!/usr/bin/env bash
# CI: the Windows x86-64 build (MinGW-w64, the windows preset) with its tests
# under Wine, then its ZIP package, whose Veerix.exe must rotate the bundled
# chart to the committed bytes; then the bytes table against the native
# release build, which must give the same standard output and output files
# case for case. Last, the library in the ZIP as another program sees it:
# examples/embed's C program, built with MinGW against the unpacked ZIP
# (pkg-config's veerix.pc and the DLL), and the whole examples/embed project
# through the ZIP's CMake package, run under Wine, must write the native
# release command's bytes for the same calls.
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
library_version=$(sed -n 's/^Version: *//p' "$top/lib/pkgconfig/veerix.pc")
major=${library_version%%.*}
[ -n "$major" ] || fail "the ZIP's lib/pkgconfig/veerix.pc names no version"
dll="libveerix-$major.dll"
for file in Veerix.exe README.md LICENSE "$dll" lib/libveerix.dll.a lib/libveerix.a \
  include/veerix/veerix.h include/veerix/veerix.hpp include/veerix/types.hpp \
  lib/cmake/Veerix/VeerixConfig.cmake lib/cmake/Veerix/VeerixConfigVersion.cmake lib/cmake/Veerix/VeerixTargets.cmake \
  lib/pkgconfig/veerix.pc lib/pkgconfig/veerix-static.pc; do
  [ -f "$top/$file" ] || fail "the ZIP has no $file"
done
(cd "$top" && find . -type f | sort)
# check_imports FILE [DLL...]: FILE needs nothing but the system's own DLLs
# and those named: the C++ runtime, libgcc and winpthreads are inside the
# exe and the library's DLL.
check_imports() {
  local file=$1 dll
  shift
  local dlls
  dlls=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
  echo "$(basename "$file") imports: $dlls"
  for dll in $dlls; do
    case " kernel32.dll advapi32.dll bcrypt.dll msvcrt.dll user32.dll shell32.dll ${*,,} " in
      *" $dll "*) ;;
      *) fail "$(basename "$file") needs $dll, which a Windows machine does not bring" ;;
    esac
  done
}
check_imports "$top/Veerix.exe"
check_imports "$top/$dll"
# The DLL exports the C functions of the list and nothing else.
bash tests/exported_symbols.sh pe x86_64-w64-mingw32-objdump "$top/$dll" packaging/libveerix.symbols \
  || fail "$dll exports other functions than packaging/libveerix.symbols"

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

echo "-- examples/embed built against the unpacked ZIP, run under Wine, against the native command"
# The C program with MinGW's C compiler and nothing but the ZIP's veerix.pc,
# so against the DLL; the DLL goes beside the program, as on Windows.
mkdir -p "$work/embed-pc"
# shellcheck disable=SC2046
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Wpedantic -Werror examples/embed/embed_rotate_c.c \
  -o "$work/embed-pc/embed_rotate_c.exe" $(PKG_CONFIG_PATH="$top/lib/pkgconfig" pkg-config --cflags --libs veerix) \
  || fail "the C program does not build against the ZIP with its veerix.pc"
cp "$top/$dll" "$work/embed-pc/"
check_imports "$work/embed-pc/embed_rotate_c.exe" "$dll"
# The whole project through the ZIP's CMake package: the C++ program and the
# C one with the static library, the C one with the DLL. Their C++ runtime
# is linked in (-static), as for Veerix.exe.
cmake -S examples/embed -B "$work/embed" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DVeerix_DIR="$top/lib/cmake/Veerix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS=-static \
  -DCMAKE_C_FLAGS="-std=c99 -Wall -Wextra -Wpedantic -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" \
  >"$work/embed.log" 2>&1 || { cat "$work/embed.log"; fail "examples/embed does not configure against the ZIP"; }
cmake --build "$work/embed" >"$work/embed-build.log" 2>&1 \
  || { cat "$work/embed-build.log"; fail "examples/embed does not build against the ZIP"; }
cp "$top/$dll" "$work/embed/"
check_imports "$work/embed/embed_rotate_c.exe" "$dll"
check_imports "$work/embed/embed_rotate.exe"
check_imports "$work/embed/embed_rotate_c_static.exe"
# Through the emulator that the tests use, which starts a program once more
# when Wine failed to start it (exit status 1 and no output: a program that
# ran and failed says why on standard error).
embed_retries=build/windows/embed-wine-retries.log
rm -f "$embed_retries"
run_windows() {
  bash cmake/toolchains/wine-emulator.sh "$embed_retries" .ci/wine.sh "$@"
}
native=build/release/Veerix
"$native" 90 examples/chart.bmp "$work/tall.bmp" >/dev/null
for input in examples/chart.bmp "$work/tall.bmp"; do
  for angle in 30 -1234.75; do
    "$native" "$angle" "$input" "$work/native.bmp" >/dev/null || fail "the native Veerix $angle $input failed"
    for program in "$work/embed-pc/embed_rotate_c.exe" "$work/embed/embed_rotate_c.exe" \
      "$work/embed/embed_rotate_c_static.exe" "$work/embed/embed_rotate.exe"; do
      rm -f "$work/program.bmp"
      run_windows "$program" "$angle" "$input" "$work/program.bmp" >"$work/program.log" 2>&1 \
        || { cat "$work/program.log"; fail "$(basename "$program") $angle $input failed under Wine"; }
      cmp -s "$work/native.bmp" "$work/program.bmp" \
        || fail "$(basename "$program") $angle $(basename "$input") under Wine differs from the native command's output"
    done
  done
done
# A cause reaches the program through the DLL.
status=0
run_windows "$work/embed-pc/embed_rotate_c.exe" 30 "$work/none.bmp" "$work/out.bmp" >"$work/missing.log" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q '^embed_rotate_c: the input file cannot be opened' "$work/missing.log" \
  || { cat "$work/missing.log"; fail "embed_rotate_c.exe does not report a missing input in the library's words (exit status $status)"; }
if [ -s "$embed_retries" ]; then
  echo "-- Wine failed $(grep -c 'started once more' "$embed_retries") starts of a program, each started once more:"
  cat "$embed_retries"
fi

echo "windows build, tests, package, bytes table and library passed"
