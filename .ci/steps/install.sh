#!/usr/bin/env bash
# CI: install into a scratch prefix and build the Debian packages, then check
# that what a user gets rotates the bundled chart and has a clean man page.
# The three packages, veerix (the command), libveerixN (the shared library
# of major version N) and libveerix-dev (what a program is built with), must
# pass lintian without an error or a warning. The library as another program
# sees it: the install into a HOME-like ~/.local, with the PKG_CONFIG_PATH
# that the README names, must build the C program with nothing but
# `pkg-config --cflags --libs veerix` against the shared library (run with
# LD_LIBRARY_PATH) and the C++ program with veerix-static; the library's
# packages, unpacked, must build examples/embed with find_package(Veerix),
# and the C program with pkg-config; all of them must write the command's
# bytes for pictures of several shapes and angles of every kind. Neither
# library holds the command or the reference, and the shared one exports
# the C functions of its symbols file alone.
# The command's package is then installed on this machine with dpkg, its
# /usr/bin/Veerix is run, and it is removed again, also when a check fails.
# Everything else stays in temporary folders. The release build of the
# first CI step is reused.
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

echo "-- configure and build the release binary and libraries"
cmake --preset release >/dev/null
cmake --build --preset release --target Veerix veerix veerix_shared >/dev/null

# The README's install into ~/.local, in a HOME of its own.
home="$work/home"
prefix="$home/.local"
echo "-- cmake --install into $prefix"
HOME=$home cmake --install build/release --prefix "$prefix" >/dev/null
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
# The library's folder, as the README names it: Debian's multiarch folder.
libdir="$prefix/lib/$(gcc -print-multiarch)"
library="$libdir/libveerix.a"
[ -f "$library" ] || fail "no $library"
version=$(sed -n 's/^Version: *//p' "$libdir/pkgconfig/veerix.pc")
major=${version%%.*}
[ -n "$major" ] || fail "no version in $libdir/pkgconfig/veerix.pc"
shared="$libdir/libveerix.so.$version"
[ -f "$shared" ] && [ ! -L "$shared" ] || fail "no $shared"
[ "$(stat -c %a "$shared")" = 644 ] || fail "$shared is installed with mode $(stat -c %a "$shared"), not 644"
[ "$(readlink "$libdir/libveerix.so.$major")" = "libveerix.so.$version" ] || fail "no link libveerix.so.$major -> libveerix.so.$version"
[ "$(readlink "$libdir/libveerix.so")" = "libveerix.so.$major" ] || fail "no link libveerix.so -> libveerix.so.$major"
# The command's objects and the reference stay out of both libraries.
for file in "$library" "$shared"; do
  if nm -C "$file" | grep -E ' [Tt] veerix::(runVeerix|reference::)'; then
    fail "$file holds the command or the reference"
  fi
done
bash tests/exported_symbols.sh elf nm objdump "$shared" packaging/libveerix.symbols "VEERIX_$major" "libveerix.so.$major" \
  || fail "$shared exports other symbols than packaging/libveerix.symbols"
for pc in veerix veerix-static; do
  [ -f "$libdir/pkgconfig/$pc.pc" ] || fail "no $libdir/pkgconfig/$pc.pc"
done
check_rotation "$prefix/bin/Veerix" "$work/installed.bmp"

# pkg-config after the install into ~/.local, with the README's
# PKG_CONFIG_PATH: the C program against the shared library, found at run
# time through LD_LIBRARY_PATH, and the C++ program against the static one.
# shellcheck disable=SC2016 # the README's own words, unexpanded
grep -Fq 'export PKG_CONFIG_PATH=~/.local/lib/$(gcc -print-multiarch)/pkgconfig' README.md \
  || fail "the README does not name the PKG_CONFIG_PATH that this step uses"
local_pc="$libdir/pkgconfig"
echo "-- cc embed_rotate_c.c \$(pkg-config --cflags --libs veerix), with PKG_CONFIG_PATH=$local_pc"
local_flags=$(HOME=$home PKG_CONFIG_PATH=$local_pc pkg-config --cflags --libs veerix) \
  || fail "pkg-config finds no veerix with PKG_CONFIG_PATH=$local_pc"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/embed/embed_rotate_c.c -o "$work/local_c" $local_flags \
  || fail "the C program does not build against ~/.local with pkg-config alone"
