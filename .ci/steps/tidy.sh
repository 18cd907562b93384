#!/usr/bin/env bash
# CI: clang-tidy with the checks of .clang-tidy on the library and the command
# (the sources in cli/ image/ rotate/ sample/ and their headers), every
# finding an error. The compilation database comes from the `tidy` preset.
#
# While .ci/tidy-pending exists the sources have not been brought in line
# yet: the step then prints the findings and their count per check, and
# passes. Remove the marker in the commit that fixes the last finding.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset tidy >/dev/null
# The Windows twins (*_windows.cpp) are not in this Linux build's database;
# the windows preset compiles them with -Werror.
mapfile -t files < <(git ls-files 'cli/*.cpp' 'image/*.cpp' 'rotate/*.cpp' 'sample/*.cpp' | grep -v '_windows\.cpp$')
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

if [ -e .ci/tidy-pending ]; then
  summary
  echo "SKIPPED: .ci/tidy-pending exists, the sources are not brought in line yet."
  echo "  To enable the check: fix the findings above, then git rm .ci/tidy-pending"
  exit 0
fi

if [ "$findings" -gt 0 ] || [ -s "$work/failed" ]; then
  cat "$work/all.txt"
  summary
  [ ! -s "$work/failed" ] || { echo "sources with findings or errors:"; cat "$work/failed"; }
  echo "FAILED: clang-tidy reports findings" >&2
  exit 1
fi
summary
echo "clang-tidy check passed"
