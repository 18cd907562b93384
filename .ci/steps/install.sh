#!/usr/bin/env bash
# CI: install into a scratch prefix and build the Debian packages, then check
# that what a user gets rotates the bundled chart and has a clean man page.
# Both packages, veerix (the command) and libveerix-dev (the library), must
# pass lintian without an error or a warning. The library as another program
# sees it: the library's package, unpacked, must build examples/embed with
# find_package(Veerix) and the C program with nothing but `pkg-config
# --cflags --libs veerix`, into programs that write the command's bytes for
# pictures of several shapes and angles of every kind; the static library
# holds neither the command nor the reference.
# The command's package is then installed on this machine with dpkg, its
# /usr/bin/Veerix is run, and it is removed again, also when a check fails.
# Everything else stays in temporary folders.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
installed_package=0
cleanup() {
  if [ "$installed_package" = 1 ]; then
    echo "-- dpkg -r veerix"
    dpkg -r veerix >"$work/dpkg-r.log" 2>&1 || { cat "$work/dpkg-r.log"; echo "FAILED: dpkg -r veerix" >&2; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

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
cmake --build --preset release --target Veerix veerix >/dev/null

prefix="$work/prefix"
echo "-- cmake --install into $prefix"
cmake --install build/release --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/Veerix" ] || fail "no $prefix/bin/Veerix"
page="$prefix/share/man/man1/Veerix.1.gz"
[ -f "$page" ] || fail "no $page"
for document in copyright changelog.gz; do
  [ -f "$prefix/share/doc/veerix/$document" ] || fail "no $prefix/share/doc/veerix/$document"
done
[ -f "$prefix/share/bash-completion/completions/Veerix" ] || fail "no bash completion in $prefix"
[ ! -e "$prefix/share/lintian" ] || fail "cmake --install put the package's lintian overrides into $prefix"
for file in include/veerix/veerix.hpp include/veerix/veerix.h include/veerix/types.hpp; do
  [ -f "$prefix/$file" ] || fail "no $file in $prefix"
done
library=$(find "$prefix" -name libveerix.a)
[ -n "$library" ] || fail "no libveerix.a in $prefix"
if find "$prefix" -name 'libveerix.so*' | grep -q .; then
  fail "a shared libveerix was installed; the library is static only"
fi
# The command's objects and the reference stay out of the library.
if nm -C "$library" | grep -E ' T veerix::(runVeerix|reference::)'; then
  fail "libveerix.a holds the command or the reference"
fi
find "$prefix" -name veerix.pc | grep -q . || fail "no veerix.pc in $prefix"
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
for path in usr/share/man/man1/Veerix.1.gz usr/share/doc/veerix/copyright usr/share/doc/veerix/changelog.gz \
  usr/share/bash-completion/completions/Veerix usr/share/lintian/overrides/veerix; do
  grep -Fq " ./$path" "$work/contents.txt" || fail "the package has no /$path"
done
[ "$(dpkg-deb -f "$deb" Package)" = veerix ] || fail "the package is not named veerix"
[ "$(dpkg-deb -f "$deb" Section)" = graphics ] || fail "the package's section is not graphics"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "wrong architecture"

version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-parsechangelog -l packaging/changelog -S Version)" = "$version" ] \
  || fail "packaging/changelog does not begin with version $version"

echo "-- dpkg -x and run the packaged Veerix"
dpkg -x "$deb" "$work/unpacked"
check_rotation "$work/unpacked/usr/bin/Veerix" "$work/packaged.bmp"
# gzip -9n leaves name and time out of the header: the same text gives the
# same bytes in every build.
for gz in usr/share/man/man1/Veerix.1.gz usr/share/doc/veerix/changelog.gz; do
  cmp -s <(gzip -9n -c <(gzip -dc "$work/unpacked/$gz")) "$work/unpacked/$gz" \
    || fail "/$gz is not compressed with gzip -9n"
done

# Errors and warnings fail; so does an override that no longer matches, since
# it would hide a tag that has changed. Pedantic and informational tags are
# shown for the log.
check_lintian() {
  local package=$1
  echo "-- lintian $(basename "$package")"
  local lintian_status=0
  lintian --display-info --pedantic --show-overrides "$package" >"$work/lintian.txt" 2>"$work/lintian.err" \
    || lintian_status=$?
  cat "$work/lintian.txt"
  grep -v 'running with root privileges' "$work/lintian.err" || true
  if grep -Eq '^[EW]: ' "$work/lintian.txt" || grep -Eq '(unused|mismatched)-override' "$work/lintian.txt" \
    || [ "$lintian_status" -ne 0 ]; then
    fail "lintian reports errors, warnings or stale overrides for $(basename "$package") (exit status $lintian_status)"
  fi
}
check_lintian "$deb"

devs=("$work"/deb/libveerix-dev_*.deb)
[ ${#devs[@]} -eq 1 ] && [ -f "${devs[0]}" ] || fail "expected one libveerix-dev_*.deb, found: ${devs[*]}"
dev=${devs[0]}
echo "-- $(basename "$dev"): contents"
dpkg-deb -c "$dev" | tee "$work/dev-contents.txt"
for path in usr/include/veerix/veerix.hpp usr/include/veerix/veerix.h usr/include/veerix/types.hpp \
  usr/share/doc/libveerix-dev/copyright usr/share/doc/libveerix-dev/changelog.gz; do
  grep -Fq " ./$path" "$work/dev-contents.txt" || fail "the library's package has no /$path"
done
for name in libveerix.a cmake/Veerix/VeerixConfig.cmake cmake/Veerix/VeerixConfigVersion.cmake pkgconfig/veerix.pc; do
  grep -Eq " \./usr/lib/([^/]+/)?$name\$" "$work/dev-contents.txt" || fail "the library's package has no $name"
done
! grep -Eq 'bin/Veerix|\.so' "$work/dev-contents.txt" || fail "the library's package holds the command or a shared library"
[ "$(dpkg-deb -f "$dev" Section)" = libdevel ] || fail "the library's package's section is not libdevel"
[ "$(dpkg-deb -f "$dev" Version)" = "$version" ] || fail "the two packages have different versions"
check_lintian "$dev"

echo "-- dpkg -x $(basename "$dev"), build examples/embed against it with find_package(Veerix 1)"
dpkg -x "$dev" "$work/dev"
cmake -S examples/embed -B "$work/embed" -DCMAKE_PREFIX_PATH="$work/dev/usr" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="-std=c99 -Wall -Wextra -Wpedantic -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" \
  >"$work/embed.log" 2>&1 || { cat "$work/embed.log"; fail "examples/embed does not configure against the package"; }
cmake --build "$work/embed" >"$work/embed-build.log" 2>&1 \
  || { cat "$work/embed-build.log"; fail "examples/embed does not build against the package"; }

echo "-- cc embed_rotate_c.c \$(pkg-config --cflags --libs veerix), the package's veerix.pc"
pc_dir=$(dirname "$(find "$work/dev" -name veerix.pc)")
[ -d "$pc_dir" ] || fail "no veerix.pc in the library's package"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/embed/embed_rotate_c.c -o "$work/embed_rotate_pc" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs veerix) || fail "the C program does not build with pkg-config alone"

echo "-- the programs built against the package write the packaged command's bytes"
# Pictures of several shapes: the bundled chart and two made by the chart's
# own rotation, one wide, one tall, turned by angles of every kind.
veerix="$work/unpacked/usr/bin/Veerix"
"$veerix" 90 examples/chart.bmp "$work/tall.bmp" >/dev/null
"$veerix" 17 examples/chart-30-m0.bmp "$work/wide.bmp" -m0 >/dev/null
for input in examples/chart.bmp "$work/tall.bmp" "$work/wide.bmp"; do
  for angle in 30 -45 90 180 0.5 -1234.75; do
    "$veerix" "$angle" "$input" "$work/command.bmp" >/dev/null || fail "Veerix $angle $input failed"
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

echo "-- dpkg -i $(basename "$deb")"
if dpkg-query -W -f '${Status}' veerix 2>/dev/null | grep -q 'installed'; then
  fail "a veerix package is already installed on this machine; this step installs and removes its own, so remove that one first"
fi
installed_package=1
dpkg -i "$deb" >"$work/dpkg-i.log" 2>&1 || { cat "$work/dpkg-i.log"; fail "dpkg -i failed"; }
check_rotation /usr/bin/Veerix "$work/system.bmp"
MANPAGER=cat MANWIDTH=80 man --warnings Veerix 2>&1 | grep -q "rotate a 24-bit BMP picture" \
  || fail "man Veerix does not show the installed page"
# The completion as bash-completion loads it: sourced on its own by name.
[ "$(bash -c 'source /usr/share/bash-completion/completions/Veerix && complete -p Veerix')" = "complete -F _veerix Veerix" ] \
  || fail "the installed bash completion does not register itself for Veerix"

echo "install and package checks passed"
