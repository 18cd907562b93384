#!/usr/bin/env bash
# CI: every C++ source and header of the repository is laid out as
# .clang-format says (clang-format --dry-run --Werror finds nothing to change);
# a file that is off fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."

mapfile -t files < <(git ls-files '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "FAILED: no C++ files found" >&2; exit 1; }
# The configuration was tuned with clang-format 14 (Debian 12); other
# versions may lay out a few constructs differently.
clang-format --version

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
