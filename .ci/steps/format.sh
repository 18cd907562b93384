#!/usr/bin/env bash
# CI: every C++ source and header of the repository is laid out as
# .clang-format says (clang-format --dry-run --Werror finds nothing to change).
#
# While .ci/format-pending exists the sources have not had their one reformat
# yet: the step then only says how many lines clang-format would change, and
# passes. The commit that runs `clang-format -i` over them removes the marker,
# and from then on a file that is off fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."

mapfile -t files < <(git ls-files '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "FAILED: no C++ files found" >&2; exit 1; }
# The configuration was tuned with clang-format 14 (Debian 12); other
# versions may lay out a few constructs differently.
clang-format --version

if [ -e .ci/format-pending ]; then
  changed=0
  changed_files=0
  for file in "${files[@]}"; do
    lines=$(clang-format "$file" | diff "$file" - | grep -c '^<' || true)
    if [ "$lines" -gt 0 ]; then
      changed=$((changed + lines))
      changed_files=$((changed_files + 1))
    fi
  done
  echo "SKIPPED: .ci/format-pending exists, the sources are not reformatted yet."
  echo "  clang-format would change $changed lines in $changed_files of ${#files[@]} files."
  echo "  To enable the check: clang-format -i \$(git ls-files '*.cpp' '*.h'); git rm .ci/format-pending"
  exit 0
fi

report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  head -n 80 "$report" >&2
  echo "FAILED: these files are not laid out as .clang-format says (fix with clang-format -i FILE):" >&2
  for file in "${files[@]}"; do
    clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || echo "  $file" >&2
  done
  exit 1
fi
echo "format check passed: ${#files[@]} files"
