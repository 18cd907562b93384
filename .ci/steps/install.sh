#!/usr/bin/env bash
# CI: install into a scratch prefix and build the Debian package, then check
# that what a user gets rotates the bundled chart and has a clean man page.
# Runs from the repository root; nothing is installed outside temporary
# folders.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Rotates the chart with the given Veerix and checks the result: exit status
# 0, a BMP file, and the very bytes of the committed mode 2 example.
check_rotation() {
  local veerix=$1 output=$2
  echo "-- $veerix rotates examples/chart.bmp"
  local status=0
  "$veerix" 30 examples/chart.bmp "$output" -m2 '-b(255,255,255)' '-d(255,255,255)' >"$work/run.log" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/run.log"
    fail "$veerix exited with $status"
  fi
  [ -f "$output" ] || fail "$veerix wrote no $output"
  [ "$(head -c 2 "$output")" = BM ] || fail "$output does not start with BM"
  cmp -s "$output" examples/chart-30-m2.bmp || fail "$output differs from examples/chart-30-m2.bmp"
}

echo "-- configure and build the release binary"
cmake --preset release >/dev/null
cmake --build --preset release --target Veerix >/dev/null

prefix="$work/prefix"
echo "-- cmake --install into $prefix"
cmake --install build/release --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/Veerix" ] || fail "no $prefix/bin/Veerix"
page="$prefix/share/man/man1/Veerix.1"
[ -f "$page" ] || fail "no $page"
check_rotation "$prefix/bin/Veerix" "$work/installed.bmp"

echo "-- man --warnings -l $page"
MANPAGER=cat MANWIDTH=80 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" \
  || { cat "$work/man.err"; fail "man exited with an error"; }
if [ -s "$work/man.err" ]; then
  cat "$work/man.err"
  fail "the man page renders with warnings"
fi
grep -q "rotate a 24-bit BMP picture" "$work/man.txt" || fail "the rendered man page lacks its NAME line"

echo "-- cpack -G DEB"
cpack -G DEB --config build/release/CPackConfig.cmake -B "$work/deb" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/deb/veerix_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one veerix_*.deb, found: ${debs[*]}"
deb=${debs[0]}
echo "-- $(basename "$deb"): contents"
dpkg-deb -c "$deb" | tee "$work/contents.txt"
grep -Eq ' \./usr/bin/Veerix$' "$work/contents.txt" || fail "the package has no /usr/bin/Veerix"
grep -Eq ' \./usr/share/man/man1/Veerix\.1(\.gz)?$' "$work/contents.txt" || fail "the package has no man page"
[ "$(dpkg-deb -f "$deb" Package)" = veerix ] || fail "the package is not named veerix"
[ "$(dpkg-deb -f "$deb" Section)" = graphics ] || fail "the package's section is not graphics"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "wrong architecture"

echo "-- dpkg -x and run the packaged Veerix"
dpkg -x "$deb" "$work/unpacked"
check_rotation "$work/unpacked/usr/bin/Veerix" "$work/packaged.bmp"

echo "install and package checks passed"