echo "-- c++ embed_rotate.cpp \$(pkg-config --cflags --libs veerix-static)"
local_static_flags=$(PKG_CONFIG_PATH=$local_pc pkg-config --cflags --libs veerix-static) \
  || fail "pkg-config finds no veerix-static with PKG_CONFIG_PATH=$local_pc"
# shellcheck disable=SC2086
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror examples/embed/embed_rotate.cpp -o "$work/local_cpp_static" $local_static_flags \
  || fail "the C++ program does not build against ~/.local with veerix-static"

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

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libs=("$work"/deb/libveerix"$major"_*.deb)
[ ${#libs[@]} -eq 1 ] && [ -f "${libs[0]}" ] || fail "expected one libveerix${major}_*.deb, found: ${libs[*]}"
lib=${libs[0]}
echo "-- $(basename "$lib"): contents"
dpkg-deb -c "$lib" | tee "$work/lib-contents.txt"
grep -Eq "^-rw-r--r-- .* \./usr/lib/$multiarch/libveerix\.so\.$version\$" "$work/lib-contents.txt" \
  || fail "the shared library's package has no /usr/lib/$multiarch/libveerix.so.$version of mode 644"
grep -Fq " ./usr/lib/$multiarch/libveerix.so.$major -> libveerix.so.$version" "$work/lib-contents.txt" \
  || fail "the shared library's package has no link libveerix.so.$major -> libveerix.so.$version"
for path in "usr/share/doc/libveerix$major/copyright" "usr/share/doc/libveerix$major/changelog.gz"; do
  grep -Fq " ./$path" "$work/lib-contents.txt" || fail "the shared library's package has no /$path"
done
! grep -Eq 'bin/Veerix|include/|\.a$|libveerix\.so ->' "$work/lib-contents.txt" \
  || fail "the shared library's package holds the command, headers, the static library or the link libveerix.so"
[ "$(dpkg-deb -f "$lib" Section)" = libs ] || fail "the shared library's package's section is not libs"
[ "$(dpkg-deb -f "$lib" Version)" = "$version" ] || fail "the shared library's package has another version"
dpkg-deb -f "$lib" Depends | grep -q 'libc6 (>= ' || fail "the shared library's package does not depend on libc6: $(dpkg-deb -f "$lib" Depends)"
# Its control files: shlibs, symbols and the ldconfig trigger, and no
# maintainer script.
dpkg-deb -e "$lib" "$work/lib-control"
echo "-- $(basename "$lib"): control files"
ls "$work/lib-control"
head -n 100 "$work/lib-control/shlibs" "$work/lib-control/symbols" "$work/lib-control/triggers"
[ "$(cat "$work/lib-control/shlibs")" = "libveerix $major libveerix$major (>= $version)" ] \
  || fail "the shared library's shlibs file is not \"libveerix $major libveerix$major (>= $version)\""
[ "$(cat "$work/lib-control/triggers")" = "activate-noawait ldconfig" ] || fail "the shared library's package does not activate the ldconfig trigger"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/lib-control/$script" ] || fail "the shared library's package has a $script: the trigger runs ldconfig"
done
echo "-- dpkg-gensymbols: the symbols file against the packaged library"
dpkg -x "$lib" "$work/lib"
(cd "$work/lib" && dpkg-gensymbols -v"$version" -p"libveerix$major" -P. -e"usr/lib/$multiarch/libveerix.so.$version" \
  -I"$work/lib-control/symbols" -c4 -O"$work/gensymbols.txt") >"$work/gensymbols.log" 2>&1 \
  || { cat "$work/gensymbols.log"; fail "the symbols file does not match what the packaged library exports"; }
check_lintian "$lib"

devs=("$work"/deb/libveerix-dev_*.deb)
[ ${#devs[@]} -eq 1 ] && [ -f "${devs[0]}" ] || fail "expected one libveerix-dev_*.deb, found: ${devs[*]}"
dev=${devs[0]}
echo "-- $(basename "$dev"): contents"
dpkg-deb -c "$dev" | tee "$work/dev-contents.txt"
for path in usr/include/veerix/veerix.hpp usr/include/veerix/veerix.h usr/include/veerix/types.hpp \
  usr/share/doc/libveerix-dev/copyright usr/share/doc/libveerix-dev/changelog.gz; do
  grep -Fq " ./$path" "$work/dev-contents.txt" || fail "the development package has no /$path"
done
for name in libveerix.a cmake/Veerix/VeerixConfig.cmake cmake/Veerix/VeerixConfigVersion.cmake \
  pkgconfig/veerix.pc pkgconfig/veerix-static.pc; do
  grep -Eq " \./usr/lib/$multiarch/$name\$" "$work/dev-contents.txt" || fail "the development package has no $name"
done
grep -Fq " ./usr/lib/$multiarch/libveerix.so -> libveerix.so.$major" "$work/dev-contents.txt" \
  || fail "the development package has no link libveerix.so -> libveerix.so.$major"
! grep -Eq 'bin/Veerix| \./[^ ]*\.so\.[0-9]' "$work/dev-contents.txt" || fail "the development package holds the command or the shared library itself"
[ "$(dpkg-deb -f "$dev" Section)" = libdevel ] || fail "the development package's section is not libdevel"
[ "$(dpkg-deb -f "$dev" Version)" = "$version" ] || fail "the packages have different versions"
[ "$(dpkg-deb -f "$dev" Depends)" = "libveerix$major (= $version)" ] \
  || fail "the development package does not depend on libveerix$major (= $version): $(dpkg-deb -f "$dev" Depends)"
check_lintian "$dev"

pythons=("$work"/deb/python3-veerix_*_all.deb)
[ ${#pythons[@]} -eq 1 ] && [ -f "${pythons[0]}" ] || fail "expected one python3-veerix_*_all.deb, found: ${pythons[*]}"
python_deb=${pythons[0]}
echo "-- $(basename "$python_deb"): contents"
dpkg-deb -c "$python_deb" | tee "$work/python-contents.txt"
for path in usr/lib/python3/dist-packages/veerix/__init__.py usr/share/doc/python3-veerix/copyright; do
  grep -Fq " ./$path" "$work/python-contents.txt" || fail "the Python package has no /$path"
done
[ "$(dpkg-deb -f "$python_deb" Depends)" = "python3:any, python3-numpy, libveerix$major (= $version)" ] \
  || fail "the Python package does not depend on Python, NumPy and libveerix$major (= $version): $(dpkg-deb -f "$python_deb" Depends)"
check_lintian "$python_deb"
echo "-- the packaged module over the packaged library gives the command's bytes"
dpkg -x "$python_deb" "$work/python"
dpkg -x "$lib" "$work/python"
VEERIX_LIBRARY="$work/python/usr/lib/$multiarch/libveerix.so.$major" PYTHONPATH="$work/python/usr/lib/python3/dist-packages" \
  /usr/bin/python3 examples/rotate_in_memory.py examples/chart.bmp "$work/python-deb.bmp" \
  || fail "the packaged module could not run examples/rotate_in_memory.py"
cmp -s "$work/python-deb.bmp" examples/chart-30-m1.bmp || fail "the packaged module does not give the command's bytes"

echo "-- dpkg -x $(basename "$dev") and $(basename "$lib"), build examples/embed against them with find_package(Veerix $major)"
dpkg -x "$dev" "$work/dev"
dpkg -x "$lib" "$work/dev"
cmake -S examples/embed -B "$work/embed" -DCMAKE_PREFIX_PATH="$work/dev/usr" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="-std=c99 -Wall -Wextra -Wpedantic -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" \
  >"$work/embed.log" 2>&1 || { cat "$work/embed.log"; fail "examples/embed does not configure against the package"; }
cmake --build "$work/embed" >"$work/embed-build.log" 2>&1 \
  || { cat "$work/embed-build.log"; fail "examples/embed does not build against the package"; }

echo "-- cc embed_rotate_c.c \$(pkg-config --cflags --libs veerix), the package's veerix.pc"
pc_dir="$work/dev/usr/lib/$multiarch/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/embed/embed_rotate_c.c -o "$work/embed_rotate_pc" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs veerix) || fail "the C program does not build with pkg-config alone"

# Each program, and the library it must load at run time: the shared one
# it was built against, or none for the static ones.
declare -A shared_library_of=(
  ["$work/embed/embed_rotate"]=""
  ["$work/embed/embed_rotate_c_static"]=""
  ["$work/embed/embed_rotate_c"]="$work/dev/usr/lib/$multiarch"
  ["$work/embed_rotate_pc"]="$work/dev/usr/lib/$multiarch"
  ["$work/local_c"]="$libdir"
  ["$work/local_cpp_static"]=""
)
# run_program PROGRAM ARGUMENT...: with LD_LIBRARY_PATH set to the folder
# of its shared library, as the README says for ~/.local.
run_program() {
  local program=$1
  shift
  LD_LIBRARY_PATH=${shared_library_of[$program]} "$program" "$@"
}
for program in "${!shared_library_of[@]}"; do
  folder=${shared_library_of[$program]}
  loaded=$(LD_LIBRARY_PATH=$folder ldd "$program" | sed -n 's/^[[:space:]]*libveerix\.so\.[0-9]* => \([^ ]*\).*/\1/p')
  if [ -z "$folder" ]; then
    [ -z "$loaded" ] || fail "$(basename "$program") loads $loaded, though it is linked with the static library"
  else
    [ "$loaded" = "$folder/libveerix.so.$major" ] \
      || fail "$(basename "$program") loads \"$loaded\", not $folder/libveerix.so.$major: $(ldd "$program")"
  fi
done

echo "-- the programs built against the packages and ~/.local write the packaged command's bytes"
# Pictures of several shapes: the bundled chart and two made by the chart's
# own rotation, one wide, one tall, turned by angles of every kind.
veerix="$work/unpacked/usr/bin/Veerix"
"$veerix" 90 examples/chart.bmp "$work/tall.bmp" >/dev/null
"$veerix" 17 examples/chart-30-m0.bmp "$work/wide.bmp" -m0 >/dev/null
for input in examples/chart.bmp "$work/tall.bmp" "$work/wide.bmp"; do
  for angle in 30 -45 90 180 0.5 -1234.75; do
    "$veerix" "$angle" "$input" "$work/command.bmp" >/dev/null || fail "Veerix $angle $input failed"
    for program in "${!shared_library_of[@]}"; do
      rm -f "$work/program.bmp"
      run_program "$program" "$angle" "$input" "$work/program.bmp" 2>"$work/program.log" \
        || { cat "$work/program.log"; fail "$(basename "$program") $angle $input failed"; }
      cmp -s "$work/command.bmp" "$work/program.bmp" \
        || fail "$(basename "$program") $angle $(basename "$input") differs from the command's output"
    done
  done
done
# A cause reaches the program's own report, through the shared library.
if run_program "$work/embed/embed_rotate_c" 30 "$work/none.bmp" "$work/out.bmp" 2>"$work/missing.log"; then
  fail "embed_rotate_c succeeded on a missing input"
fi
grep -qx 'embed_rotate_c: the input file cannot be opened' "$work/missing.log" \
  || { cat "$work/missing.log"; fail "embed_rotate_c does not report a missing input in the library's words"; }

echo "-- the Python module as its users install it: /usr/bin/python3 -m venv --system-site-packages, pip install --no-build-isolation . (offline)"
# A copy of the checkout, so that the pip build's folders stay out of this one.
rsync -a --exclude /build --exclude /.git ./ "$work/checkout/"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
(cd "$work/checkout" && PIP_NO_INDEX=1 "$work/venv/bin/pip" install -q --no-build-isolation . >"$work/pip.log" 2>&1) \
  || { cat "$work/pip.log"; fail "pip install --no-build-isolation . failed"; }
[ "$("$work/venv/bin/python" -c 'import veerix; print(veerix.__version__)')" = "$version" ] \
  || fail "the pip-installed module is not version $version"
"$work/venv/bin/python" examples/rotate_in_memory.py examples/chart.bmp "$work/python.bmp" \
  || fail "the pip-installed module could not run examples/rotate_in_memory.py"
cmp -s "$work/python.bmp" examples/chart-30-m1.bmp || fail "the pip-installed module does not give the command's bytes"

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
