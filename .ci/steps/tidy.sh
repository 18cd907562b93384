#!/usr/bin/env bash
# CI: clang-tidy with the checks of .clang-tidy on every C++ source of the
# project (the library, the command, the tests, the fuzz targets, the
# benchmarks and the examples) and the headers they include, every finding an
# error; clang's own warnings are among the checks. The tests leave out the
# path-sensitive analyzer (tests/.clang-tidy says why). The compilation
# database comes from the `tidy` preset.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset tidy >/dev/null
# Every source that the tidy build compiles: the examples/embed consumer
# project is built on its own against an installed copy, so it is not in the
# database, and neither are the Windows twins (*_windows.cpp and the
# tests' Windows files), which the windows preset compiles with -Werror.
mapfile -t files < <(git ls-files '*.cpp' | grep -v '^examples/embed/' | while read -r f; do
  grep -q "\"file\": \"$PWD/$f\"" build/tidy/compile_commands.json && echo "$f"; done)
[ ${#files[@]} -gt 0 ] || { echo "FAILED: no sources found" >&2; exit 1; }
clang-tidy --version | head -n 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
# One log per file, so that parallel runs do not mix their lines.
printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -I{} sh -c \
  'clang-tidy -p build/tidy --quiet "$1" >"$2/$(printf %s "$1" | tr / _).log" 2>&1 || echo "$1" >>"$2/failed"' \
  sh {} "$work"

cat "$work"/*.log >"$work/all.txt"
# A finding in a header shows once per source that includes it.
grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): ' "$work/all.txt" | sort -u >"$work/findings.txt" || true
findings=$(wc -l <"$work/findings.txt")

summary() {
  echo "clang-tidy: $findings findings in ${#files[@]} sources"
  [ "$findings" -eq 0 ] && return 0
  sed -E 's/.*\[([^],]+)[],].*/\1/' "$work/findings.txt" | sort | uniq -c | sort -rn
  sed -E "s|^$PWD/||" "$work/findings.txt"
}

if [ "$findings" -gt 0 ] || [ -s "$work/failed" ]; then
  cat "$work/all.txt"
  summary
  [ ! -s "$work/failed" ] || { echo "sources with findings or errors:"; cat "$work/failed"; }
  echo "FAILED: clang-tidy reports findings" >&2
  exit 1
fi
summary
echo "clang-tidy check passed"
