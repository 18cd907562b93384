#!/usr/bin/env bash
# CI: the library as another program sees it. Installs the release build into
# a scratch prefix, builds examples/embed against it with find_package(Veerix),
# checks that embed_rotate (C++) and embed_rotate_c (C) write exactly the
# command's bytes, and compiles the C program once more with nothing but
# `pkg-config --cflags --libs veerix`. Everything stays in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

echo "-- build and install the release build into $work/prefix"
cmake --preset release >/dev/null
cmake --build --preset release --target Veerix veerix >/dev/null
cmake --install build/release --prefix "$work/prefix" >/dev/null
for file in include/veerix/veerix.hpp include/veerix/veerix.h include/veerix/types.hpp; do
  [ -f "$work/prefix/$file" ] || fail "no $file in the prefix"
done
library=$(find "$work/prefix" -name libveerix.a)
[ -n "$library" ] || fail "no libveerix.a in the prefix"
if find "$work/prefix" -name 'libveerix.so*' | grep -q .; then
  fail "a shared libveerix was installed; the library is static only"
fi
# The command's objects and the reference stay out of the library.
if nm -C "$library" | grep -E ' T veerix::(runVeerix|reference::)'; then
  fail "libveerix.a holds the command or the reference"
fi
pc_dir=$(dirname "$(find "$work/prefix" -name veerix.pc)")
[ -d "$pc_dir" ] || fail "no veerix.pc in the prefix"

echo "-- configure and build examples/embed with find_package(Veerix 1)"
cmake -S examples/embed -B "$work/embed" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="-std=c99 -Wall -Wextra -Wpedantic -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" \
  >"$work/embed.log" 2>&1 || { cat "$work/embed.log"; fail "examples/embed does not configure"; }
cmake --build "$work/embed" >"$work/embed-build.log" 2>&1 || { cat "$work/embed-build.log"; fail "examples/embed does not build"; }

echo "-- cc embed_rotate_c.c \$(pkg-config --cflags --libs veerix)"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/embed/embed_rotate_c.c -o "$work/embed_rotate_pc" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs veerix) || fail "the C program does not build with pkg-config alone"

# Pictures of several shapes: the bundled chart and two made by the chart's
# own rotation, one wide, one tall, turned by angles of every kind.
"$work/prefix/bin/Veerix" 90 examples/chart.bmp "$work/tall.bmp" >/dev/null
"$work/prefix/bin/Veerix" 17 examples/chart-30-m0.bmp "$work/wide.bmp" -m0 >/dev/null
for input in examples/chart.bmp "$work/tall.bmp" "$work/wide.bmp"; do
  for angle in 30 -45 90 180 0.5 -1234.75; do
    "$work/prefix/bin/Veerix" "$angle" "$input" "$work/command.bmp" >/dev/null \
      || fail "Veerix $angle $input failed"
    for program in "$work/embed/embed_rotate" "$work/embed/embed_rotate_c" "$work/embed_rotate_pc"; do
      rm -f "$work/program.bmp"
      "$program" "$angle" "$input" "$work/program.bmp" 2>"$work/program.log" \
        || { cat "$work/program.log"; fail "$(basename "$program") $angle $input failed"; }
      cmp -s "$work/command.bmp" "$work/program.bmp" \
        || fail "$(basename "$program") $angle $(basename "$input") differs from the command's output"
    done
  done
done
# A cause reaches the program's own report.
if "$work/embed/embed_rotate_c" 30 "$work/none.bmp" "$work/out.bmp" 2>"$work/missing.log"; then
  fail "embed_rotate_c succeeded on a missing input"
fi
grep -qx 'embed_rotate_c: the input file cannot be opened' "$work/missing.log" \
  || { cat "$work/missing.log"; fail "embed_rotate_c does not report a missing input in the library's words"; }
echo "embed checks passed"
